/*
 * Checks how length-prefixed strings and counted arrays are read from a binary file. Each test
 * builds the bytes in memory, writes them to a temporary folder and reads them back through a
 * platform::BinaryFile. Consecutive reads share the file position, so a value that consumes too
 * few or too many bytes also spoils the reads after it. Other cases give lengths or counts that
 * the file cannot hold and expect the read to return false.
 */
#include "datafile/archive.h"

#include <chrono>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tools/datagen/byte_builder.h"

namespace {

// ASSERT_TRUE leaves only this helper when the open fails; the calling test carries on. Each call
// writes the same name, a.bin, so it replaces the bytes of the call before.
void OpenBytes(platform::BinaryFile& f, const testsupport::TempDir& dir, const std::string& bytes) {
  std::string path = dir.File("a.bin");
  testsupport::WriteFileBytes(path, bytes);
  ASSERT_TRUE(f.Open(path, platform::OpenMode::Read));
}

TEST(ArchiveString, AllLengthFormsAndSixteenBitText) {
  testsupport::TempDir dir;
  std::string long300(300, 'x'), long70000(70000, 'y');
  datagen::ByteBuilder b;
  // The lengths step through the prefix sizes: 3 and 0 fit one byte, 300 needs two, and 70000 is
  // above 65535 and needs four.
  b.ArchiveString("abc").ArchiveString("").ArchiveString(long300).ArchiveString(long70000);
  // 16-bit characters: 0xFF 0xFFFE, then the length and UTF-16 code units.
  b.Le<std::uint8_t>(0xFF).Le<std::uint16_t>(0xFFFE).Le<std::uint8_t>(3);
  // The length 3 counts code units, so six bytes follow. U+263A has no single-byte form here and
  // comes back as '?', which gives "OK?".
  b.Le<std::uint16_t>('O').Le<std::uint16_t>('K').Le<std::uint16_t>(0x263A);
  // 0xFFFFFFFF announces a 64-bit length.
  b.Le<std::uint8_t>(0xFF).Le<std::uint16_t>(0xFFFF).Le<std::uint32_t>(0xFFFFFFFF).Le<std::uint64_t>(2).Raw("hi");

  platform::BinaryFile f;
  std::string path = dir.File("s.bin");
  testsupport::WriteFileBytes(path, b.str());
  ASSERT_TRUE(f.Open(path, platform::OpenMode::Read));
  std::string s;
  ASSERT_TRUE(datafile::ReadArchiveString(f, s));
  EXPECT_EQ(s, "abc");
  ASSERT_TRUE(datafile::ReadArchiveString(f, s));
  EXPECT_EQ(s, "");
  ASSERT_TRUE(datafile::ReadArchiveString(f, s));
  EXPECT_EQ(s, long300);
  ASSERT_TRUE(datafile::ReadArchiveString(f, s));
  EXPECT_EQ(s, long70000);
  ASSERT_TRUE(datafile::ReadArchiveString(f, s));
  EXPECT_EQ(s, "OK?");
  ASSERT_TRUE(datafile::ReadArchiveString(f, s));
  EXPECT_EQ(s, "hi");
  EXPECT_FALSE(datafile::ReadArchiveString(f, s));  // end of file
}

TEST(ArchiveString, LengthsBeyondTheFileAreRefusedWithoutAllocating) {
  testsupport::TempDir dir;
  const std::string cases[] = {
      std::string("\x05" "abc", 4),                                   // cut short
      datagen::ByteBuilder().Le<std::uint8_t>(0xFF).Le<std::uint16_t>(0xFFFF).Le<std::uint32_t>(0xFFFFFFF0).str(),
      datagen::ByteBuilder().Le<std::uint8_t>(0xFF).Le<std::uint16_t>(0xFFFF).Le<std::uint32_t>(0xFFFFFFFF)
          .Le<std::uint64_t>(~0ull).str(),                            // 64-bit length
      std::string("\xFF\x01", 2),                                     // length field cut short
  };
  for (const auto& bytes : cases) {
    platform::BinaryFile f;
    OpenBytes(f, dir, bytes);
    std::string s = "kept";
    EXPECT_FALSE(datafile::ReadArchiveString(f, s));
  }
}

TEST(SerialisedArray, CountsAndBounds) {
  testsupport::TempDir dir;
  std::vector<std::uint32_t> big(70000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint32_t>(i * 3);
  datagen::ByteBuilder b;
  b.Array(std::vector<double>{1.5, -2.25}).Array(big).Array(std::vector<std::uint32_t>{});
  platform::BinaryFile f;
  OpenBytes(f, dir, b.str());
  std::vector<double> d;
  // The old value 9 must vanish: a read replaces the array and does not append. The third read
  // proves the same by emptying 70000 values.
  std::vector<std::uint32_t> u{9};
  ASSERT_TRUE(datafile::ReadSerialisedArray(f, d));
  EXPECT_EQ(d, (std::vector<double>{1.5, -2.25}));
  ASSERT_TRUE(datafile::ReadSerialisedArray(f, u));
  EXPECT_EQ(u, big);
  ASSERT_TRUE(datafile::ReadSerialisedArray(f, u));
  EXPECT_TRUE(u.empty());

  // A count of four billion values in a file of a few bytes fails at once and
  // leaves the array as it was.
  platform::BinaryFile g;
  // 0xFFFF moves the count to the next four bytes. 4294967295 doubles would need about 34 GB,
  // while the eight bytes that follow hold one.
  OpenBytes(g, dir, datagen::ByteBuilder().Le<std::uint16_t>(0xFFFF).Le<std::uint32_t>(0xFFFFFFFF).Raw("12345678").str());
  std::vector<double> kept{7.0};
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(datafile::ReadSerialisedArray(g, kept));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(kept, std::vector<double>{7.0});
}

}  // namespace
