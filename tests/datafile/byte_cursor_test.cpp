// The cursor every layout reads its fields through, and the writer of fields
// at fixed offsets: little-endian values, fixed-width texts, and what happens
// at and beyond the end of the bytes.

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/byte_cursor.h"

namespace {

using datafile::ByteCursor;
using datafile::ByteWriter;

constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();

TEST(ByteCursor, ReadsLittleEndianFieldsInOrder) {
  const unsigned char bytes[] = {
      0x7F,                                            // U8
      0x34, 0x12,                                      // U16 0x1234
      0xFE, 0xFF,                                      // I16 -2
      0x78, 0x56, 0x34, 0x12,                          // U32 0x12345678
      0x00, 0x00, 0x00, 0x80,                          // I32 INT32_MIN
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,  // F64 1.5
  };
  ByteCursor c(bytes, sizeof bytes);
  EXPECT_EQ(c.U8(), 0x7F);
  EXPECT_EQ(c.U16(), 0x1234);
  EXPECT_EQ(c.I16(), -2);
  EXPECT_EQ(c.U32(), 0x12345678u);
  EXPECT_EQ(c.I32(), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(c.F64(), 1.5);
  EXPECT_TRUE(c.ok());
  EXPECT_EQ(c.offset(), sizeof bytes);
  // At the end exactly: the cursor is still good; one more byte is not there.
  EXPECT_EQ(c.U8(), 0);
  EXPECT_FALSE(c.ok());
}

TEST(ByteCursor, AFieldThatCrossesTheEndIsZeroAndFailsTheCursorForGood) {
  const unsigned char bytes[] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  ByteCursor c(bytes, sizeof bytes);
  c.At(2);
  EXPECT_EQ(c.U32(), 0u) << "no part of a field that does not fit is read";
  EXPECT_FALSE(c.ok());
  EXPECT_EQ(c.offset(), 2u) << "a failed read does not move the cursor";
  // Once failed, every read gives zero, even of bytes that are there.
  EXPECT_EQ(c.U8(), 0);
  c.At(0);
  EXPECT_EQ(c.U16(), 0);
  EXPECT_FALSE(c.ok());
}

TEST(ByteCursor, PositionsAndSkipsAreBoundsChecked) {
  const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* what;
    std::size_t at, skip;
    bool ok;
  };
  const Case cases[] = {
      {"to the end", 8, 0, true},
      {"past the end", 9, 0, false},
      {"to the largest offset", kHuge, 0, false},
      {"skip to the end", 3, 5, true},
      {"skip past the end", 3, 6, false},
      {"skip by the largest count (no wrap-around)", 3, kHuge, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ByteCursor c(bytes, sizeof bytes);
    c.At(k.at).Skip(k.skip);
    EXPECT_EQ(c.ok(), k.ok);
  }
  ByteCursor c(bytes, sizeof bytes);
  EXPECT_EQ(c.At(6).U16(), 0x0807);
  c.At(1).Skip(2);
  EXPECT_EQ(c.U8(), 4);
}

TEST(ByteCursor, TextsEndAtTheirFirstNulOrAtTheFieldsEnd) {
  const char raw[] = "ab\0cdefXYZ";  // 10 bytes and a NUL
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw);
  ByteCursor c(bytes, 10);
  EXPECT_EQ(c.Text(4), "ab");
  EXPECT_EQ(c.offset(), 4u) << "the whole field is passed, not only the text";
  EXPECT_EQ(c.Text(3), "def") << "no NUL inside the field";
  std::string reused = "a longer text from the record before";
  c.TextInto(reused, 3);
  EXPECT_EQ(reused, "XYZ");
  EXPECT_TRUE(c.ok());
  // A field that does not fit: an empty text (never the bytes that are
  // there), and the cursor fails.
  c.At(8);
  c.TextInto(reused, 3);
  EXPECT_EQ(reused, "");
  EXPECT_FALSE(c.ok());
  ByteCursor huge(bytes, 10);
  EXPECT_EQ(huge.At(1).Text(kHuge), "");
  EXPECT_FALSE(huge.ok());
}

TEST(ByteWriter, WritesFieldsTheCursorReadsBack) {
  std::vector<unsigned char> buffer(24, 0x55);
  ByteWriter w(buffer.data(), buffer.size());
  w.Put<std::uint16_t>(0, 0xBEEF);
  w.Put<std::int32_t>(2, -3);
  w.Put<double>(6, -0.25);
  w.PutText(14, "abc", 6);
  EXPECT_EQ(buffer[0], 0xEF) << "little-endian";
  EXPECT_EQ(buffer[1], 0xBE);
  ByteCursor c(buffer.data(), buffer.size());
  EXPECT_EQ(c.U16(), 0xBEEF);
  EXPECT_EQ(c.I32(), -3);
  EXPECT_EQ(c.F64(), -0.25);
  EXPECT_EQ(c.Text(6), "abc");
  const unsigned char padded[] = {'a', 'b', 'c', 0, 0, 0, 0x55};
  EXPECT_EQ(std::memcmp(buffer.data() + 14, padded, sizeof padded), 0) << "NUL-padded to the width, nothing beyond";
}

TEST(ByteWriter, ALongTextIsCutToItsField) {
  std::vector<unsigned char> buffer(8, 0x55);
  ByteWriter w(buffer.data(), buffer.size());
  w.PutText(2, "abcdefgh", 4);
  const std::vector<unsigned char> expected = {0x55, 0x55, 'a', 'b', 'c', 'd', 0x55, 0x55};
  EXPECT_EQ(buffer, expected);
}

TEST(ByteWriter, WritesNothingOutsideItsBuffer) {
  struct Case {
    const char* what;
    std::size_t offset;
  };
  // A buffer of 8 bytes inside a larger one: the bytes after it must stay.
  const Case cases[] = {{"a field crossing the end", 6}, {"at the end", 8}, {"past the end", 9},
                        {"at the largest offset (no wrap-around)", kHuge}, {"near the largest offset", kHuge - 2}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::array<unsigned char, 16> memory;
    memory.fill(0x55);
    ByteWriter w(memory.data(), 8);
    w.Put<std::uint32_t>(k.offset, 0xFFFFFFFFu);
    w.PutText(k.offset, "text", 4);
    for (unsigned char b : memory) EXPECT_EQ(b, 0x55);
  }
  std::array<unsigned char, 16> memory;
  memory.fill(0x55);
  ByteWriter w(memory.data(), 8);
  w.Put<std::uint32_t>(4, 0);  // the last four bytes: fits
  w.PutText(0, "x", kHuge);    // a width beyond the buffer: refused
  EXPECT_EQ(memory[0], 0x55);
  EXPECT_EQ(memory[7], 0);
  EXPECT_EQ(memory[8], 0x55);
}

}  // namespace
