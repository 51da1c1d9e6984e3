#include <gtest/gtest.h>

#include "platform/command_line.h"
#include "shell/custom_command_line_info.h"
#include "shell/path_intake.h"
#include "shell/sizerconv_app.h"

namespace {

struct ParseCase {
  std::vector<const char*> args;
  const char* input;
  const char* output;
};

TEST(CommandLine, SeparatorRulesAndRejoinedPieces) {
  const ParseCase cases[] = {
      {{"a.O30??b.csv"}, "a.O30", "b.csv"},
      {{"C:\\My", "Data\\x.O30", "??", "C:\\out", "file.csv"}, "C:\\My Data\\x.O30", " C:\\out file.csv"},  // trimmed later
      {{"x.O30??", "out.csv"}, "x.O30", " out.csv"},
      {{"x.O30", "??out.csv"}, "x.O30", "out.csv"},
      {{"x.O30", "y??out.csv"}, "x.O30 y", "out.csv"},
      {{"x.O30"}, "x.O30", ""},
      {{"a??b??c"}, "a", "b??c"},  // only the first "??" separates
      {{"x.O30", "??", "a", "??b"}, "x.O30", "b"},
      {{"-x.O30??-o.csv"}, "x.O30", "-o.csv"},  // a leading "-" is a switch marker
      // On Linux "/" starts absolute paths; on Windows it is a switch marker
      // as "-" is (only at the start of an argument).
      platform::kSlashIsSwitchMarker ? ParseCase{{"/data/x.O30??/out/y.csv"}, "data/x.O30", "/out/y.csv"}
                                     : ParseCase{{"/data/x.O30??/out/y.csv"}, "/data/x.O30", "/out/y.csv"},
      platform::kSlashIsSwitchMarker ? ParseCase{{"C:\\d\\x.O30", "/??", "-C:\\o.csv"}, "C:\\d\\x.O30", " C:\\o.csv"}
                                     : ParseCase{{"/d/x.O30", "/??", "-/o.csv"}, "/d/x.O30 /", " /o.csv"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"Sizerconv"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CustomCommandLineInfo info;
    platform::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), info);
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(info.firstPath, c.input);
    EXPECT_EQ(info.secondPath, c.output);
    EXPECT_EQ(info.argumentCount, c.args.size());
  }
}

TEST(CommandLine, TrimmingRemovesBlanksOnly) {
  EXPECT_EQ(TrimBlanks("  a b  "), "a b");
  EXPECT_EQ(TrimBlanks("a\t"), "a\t");
  EXPECT_EQ(TrimBlanks("   "), "");
}

TEST(CommandLine, KindByTheLastFourCharacters) {
  EXPECT_EQ(FileKindOf("run.O30"), kKindOps);
  EXPECT_EQ(FileKindOf("/d/run.S80"), kKindSmps);
  EXPECT_EQ(FileKindOf("run.S82"), kKindSmps2);
  for (const char* bad : {"run.o30", "run.O3", "abc", "", ".O30x", "runO30", "run.N10"}) {
    EXPECT_EQ(FileKindOf(bad), kKindNone) << bad;
  }
  EXPECT_EQ(FileKindOf(".O30"), kKindOps);
}

}  // namespace
