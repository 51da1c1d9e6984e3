// The host library: matrices, the host's allocator, calls into plug-ins and
// the way an error leaves a plug-in.
//
// A call runs inside a call context that lives in numeraCall's frame. The
// context records every block taken with hvCalloc and every matrix created
// while the call runs; hpxErrMsgIdAndTxt stores the error in the context and
// jumps back to numeraCall, which then releases both lists. Everything on the
// path of that jump (the plug-in's frames and the error function itself) is
// written so that no frame owns anything that a skipped destructor would have
// to release.

#define NUMERA_BUILDING_HOST 1
#include "numera/numera_host.h"
#include "numera/plugin_loader.h"

#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct CallContext;

struct hvArray_s {
  hvSize m = 0;
  hvSize n = 0;
  bool sparse = false;
  double* pr = nullptr;
  double* pi = nullptr;
  hvIndex* jc = nullptr;
  hvIndex* ir = nullptr;
  hvSize nzmax = 0;
  // Set while the matrix belongs to a running call (created during it and
  // not yet handed to the caller).
  CallContext* owner = nullptr;
  hvArray_s* prevInCall = nullptr;
  hvArray_s* nextInCall = nullptr;
};

namespace {

// Every hvCalloc block starts with this header; the caller gets the bytes
// after it. 32 bytes keep the caller's part aligned for any type.
struct alignas(16) BlockHeader {
  BlockHeader* prev;
  BlockHeader* next;
  CallContext* owner;
  std::size_t bytes;
};
static_assert(sizeof(BlockHeader) % alignof(std::max_align_t) == 0, "block alignment");

std::atomic<std::size_t> gLiveBlocks{0};

}  // namespace

struct CallContext {
  std::jmp_buf jump;
  CallContext* parent = nullptr;
  BlockHeader blocks{};        // sentinel of a circular list
  hvArray_s* arrays = nullptr;  // head of a doubly linked list
  numeraError error{};
};

namespace numera {

void CopyCut(char* dest, std::size_t size, const char* src) {
  if (src == nullptr) src = "";
  std::size_t len = std::strlen(src);
  if (len >= size) len = size - 1;
  std::memcpy(dest, src, len);
  dest[len] = '\0';
}

}  // namespace numera

