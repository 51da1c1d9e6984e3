#include "platform/binary_file.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "platform/text_output.h"
#include "tests/support/test_support.h"

namespace {

using platform::BinaryFile;
using platform::OpenMode;
using platform::SeekFrom;

TEST(BinaryFile, ReadSeekWriteInPlace) {
  testsupport::TempDir dir;
  std::string path = dir.File("f.bin");
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  testsupport::WriteFileBytes(path, bytes);

  BinaryFile f;
  ASSERT_TRUE(f.Open(path, OpenMode::ReadWrite));
  EXPECT_EQ(f.Length(), bytes.size());
  char buf[10];
  ASSERT_TRUE(f.Seek(100000, SeekFrom::Start));
  ASSERT_EQ(f.Read(buf, 10), 10u);
  EXPECT_EQ(std::string(buf, 10), bytes.substr(100000, 10));
  ASSERT_TRUE(f.Seek(-5, SeekFrom::Current));
  ASSERT_TRUE(f.Write("ABCDE", 5));  // overwrites bytes the read-ahead holds
  ASSERT_TRUE(f.Seek(100000, SeekFrom::Start));
  ASSERT_EQ(f.Read(buf, 10), 10u);
  EXPECT_EQ(std::string(buf, 10), bytes.substr(100000, 5) + "ABCDE");
  EXPECT_FALSE(f.Seek(-1, SeekFrom::Start));
  // Offsets at the ends of the 64-bit range are refused without overflow.
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  EXPECT_FALSE(f.Seek(lowest, SeekFrom::Start));
  EXPECT_FALSE(f.Seek(lowest, SeekFrom::Current));
  EXPECT_EQ(f.Position(), 100010u);
  ASSERT_TRUE(f.Seek(0xFFFFFFFFll, SeekFrom::Current));  // far past the end is allowed
  EXPECT_EQ(f.Read(buf, 10), 0u);
  EXPECT_EQ(f.Remaining(), 0u);
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(testsupport::ReadFileBytes(path).size(), bytes.size());
}

TEST(BinaryFile, ReadOnlyHandleRefusesWritesAndOpenReportsTheSystemText) {
  testsupport::TempDir dir;
  std::string path = dir.File("f.bin");
  testsupport::WriteFileBytes(path, "abc");
  BinaryFile f;
  ASSERT_TRUE(f.Open(path, OpenMode::Read));
  EXPECT_FALSE(f.Write("x", 1));
  EXPECT_EQ(testsupport::ReadFileBytes(path), "abc");

  BinaryFile g;
  std::string error;
  EXPECT_FALSE(g.Open(dir.File("missing"), OpenMode::Read, platform::Share::DenyWrite, &error));
  EXPECT_EQ(error, testsupport::MissingFileText());
  EXPECT_FALSE(g.Open(dir.path(), OpenMode::Read, platform::Share::DenyWrite, &error));
  EXPECT_FALSE(g.WriteAccessRefused());
}

// A read-only file refuses write access, which the readers take as their cue
// to read it instead; a missing file is not such a refusal.
TEST(BinaryFile, WriteAccessRefusedTellsAReadOnlyFileFromAMissingOne) {
  testsupport::TempDir dir;
  const std::string path = dir.File("ro.bin");
  testsupport::WriteFileBytes(path, "abc");
  testsupport::ReadOnlyView view(dir.path());
  if (!view.ok()) GTEST_SKIP() << "no right to mount a read-only view here";
  BinaryFile f;
  EXPECT_FALSE(f.Open(view.File("ro.bin"), OpenMode::ReadWrite));
  EXPECT_TRUE(f.WriteAccessRefused());
  EXPECT_FALSE(f.Open(view.File("missing.bin"), OpenMode::ReadWrite));
  EXPECT_FALSE(f.WriteAccessRefused());
}

TEST(TextOutputFile, ReportsAnOutputThatCannotTakeTheBytes) {
  if (!testsupport::FullDevicePath().empty()) {
    platform::TextOutputFile out;
    ASSERT_TRUE(out.Create(testsupport::FullDevicePath()));
    out.Write("some text\r\n");
    EXPECT_FALSE(out.Close());
  }

  testsupport::TempDir dir;
  platform::TextOutputFile ok;
  ASSERT_TRUE(ok.Create(dir.File("o.csv")));
  ok.Write(std::string(100000, 'x'));
  EXPECT_TRUE(ok.Close());
  EXPECT_EQ(testsupport::ReadFileBytes(dir.File("o.csv")).size(), 100000u);
  EXPECT_FALSE(platform::TextOutputFile().Create(dir.File("no/such/folder.csv")));
}

}  // namespace
