// The host library: what a call takes is released on every way out of it,
// outputs reach the caller, errors come back with their identifier and text.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "numera/matrix_market.h"
#include "numera/numera_host.h"
#include "tests/support/test_support.h"

namespace {

// Entries that behave like plug-ins. Their frames hold only plain values,
// as a plug-in's must.
void TakesAndFails(int, hvArray* outputs[], int, const hvArray*[]) {
  // `a` is left for the call's cleanup while `b` is freed by hand, so the live count checked later
  // also shows a block that was counted or released twice.
  void* a = hvCalloc(1000, sizeof(double));
  void* b = hvCalloc(10, 3);
  hvFree(b);
  outputs[0] = hvCreateDoubleMatrix_730(3, 4, hvREAL);
  // The returned pointer is dropped, so the entry itself has no way left to release this matrix.
  hvCreateDoubleMatrix_730(2, 2, hvCOMPLEX);
  static_cast<double*>(a)[999] = 1.0;
  hpxErrMsgIdAndTxt("test:host:failed", "It failed on purpose");
}

void TakesAndForgets(int, hvArray* outputs[], int, const hvArray*[]) {
  double* block = static_cast<double*>(hvCalloc(16, sizeof(double)));
  outputs[0] = hvCreateDoubleMatrix_730(2, 1, hvREAL);
  hvGetPr(outputs[0])[1] = block[3] + 7.5;  // zero-filled block
  hvCreateDoubleMatrix_730(5, 5, hvREAL);  // a temporary never stored
}

// Needs at least one input, and three output slots once more than one output is asked for, because
// slots 1 and 2 are written together. The input and the doubly stored matrix give the host two
// kinds of shared pointer to resolve.
void HandsBackInput(int nOutputs, hvArray* outputs[], int, const hvArray* inputs[]) {
  outputs[0] = const_cast<hvArray*>(inputs[0]);
  if (nOutputs > 1) {
    outputs[1] = hvCreateDoubleMatrix_730(1, 1, hvREAL);
    outputs[2] = outputs[1];
  }
}

void AsksTooMuch(int, hvArray*[], int, const hvArray*[]) {
  // With a 64-bit size_t this is (2^62 - 1) x 8, which wraps to 2^64 - 8, so the product alone
  // cannot be trusted as the size.
  hvCalloc(SIZE_MAX / 4, 8);  // count x size overflows
}

void NestedCall(int, hvArray* outputs[], int, const hvArray*[]) {
  hvArray* inner[1];
  numeraError error;
  // The inner failure comes back as an ordinary return value, 1, and the outer entry goes on to
  // allocate its own output.
  int failed = numeraCall(TakesAndFails, 1, inner, 0, nullptr, &error);
  outputs[0] = hvCreateDoubleMatrix_730(1, 1, hvREAL);
  hvGetPr(outputs[0])[0] = failed;
}

struct Outcome {
  // Neither 0 nor 1, so a result that was not set matches no expectation below.
  int failed = -1;
  std::string identifier, text;
  std::vector<numera::ArrayPtr> outputs;
};

Outcome Call(hpxFunctionPointer entry, int nOutputs, std::vector<const hvArray*> inputs = {}) {
  Outcome r;
  // One slot is the minimum, because an entry may store output 0 even when zero outputs are
  // requested. The non-null filler shows whether numeraCall writes the slot: a leftover 0x1 would
  // fail the null check, and ArrayPtr would try to release it.
  std::vector<hvArray*> slots(nOutputs > 0 ? nOutputs : 1, reinterpret_cast<hvArray*>(0x1));
  numeraError error;
  r.failed = numeraCall(entry, nOutputs, slots.data(), static_cast<int>(inputs.size()), inputs.data(), &error);
  r.identifier = error.identifier;
  r.text = error.text;
  for (hvArray* a : slots) r.outputs.emplace_back(a);
  return r;
}

TEST(NumeraHost, ErrorEndsTheCallAndReleasesEverythingItTook) {
  // The count is compared with this baseline and not with zero, so blocks held elsewhere in the
  // process do not matter.
  const std::size_t before = numeraLiveBlocks();
  Outcome r = Call(TakesAndFails, 1);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.identifier, "test:host:failed");
  EXPECT_EQ(r.text, "It failed on purpose");
  ASSERT_EQ(r.outputs.size(), 1u);
  EXPECT_EQ(r.outputs[0], nullptr);  // the stored output went with the call
  EXPECT_EQ(numeraLiveBlocks(), before);
  // The sanitizer build's leak check covers the matrices.
}

TEST(NumeraHost, NormalReturnHandsOverOutputsAndReleasesTheRest) {
  const std::size_t before = numeraLiveBlocks();
  Outcome r = Call(TakesAndForgets, 0);  // slot 0 exists even for no outputs
  EXPECT_EQ(r.failed, 0);
  ASSERT_NE(r.outputs[0], nullptr);
  EXPECT_EQ(hvGetM(r.outputs[0].get()), 2u);
  EXPECT_EQ(hvGetPr(r.outputs[0].get())[0], 0.0);
  EXPECT_EQ(hvGetPr(r.outputs[0].get())[1], 7.5);
  EXPECT_EQ(numeraLiveBlocks(), before);
}

