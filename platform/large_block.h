#pragma once
// Memory for large arrays that are filled once and then only read, such as
// the size distributions of a whole chain. A chain's values are tens of
// megabytes; in one block of big pages the system needs to hand over a few
// dozen pages instead of thousands, which on some machines costs more than
// computing the values.

#include <cstddef>
#include <memory>

namespace platform {

// A block of at least `bytes` bytes, filled with zero bytes and aligned for
// any number type, freed when the last holder lets go. Large blocks go on big
// pages where the system offers them. Throws std::bad_alloc when there is no
// memory; `bytes` 0 gives a null pointer.
std::shared_ptr<void> AllocateLargeBlock(std::size_t bytes);

}  // namespace platform
