#include "platform/large_block.h"

#include <cstdlib>
#include <new>

namespace platform {

// Big pages need a privilege that ordinary accounts lack on Windows: heap
// memory, filled with zeros.
std::shared_ptr<void> AllocateLargeBlock(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  void* p = std::calloc(bytes, 1);
  if (p == nullptr) throw std::bad_alloc();
  return std::shared_ptr<void>(p, [](void* q) { std::free(q); });
}

}  // namespace platform
