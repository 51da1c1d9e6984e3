#include "platform/paths.h"

#include <gtest/gtest.h>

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
  for (const char* bad : {"", ".", "..", "../x.O30", "sub/x.O30", "..\\x.O30", "C:x.O30", "/etc/passwd",
                          "C:\\data\\x.O30"}) {
    EXPECT_FALSE(platform::IsBareFileName(bad)) << bad;
  }
}

}  // namespace
