#include "platform/binary_file.h"

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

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

// Large files are read through a view of the whole file on some
// platforms: reading, writing in place and reading past the end must give
// what the file holds either way.
TEST(BinaryFile, LargeFileReadsWhatTheFileHoldsAcrossWritesAndItsEnd) {
  testsupport::TempDir dir;
  std::string path = dir.File("large.bin");
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 4096);
  testsupport::WriteFileBytes(path, bytes);

  BinaryFile f;
  ASSERT_TRUE(f.Open(path, OpenMode::ReadWrite));
  const unsigned char* head = f.ReadInPlace(64);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(head), 64), bytes.substr(0, 64));
  char buf[16];
  ASSERT_TRUE(f.Seek(700001, SeekFrom::Start));
  ASSERT_EQ(f.Read(buf, 16), 16u);
  EXPECT_EQ(std::string(buf, 16), bytes.substr(700001, 16));
  ASSERT_TRUE(f.Seek(700005, SeekFrom::Start));
  ASSERT_TRUE(f.Write("WXYZ", 4));
  ASSERT_TRUE(f.Seek(700001, SeekFrom::Start));
  ASSERT_EQ(f.Read(buf, 16), 16u);
  EXPECT_EQ(std::string(buf, 16), bytes.substr(700001, 4) + "WXYZ" + bytes.substr(700009, 8));
  // A read across the end returns what is left; past it, nothing.
  ASSERT_TRUE(f.Seek(static_cast<std::int64_t>(bytes.size()) - 6, SeekFrom::Start));
  EXPECT_EQ(f.Read(buf, 16), 6u);
  EXPECT_EQ(f.ReadInPlace(1), nullptr);
  // Bytes this object appends are read back.
  ASSERT_TRUE(f.Write("tail", 4));
  ASSERT_TRUE(f.Seek(-4, SeekFrom::Current));
  ASSERT_EQ(f.Read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "tail");
  EXPECT_TRUE(f.Close());
}

// Another program may cut a file short while it is read: the reads end at
// the new end, and the program goes on (no fault on the lost pages).
TEST(BinaryFile, FileCutShortWhileOpenEndsTheReadsWithoutAFault) {
  testsupport::TempDir dir;
  std::string path = dir.File("shrinks.bin");
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(1 + i % 251);
  testsupport::WriteFileBytes(path, bytes);

  BinaryFile f;
  ASSERT_TRUE(f.Open(path, OpenMode::Read));
  char buf[16];
  ASSERT_TRUE(f.Seek(600000, SeekFrom::Start));
  ASSERT_EQ(f.Read(buf, 16), 16u);
  std::filesystem::resize_file(path, 8192);

  // The bytes being read when the loss shows may read as zeros; from then
  // on the file ends where it now ends.
  ASSERT_TRUE(f.Seek(900000, SeekFrom::Start));
  const std::size_t first = f.Read(buf, 16);
  EXPECT_TRUE(first == 0 || (first == 16 && std::string(buf, 16) == std::string(16, '\0')));
  EXPECT_EQ(f.Read(buf, 16), 0u);
  ASSERT_TRUE(f.Seek(800000, SeekFrom::Start));
  EXPECT_EQ(f.ReadInPlace(8), nullptr);
  ASSERT_TRUE(f.Seek(8000, SeekFrom::Start));
  ASSERT_EQ(f.Read(buf, 16), 16u);
  EXPECT_EQ(std::string(buf, 16), bytes.substr(8000, 16));
  EXPECT_TRUE(f.Close());

#ifdef SIGBUS
  // A bus error that is no read of a view still ends the program as before.
  EXPECT_DEATH(
      {
        BinaryFile g;
        ASSERT_TRUE(g.Open(path, OpenMode::Read));
        std::raise(SIGBUS);
      },
      "");
#endif
}

// A reader walking a chain twice keeps the views of the files it closes for
// the second walk. Whatever happens to a file between the walks, the second
// reads it as it is then: unchanged, grown, cut short, or replaced by
// another file of the same length under its name.
TEST(BinaryFile, KeptViewsReadEachFileAsItIsWhenOpenedAgain) {
  testsupport::TempDir dir;
  auto content = [](std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 4096);
    return bytes;
  };
  const std::size_t size = 1 << 20;
  const std::vector<std::string> names = {"same", "grown", "cut", "replaced"};
  std::map<std::string, std::string> now;
  for (std::size_t i = 0; i < names.size(); ++i) {
    now[names[i]] = content(size, static_cast<int>(i) + 1);
    testsupport::WriteFileBytes(dir.File(names[i]), now[names[i]]);
  }
  // Reads the file to its end; `pastTheEnd` asks for more than it holds
  // (which gives up a view, so the first walk does not).
  auto readWhole = [&](BinaryFile& f, const std::string& name, bool pastTheEnd) {
    ASSERT_TRUE(f.Open(dir.File(name), OpenMode::Read)) << name;
    EXPECT_EQ(f.Length(), now[name].size()) << name;
    std::string read(now[name].size() + (pastTheEnd ? 10 : 0), 'x');
    ASSERT_EQ(f.Read(read.data(), read.size()), now[name].size()) << name;
    read.resize(now[name].size());
    EXPECT_TRUE(read == now[name]) << name;
    ASSERT_TRUE(f.Close());
  };

  BinaryFile f;
  f.KeepClosedViews(true);
  for (const auto& name : names) readWhole(f, name, false);
  f.KeepClosedViews(false);

  now["grown"] += content(100000, 9);
  testsupport::WriteFileBytes(dir.File("grown"), now["grown"]);
  now["cut"].resize(300000);
  std::filesystem::resize_file(dir.File("cut"), now["cut"].size());
  now["replaced"] = content(size, 5);
  testsupport::WriteFileBytes(dir.File("replaced.new"), now["replaced"]);
  std::filesystem::rename(dir.File("replaced.new"), dir.File("replaced"));

  // The other files' views are still kept while each is opened again.
  for (auto name = names.rbegin(); name != names.rend(); ++name) readWhole(f, *name, true);
  f.ReleaseKeptViews();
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
