// What the Windows side of the platform layer adds: Windows paths, sharing
// rules that other programs' open files impose, paths outside the ANSI code
// page and beyond 260 characters, and "/" as a switch marker.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/binary_file.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

namespace {

using platform::BinaryFile;
using platform::OpenMode;
using platform::Share;

TEST(WindowsPaths, DrivesFoldersAndServerShares) {
  const struct {
    const char* path;
    const char* folder;
    const char* name;
  } cases[] = {
      {"C:\\data\\run\\a.N10", "C:\\data\\run\\", "a.N10"},
      {"C:/data/run/a.N10", "C:/data/run/", "a.N10"},
      {"C:\\data/run\\a.N10", "C:\\data/run\\", "a.N10"},
      {"\\\\server\\share\\d\\a.S80", "\\\\server\\share\\d\\", "a.S80"},
      {"D:a.O30", "D:", "a.O30"},
      {"a.O30", "", "a.O30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::DriveAndFolder(c.path), c.folder);
    EXPECT_EQ(platform::FileNamePart(c.path), c.name);
    EXPECT_EQ(platform::JoinPath(platform::DriveAndFolder(c.path), "b.N10"), std::string(c.folder) + "b.N10");
  }
  EXPECT_EQ(platform::JoinPath("C:\\data", "b.N10"), "C:\\data\\b.N10");
}

TEST(WindowsPaths, ChainLinksNamingDevicesOrOtherPlacesAreNotBareNames) {
  for (const char* bad : {"CON", "con", "NUL", "NUL.N10", "COM1", "com9.S80", "LPT1.txt", "AUX", "PRN.O30",
                          "CONIN$", "C:run.N10", "a<b.N10", "run.N10.", "run.N10 ", "a\tb", "x|y"}) {
    EXPECT_FALSE(platform::IsBareFileName(bad)) << bad;
  }
  for (const char* good : {"run_2.N10", "CONSOLE.N10", "COM10.S80", "nul_1.O30", "Messung ä.S82"}) {
    EXPECT_TRUE(platform::IsBareFileName(good)) << good;
  }
}

TEST(WindowsFiles, DevicesDoNotOpenAsDataFiles) {
  for (const char* device : {"NUL", "CON", "\\\\.\\NUL"}) {
    BinaryFile f;
    EXPECT_FALSE(f.Open(device, OpenMode::Read)) << device;
  }
}

TEST(WindowsFiles, AFileHeldForWritingElsewhereIsASharingViolation) {
  testsupport::TempDir dir;
  std::string path = dir.File("held.N10");
  testsupport::WriteFileBytes(path, "0123456789");
  // Another program writes the file and lets others read and write it.
  BinaryFile writer;
  ASSERT_TRUE(writer.Open(path, OpenMode::ReadWrite, Share::DenyNone));

  // An open that denies others write access conflicts with that writer, for
  // reading and writing alike: refused as a sharing violation, which the
  // readers do not take for a read-only file.
  for (OpenMode mode : {OpenMode::ReadWrite, OpenMode::Read}) {
    BinaryFile f;
    std::string error;
    EXPECT_FALSE(f.Open(path, mode, Share::DenyWrite, &error));
    EXPECT_EQ(f.LastErrorNumber(), EBUSY);
    EXPECT_FALSE(f.WriteAccessRefused()) << "a sharing violation is no read-only file";
    EXPECT_FALSE(error.empty());
  }
  // Sharing everything, it opens; and once the writer is gone, so does the
  // open that denies writing.
  BinaryFile shared;
  EXPECT_TRUE(shared.Open(path, OpenMode::Read, Share::DenyNone));
  writer.Close();
  BinaryFile after;
  EXPECT_TRUE(after.Open(path, OpenMode::ReadWrite, Share::DenyWrite));
}

TEST(WindowsFiles, AReadOnlyFileRefusesWriteAccessAsSuch) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir.File("ro.N10"), "0123456789");
  testsupport::ReadOnlyView view(dir.path());
  if (!view.ok()) GTEST_SKIP() << "the read-only attribute does not bind here (run as the superuser)";
  BinaryFile f;
  EXPECT_FALSE(f.Open(view.File("ro.N10"), OpenMode::ReadWrite, Share::DenyWrite));
  EXPECT_TRUE(f.WriteAccessRefused()) << f.LastErrorNumber();
  EXPECT_TRUE(f.Open(view.File("ro.N10"), OpenMode::Read, Share::DenyWrite));
}

TEST(WindowsFiles, PathsOutsideTheAnsiCodePageAndLongerThan260Characters) {
  testsupport::TempDir dir;
  // UTF-8 inside the program: Greek, CJK and an emoji in the folder name.
  std::string folder = dir.path() + "\\Messung \xCE\xB1\xCE\xB2 \xE6\xB8\xAC\xE5\xAE\x9A \xF0\x9F\x8C\xAB";
  std::string deep = folder;
  while (deep.size() < 300) deep += "\\abcdefghijklmnopqrstuvwxyz0123456789";
  ASSERT_TRUE(testsupport::MakeFolders(deep));
  for (const std::string& path : {folder + "\\a.N10", deep + "\\b.N10"}) {
    SCOPED_TRACE(path.size());
    BinaryFile out;
    ASSERT_TRUE(out.Open(path, OpenMode::Create));
    ASSERT_TRUE(out.Write("data", 4));
    ASSERT_TRUE(out.Close());
    BinaryFile in;
    ASSERT_TRUE(in.Open(path, OpenMode::ReadWrite, Share::DenyWrite));
    char buf[8] = {};
    EXPECT_EQ(in.Read(buf, sizeof buf), 4u);
    EXPECT_EQ(std::string(buf, 4), "data");
  }
}

}  // namespace
