/*
 * Checks how paths are split and joined, which names count as bare file names, and how a file is
 * found when the case of its name is not known. The folder part keeps its closing separator, so
 * joining it with another name gives a path beside the first. The last test works on real files in
 * a temporary folder.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

TEST(Paths, SplitAndJoin) {
  EXPECT_EQ(platform::DriveAndFolder("/data/run/a.O30"), "/data/run/");
  EXPECT_EQ(platform::DriveAndFolder("a.O30"), "");
  EXPECT_EQ(platform::JoinPath("/data/run/", "b.O30"), "/data/run/b.O30");
  EXPECT_EQ(platform::JoinPath("", "b.O30"), "b.O30");
  EXPECT_EQ(platform::FileNamePart("/x/y.csv"), "y.csv");
  EXPECT_FALSE(platform::ProgramFilePath().empty());
}

TEST(Paths, ChainLinksMustBeBareFileNames) {
  for (const char* good : {"run2.O30", "a b.S80", "x..y.N10", ".hidden"}) {
    EXPECT_TRUE(platform::IsBareFileName(good)) << good;
  }
  // Backslashes and drive letters are refused on every platform; ".." is refused as a whole name
  // or folder, yet may stand inside a name, as in "x..y.N10".
  for (const char* bad : {"", ".", "..", "../x.O30", "sub/x.O30", "..\\x.O30", "C:x.O30", "/etc/passwd",
                          "C:\\data\\x.O30"}) {
    EXPECT_FALSE(platform::IsBareFileName(bad)) << bad;
  }
}

TEST(Paths, FileNamesIgnoringCase) {
  testsupport::TempDir dir;
  const std::string folder = platform::JoinPath(dir.path(), "");
  testsupport::WriteFileBytes(dir.File("Run_2.S80"), "a");
  ASSERT_TRUE(testsupport::MakeFolders(dir.File("RUN_3.s80")));
  // The one file of that name in another case; a folder of the name is none.
  auto one = platform::FileNamesIgnoringCase(folder, "run_2.s80");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(testsupport::ReadFileBytes(platform::JoinPath(folder, one[0])), "a");
  EXPECT_TRUE(platform::FileNamesIgnoringCase(folder, "run_3.S80").empty());
  EXPECT_TRUE(platform::FileNamesIgnoringCase(folder, "run_4.S80").empty());
  EXPECT_TRUE(platform::FileNamesIgnoringCase(folder, "../run_2.S80").empty());
  EXPECT_TRUE(platform::FileNamesIgnoringCase(dir.File("nowhere"), "run_2.S80").empty());
  // A second file whose name differs only in case: both, where the file
  // system keeps them apart.
  testsupport::WriteFileBytes(dir.File("RUN_2.s80"), "b");
  // Where case is ignored, the write above replaced "a" by "b" in the one file, so reading "a"
  // back proves there are two.
  const bool apart = testsupport::ReadFileBytes(dir.File("Run_2.S80")) == "a";
  auto two = platform::FileNamesIgnoringCase(folder, "run_2.S80");
  if (apart) {
    EXPECT_EQ(two, (std::vector<std::string>{"RUN_2.s80", "Run_2.S80"}));
  } else {
    EXPECT_EQ(two.size(), 1u);
  }
}

}  // namespace
