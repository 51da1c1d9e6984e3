// Large blocks: zero-filled, aligned, every byte usable, below and above the
// size that goes on big pages.

#include "platform/large_block.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(LargeBlock, ZeroFilledAlignedAndWholeAtEverySize) {
  EXPECT_EQ(platform::AllocateLargeBlock(0), nullptr);
  for (std::size_t bytes : {std::size_t{1}, std::size_t{4096}, (std::size_t{2} << 20) - 8, std::size_t{2} << 20,
                            (std::size_t{5} << 20) + 24}) {
    SCOPED_TRACE(bytes);
    const auto block = platform::AllocateLargeBlock(bytes);
    ASSERT_NE(block, nullptr);
    auto* bytesOf = static_cast<unsigned char*>(block.get());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytesOf) % alignof(std::max_align_t), 0u);
    std::size_t nonZero = 0;
    for (std::size_t k = 0; k < bytes; ++k) nonZero += bytesOf[k] != 0;
    EXPECT_EQ(nonZero, 0u);
    std::memset(bytesOf, 0xA5, bytes);  // the last byte too
    EXPECT_EQ(bytesOf[bytes - 1], 0xA5);
  }
}

}  // namespace
