#pragma once
#include <cstdint>

namespace bench {
// Peak resident set size of this process so far, in bytes.
std::uint64_t PeakResidentBytes();
}  // namespace bench