namespace {

using numera::CopyCut;

thread_local CallContext* tCurrent = nullptr;

bool MultiplyFits(std::size_t a, std::size_t b, std::size_t* product) {
  if (a != 0 && b > SIZE_MAX / a) return false;
  *product = a * b;
  return true;
}

// Zero-filled array of `count` elements of `size` bytes, never NULL for a
// count of 0 unless memory ran out.
void* ZeroArray(std::size_t count, std::size_t size) {
  std::size_t bytes;
  if (!MultiplyFits(count, size, &bytes)) return nullptr;
  return std::calloc(bytes == 0 ? 1 : bytes, 1);
}

void FreeArray(hvArray_s* a) {
  if (a == nullptr) return;
  std::free(a->pr);
  std::free(a->pi);
  std::free(a->jc);
  std::free(a->ir);
  delete a;
}

hvArray_s* NewFull(hvSize rows, hvSize columns, hvComplexity complexity) {
  std::size_t count;
  if (!MultiplyFits(rows, columns, &count)) return nullptr;
  hvArray_s* a = new (std::nothrow) hvArray_s;
  if (a == nullptr) return nullptr;
  a->m = rows;
  a->n = columns;
  a->pr = static_cast<double*>(ZeroArray(count, sizeof(double)));
  if (complexity == hvCOMPLEX) a->pi = static_cast<double*>(ZeroArray(count, sizeof(double)));
  if (a->pr == nullptr || (complexity == hvCOMPLEX && a->pi == nullptr)) {
    FreeArray(a);
    return nullptr;
  }
  return a;
}

hvArray_s* NewSparse(hvSize rows, hvSize columns, hvSize nzmax, hvComplexity complexity) {
  if (nzmax == 0) nzmax = 1;
  if (columns == SIZE_MAX) return nullptr;
  hvArray_s* a = new (std::nothrow) hvArray_s;
  if (a == nullptr) return nullptr;
  a->m = rows;
  a->n = columns;
  a->sparse = true;
  a->nzmax = nzmax;
  a->jc = static_cast<hvIndex*>(ZeroArray(columns + 1, sizeof(hvIndex)));
  a->ir = static_cast<hvIndex*>(ZeroArray(nzmax, sizeof(hvIndex)));
  a->pr = static_cast<double*>(ZeroArray(nzmax, sizeof(double)));
  if (complexity == hvCOMPLEX) a->pi = static_cast<double*>(ZeroArray(nzmax, sizeof(double)));
  if (a->jc == nullptr || a->ir == nullptr || a->pr == nullptr ||
      (complexity == hvCOMPLEX && a->pi == nullptr)) {
    FreeArray(a);
    return nullptr;
  }
  return a;
}

hvArray_s* CopyArray(const hvArray_s* src) {
  hvComplexity c = src->pi != nullptr ? hvCOMPLEX : hvREAL;
  hvArray_s* a = src->sparse ? NewSparse(src->m, src->n, src->nzmax, c) : NewFull(src->m, src->n, c);
  if (a == nullptr) return nullptr;
  std::size_t values = src->sparse ? src->nzmax : src->m * src->n;
  if (values != 0) {
    std::memcpy(a->pr, src->pr, values * sizeof(double));
    if (c == hvCOMPLEX) std::memcpy(a->pi, src->pi, values * sizeof(double));
  }
  if (src->sparse) {
    std::memcpy(a->jc, src->jc, (src->n + 1) * sizeof(hvIndex));
    std::memcpy(a->ir, src->ir, src->nzmax * sizeof(hvIndex));
  }
  return a;
}

void LinkArray(CallContext* ctx, hvArray_s* a) {
  a->owner = ctx;
  a->prevInCall = nullptr;
  a->nextInCall = ctx->arrays;
  if (ctx->arrays != nullptr) ctx->arrays->prevInCall = a;
  ctx->arrays = a;
}

void UnlinkArray(hvArray_s* a) {
  CallContext* ctx = a->owner;
  if (a->prevInCall != nullptr) {
    a->prevInCall->nextInCall = a->nextInCall;
  } else {
    ctx->arrays = a->nextInCall;
  }
  if (a->nextInCall != nullptr) a->nextInCall->prevInCall = a->prevInCall;
  a->owner = nullptr;
  a->prevInCall = a->nextInCall = nullptr;
}

void UnlinkBlock(BlockHeader* h) {
  h->prev->next = h->next;
  h->next->prev = h->prev;
  h->owner = nullptr;
  h->prev = h->next = nullptr;
}

// Releases every block and matrix still recorded in the context.
void ReleaseCallResources(CallContext* ctx) {
  BlockHeader* sentinel = &ctx->blocks;
  while (sentinel->next != sentinel) {
    BlockHeader* h = sentinel->next;
    UnlinkBlock(h);
    std::free(h);
    gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
  }
  while (ctx->arrays != nullptr) {
    hvArray_s* a = ctx->arrays;
    UnlinkArray(a);
    FreeArray(a);
  }
}

[[noreturn]] void OutOfMemory() { hpxErrMsgIdAndTxt("numera:outOfMemory", "Out of memory"); }

int FinishCall(CallContext* ctx, int nOutputs, hvArray* outputs[], numeraError* error) {
  int slots = nOutputs > 0 ? nOutputs : 1;
  bool failed = false;
  for (int i = 0; i < slots; ++i) {
    hvArray_s* a = outputs[i];
    if (a == nullptr) continue;
    if (a->owner == ctx) {
      UnlinkArray(a);
      continue;
    }
    // Not made by this call (an input handed back, or a matrix stored in
    // two slots): the caller gets a copy of its own.
    hvArray_s* copy = CopyArray(a);
    if (copy == nullptr) {
      failed = true;
      break;
    }
    outputs[i] = copy;
  }
  if (failed) {
    for (int i = 0; i < slots; ++i) {
      if (outputs[i] != nullptr && outputs[i]->owner == nullptr) {
        // Handed over already: take it back into the call so that it is
        // released with the rest.
        LinkArray(ctx, outputs[i]);
      }
      outputs[i] = nullptr;
    }
    ReleaseCallResources(ctx);
    if (error != nullptr) {
      CopyCut(error->identifier, sizeof error->identifier, "numera:outOfMemory");
      CopyCut(error->text, sizeof error->text, "Out of memory");
    }
    return 1;
  }
  // Memory the plug-in did not give back is released at the end of the call.
  ReleaseCallResources(ctx);
  return 0;
}

}  // namespace

