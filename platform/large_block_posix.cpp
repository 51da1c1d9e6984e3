#include "platform/large_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace platform {
namespace {

// The size of a big page on x86-64 and arm64 Linux; below it the block is
// ordinary heap memory.
constexpr std::size_t kBigPage = std::size_t{2} << 20;

}  // namespace

std::shared_ptr<void> AllocateLargeBlock(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes < kBigPage) {
    void* p = std::calloc(bytes, 1);
    if (p == nullptr) throw std::bad_alloc();
    return std::shared_ptr<void>(p, [](void* q) { std::free(q); });
  }
  // Big pages must start on a big-page boundary: map a page more and use the
  // aligned part. The system fills fresh pages with zeros.
  if (bytes > SIZE_MAX - 2 * kBigPage) throw std::bad_alloc();
  const std::size_t rounded = (bytes + kBigPage - 1) / kBigPage * kBigPage;
  const std::size_t mapped = rounded + kBigPage;
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(base);
  void* aligned = reinterpret_cast<void*>((start + kBigPage - 1) / kBigPage * kBigPage);
#ifdef MADV_HUGEPAGE
  // Only advice: without big pages the block works all the same.
  madvise(aligned, rounded, MADV_HUGEPAGE);
#endif
  try {
    return std::shared_ptr<void>(aligned, [base, mapped](void*) { munmap(base, mapped); });
  } catch (...) {
    munmap(base, mapped);
    throw;
  }
}

}  // namespace platform
