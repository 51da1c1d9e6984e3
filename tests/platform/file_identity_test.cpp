#include "platform/file_identity.h"

#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::IdentifyFile;

// Every way of naming a file gives its identity; another file, even one of
// the same bytes, never does; a path that names no file has none.
TEST(FileIdentity, SameFileByAnyNameAndNoOtherFile) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir.File("data.S80"), "bytes");
  testsupport::WriteFileBytes(dir.File("copy.S80"), "bytes");
  fs::create_directory(dir.File("sub"));
  std::error_code hardError, symbolicError;
  fs::create_hard_link(dir.File("data.S80"), dir.File("hard.csv"), hardError);
  fs::create_symlink(dir.File("data.S80"), dir.File("link.csv"), symbolicError);

  const auto data = IdentifyFile(dir.File("data.S80"));
  ASSERT_TRUE(data.has_value());
  const struct {
    const char* name;
    bool same;
    bool made;
  } cases[] = {
      {"data.S80", true, true},
      {"sub/../data.S80", true, true},
      {"./sub//../data.S80", true, true},
      {"hard.csv", true, !hardError},
      {"link.csv", true, !symbolicError},
      {"copy.S80", false, true},
      {"sub", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.made) continue;  // the link cannot be made here
    const auto identity = IdentifyFile(dir.File(c.name));
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(*identity == *data, c.same);
  }
  EXPECT_FALSE(IdentifyFile(dir.File("missing.csv")).has_value());
  EXPECT_FALSE(IdentifyFile("").has_value());
}

}  // namespace