extern "C" {

void hpxErrMsgIdAndTxt(const char* identifier, const char* text) {
  CallContext* ctx = tCurrent;
  if (ctx == nullptr) {
    // No call to return to: the host itself is broken.
    std::fprintf(stderr, "%s: %s (reported outside a plug-in call)\n", identifier ? identifier : "",
                 text ? text : "");
    std::abort();
  }
  CopyCut(ctx->error.identifier, sizeof ctx->error.identifier, identifier);
  CopyCut(ctx->error.text, sizeof ctx->error.text, text);
  std::longjmp(ctx->jump, 1);
}

hvSize hvGetM(const hvArray* a) { return a->m; }
hvSize hvGetN(const hvArray* a) { return a->n; }
double* hvGetPr(const hvArray* a) { return a->pr; }
double* hvGetPi(const hvArray* a) { return a->pi; }
int hvIsSparse(const hvArray* a) { return a->sparse ? 1 : 0; }
hvIndex* hvGetJc_730(const hvArray* a) { return a->sparse ? a->jc : nullptr; }
hvIndex* hvGetIr_730(const hvArray* a) { return a->sparse ? a->ir : nullptr; }
hvSize hvGetNzmax_730(const hvArray* a) { return a->sparse ? a->nzmax : 0; }

hvArray* hvCreateDoubleMatrix_730(hvSize rows, hvSize columns, hvComplexity complexity) {
  hvArray_s* a = NewFull(rows, columns, complexity);
  CallContext* ctx = tCurrent;
  if (ctx == nullptr) return a;
  if (a == nullptr) OutOfMemory();
  LinkArray(ctx, a);
  return a;
}

void* hvCalloc(size_t count, size_t size) {
  CallContext* ctx = tCurrent;
  std::size_t bytes = 0;
  BlockHeader* h = nullptr;
  if (MultiplyFits(count, size, &bytes) && bytes <= SIZE_MAX - sizeof(BlockHeader)) {
    h = static_cast<BlockHeader*>(std::calloc(sizeof(BlockHeader) + bytes, 1));
  }
  if (h == nullptr) {
    if (ctx != nullptr) OutOfMemory();
    return nullptr;
  }
  h->bytes = bytes;
  h->owner = ctx;
  if (ctx != nullptr) {
    BlockHeader* sentinel = &ctx->blocks;
    h->prev = sentinel->prev;
    h->next = sentinel;
    sentinel->prev->next = h;
    sentinel->prev = h;
  }
  gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
  return h + 1;
}

void hvFree(void* block) {
  if (block == nullptr) return;
  BlockHeader* h = static_cast<BlockHeader*>(block) - 1;
  if (h->owner != nullptr) UnlinkBlock(h);
  std::free(h);
  gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
}

hvArray* numeraCreateFull(hvSize rows, hvSize columns, hvComplexity complexity) {
  return NewFull(rows, columns, complexity);
}

hvArray* numeraCreateSparse(hvSize rows, hvSize columns, hvSize nzmax, hvComplexity complexity) {
  return NewSparse(rows, columns, nzmax, complexity);
}

int numeraSparseIsSound(const hvArray* a) {
  if (!a->sparse) return 1;
  if (a->jc[0] != 0) return 0;
  for (hvSize j = 0; j < a->n; ++j) {
    if (a->jc[j + 1] < a->jc[j]) return 0;
  }
  if (a->jc[a->n] > a->nzmax) return 0;
  for (hvIndex k = 0; k < a->jc[a->n]; ++k) {
    if (a->ir[k] >= a->m) return 0;
  }
  return 1;
}

void numeraDestroyArray(hvArray* a) {
  if (a == nullptr) return;
  if (a->owner != nullptr) UnlinkArray(a);
  FreeArray(a);
}

}  // extern "C"

namespace {

// Runs the plug-in's entry; false when it left through hpxErrMsgIdAndTxt.
// The call context lives in the caller's frame: locals of the function that
// calls setjmp and change before the longjmp are indeterminate after it, and
// nothing here changes after setjmp.
bool RunEntry(CallContext* ctx, hpxFunctionPointer entry, int nOutputs, hvArray* outputs[], int nInputs,
              const hvArray* inputs[]) {
  if (setjmp(ctx->jump) != 0) return false;
  entry(nOutputs, outputs, nInputs, inputs);
  return true;
}

}  // namespace

extern "C" {

int numeraCall(hpxFunctionPointer entry, int nOutputs, hvArray* outputs[], int nInputs,
               const hvArray* inputs[], numeraError* error) {
  int slots = nOutputs > 0 ? nOutputs : 1;
  for (int i = 0; i < slots; ++i) outputs[i] = nullptr;
  if (error != nullptr) {
    error->identifier[0] = '\0';
    error->text[0] = '\0';
  }

  CallContext ctx;
  ctx.blocks.prev = ctx.blocks.next = &ctx.blocks;
  ctx.parent = tCurrent;
  tCurrent = &ctx;
  const bool finished = RunEntry(&ctx, entry, nOutputs, outputs, nInputs, inputs);
  tCurrent = ctx.parent;
  if (finished) return FinishCall(&ctx, nOutputs, outputs, error);
  // Back from hpxErrMsgIdAndTxt.
  for (int i = 0; i < slots; ++i) outputs[i] = nullptr;
  ReleaseCallResources(&ctx);
  if (error != nullptr) *error = ctx.error;
  return 1;
}

size_t numeraLiveBlocks(void) { return gLiveBlocks.load(std::memory_order_relaxed); }

}  // extern "C"