TEST(NumeraHost, OutputsNotMadeByTheCallAreCopies) {
  numera::ArrayPtr input(numeraCreateFull(2, 2, hvREAL));
  hvGetPr(input.get())[3] = 4.0;
  // The test's own pointer and r.outputs[0] both release what they hold, so an aliased result
  // would be released twice. The matrix stored in slots 1 and 2 must come back as two arrays for
  // the same reason.
  Outcome r = Call(HandsBackInput, 3, {input.get()});
  ASSERT_EQ(r.failed, 0);
  ASSERT_NE(r.outputs[0], nullptr);
  EXPECT_NE(r.outputs[0].get(), input.get());
  EXPECT_EQ(hvGetPr(r.outputs[0].get())[3], 4.0);
  ASSERT_NE(r.outputs[1], nullptr);
  ASSERT_NE(r.outputs[2], nullptr);
  EXPECT_NE(r.outputs[1].get(), r.outputs[2].get());
}

TEST(NumeraHost, AllocationThatCannotBeMadeEndsTheCall) {
  const std::size_t before = numeraLiveBlocks();
  Outcome r = Call(AsksTooMuch, 1);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.identifier, "numera:outOfMemory");
  EXPECT_EQ(r.text, "Out of memory");
  EXPECT_EQ(numeraLiveBlocks(), before);
  // Outside a call the allocator just says no.
  EXPECT_EQ(hvCalloc(SIZE_MAX / 4, 8), nullptr);
}

TEST(NumeraHost, ErrorInANestedCallReturnsToTheInnerCallSite) {
  const std::size_t before = numeraLiveBlocks();
  Outcome r = Call(NestedCall, 1);
  ASSERT_EQ(r.failed, 0);
  EXPECT_EQ(hvGetPr(r.outputs[0].get())[0], 1.0);
  EXPECT_EQ(numeraLiveBlocks(), before);
}

TEST(NumeraHost, MatricesAndTheirAccessors) {
  numera::ArrayPtr full(numeraCreateFull(3, 2, hvCOMPLEX));
  EXPECT_EQ(hvGetM(full.get()), 3u);
  EXPECT_EQ(hvGetN(full.get()), 2u);
  EXPECT_FALSE(hvIsSparse(full.get()));
  EXPECT_NE(hvGetPi(full.get()), nullptr);
  EXPECT_EQ(hvGetJc_730(full.get()), nullptr);
  EXPECT_EQ(hvGetNzmax_730(full.get()), 0u);

  numera::ArrayPtr sparse(numeraCreateSparse(4, 3, 0, hvREAL));
  EXPECT_TRUE(hvIsSparse(sparse.get()));
  EXPECT_EQ(hvGetPi(sparse.get()), nullptr);
  EXPECT_EQ(hvGetNzmax_730(sparse.get()), 1u);  // never below 1
  EXPECT_TRUE(numeraSparseIsSound(sparse.get()));
  // Column starts 0, 1, 1, 1 put the single entry in column 0, and row 3 is the last valid one of
  // four.
  for (std::size_t j = 1; j <= 3; ++j) hvGetJc_730(sparse.get())[j] = 1;
  hvGetIr_730(sparse.get())[0] = 3;
  EXPECT_TRUE(numeraSparseIsSound(sparse.get()));
  hvGetIr_730(sparse.get())[0] = 4;  // row beyond the matrix
  EXPECT_FALSE(numeraSparseIsSound(sparse.get()));
  // Row 0 is valid again, so the next check can fail only through the column starts, which become
  // 0, 1, 0, 1.
  hvGetIr_730(sparse.get())[0] = 0;
  hvGetJc_730(sparse.get())[2] = 0;  // falls back
  EXPECT_FALSE(numeraSparseIsSound(sparse.get()));

  // Sizes that cannot be allocated are refused, not wrapped around.
  EXPECT_EQ(numeraCreateFull(SIZE_MAX / 2, 3, hvREAL), nullptr);
  // Zero rows make the element count 0 however many columns there are, so this must succeed and
  // keep its width.
  numera::ArrayPtr empty(numeraCreateFull(0, std::size_t{1} << 40, hvREAL));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(hvGetN(empty.get()), std::size_t{1} << 40);
}

TEST(NumeraHost, LoadingAPlugInReportsWhyItFailed) {
  char reason[256];
  testsupport::TempDir dir;
  EXPECT_EQ(numeraLoadPlugin((dir.path() + "/missing.so").c_str(), reason, sizeof reason), nullptr);
  EXPECT_NE(std::string(reason).find("missing.so"), std::string::npos);

  testsupport::WriteFileBytes(dir.File("junk.so"), "not a shared library");
  EXPECT_EQ(numeraLoadPlugin(dir.File("junk.so").c_str(), reason, sizeof reason), nullptr);
  EXPECT_NE(std::string(reason), "");

  // The host library itself loads but has no entry.
  std::string host = std::string(NUMERA_HOST_LIBRARY_PATH);
  EXPECT_EQ(numeraLoadPlugin(host.c_str(), reason, sizeof reason), nullptr);
  EXPECT_STREQ(reason, "the plug-in has no entry hpxFunction");
}

}  // namespace
