#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace bench {
// Peak resident set size of this process so far, in bytes.
std::uint64_t PeakResidentBytes();

// Runs a program to its end (standard output and error discarded) and
// returns its peak resident set size in bytes (0 when it could not run).
std::uint64_t PeakResidentBytesOf(const std::string& program, const std::vector<std::string>& args);
}  // namespace bench
