// The built Mobiconv: name adjustment of both paths, the path file, and every
// result code as standard output and exit status.

#include "mobiconv/mobiconv_app.h"

#include "datafile/dvm_file.h"
#include "mobiconv/dvm_export.h"
#include "platform/message_box.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tools/datagen/byte_builder.h"
#include "tools/datagen/n10_writer.h"

namespace {

using testsupport::FileExists;
using testsupport::RunProcess;
using testsupport::TempDir;

const std::string kMobiconv = testsupport::BuiltProgram("Mobiconv");

void WriteN10(const std::string& path, std::uint8_t secondArrayFlag = 0, int records = 2) {
  datagen::N10File f;
  f.secondArrayFlag = secondArrayFlag;
  for (int j = 0; j < records; ++j) {
    f.records.push_back(datagen::SampleN10Record(j));
    f.records.back().secondValues = {1, 2};
    f.records.back().writeSecond = secondArrayFlag != 0;
  }
  datagen::WriteFile(path, datagen::BuildN10(f));
}

void ExpectCode(const testsupport::ProcessResult& r, int code) {
  EXPECT_EQ(r.exitStatus, code) << r.err;
  EXPECT_EQ(r.out, std::to_string(code) + "\n");
}

TEST(MobiconvPaths, NameAdjustment) {
  const struct {
    const char* given;
    const char* input;   // the data file opened
    const char* output;  // the output path before ".tmp"
  } cases[] = {
      {"C:\\d\\run.N10", "C:\\d\\run.N10", "C:\\d\\run"},
      {"/d/run.txt", "/d/run.N10", "/d/run"},
      {"/d/run", "/d/run.N10", "/d/run"},
      {"/d/run.data", "/d/run.data.N10", "/d/run.data"},
      {"/d.x/run", "/d.x/run.N10", "/d.x/run"},
      {"a.N10", "a.N10", "a"},
      {".csv", ".N10", ""},
      // Shorter than four characters: a path without an extension.
      {"abc", "abc.N10", "abc"},
      {"a.b", "a.b.N10", "a.b"},
      {"x", "x.N10", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mobiconv::AdjustInputPath(c.given), c.input) << c.given;
    EXPECT_EQ(mobiconv::RemoveExtension(c.given), c.output) << c.given;
  }
}

TEST(MobiconvProgram, ConvertsAChainGivenByAnyFileOfIt) {
  TempDir dir;
  auto names = datagen::WriteN10Chain(dir.path(), "scan", {3, 2});
  // The input's extension plays no role; the output's gives way to ".tmp".
  auto r = RunProcess(kMobiconv, {dir.File("scan_2.txt") + "??" + dir.File("result.csv")});
  ExpectCode(r, 0);
  EXPECT_FALSE(FileExists(dir.File("result.csv")));
  std::string csv = testsupport::ReadFileBytes(dir.File("result.tmp"));
  // Five lines numbered across the chain, all with file index 1.
  for (int n = 1; n <= 5; ++n) EXPECT_NE(csv.find("\r\n1," + std::to_string(n) + ",2012/"), std::string::npos) << n;
  EXPECT_EQ(csv.find("\r\n2,"), std::string::npos);
  testsupport::ExpectMatchesGolden(csv, "mobiconv/chain_3_2.csv");
  // With no terminal to ask, the chain question was answered Yes.
  EXPECT_NE(r.err.find("File Question?"), std::string::npos);
}

// Files large enough to be read through views: the program keeps the views
// of its index pass for the conversion, and writes what a reader that maps
// every file afresh writes.
// A file cut inside a record converts what it holds, with its result code,
// and says so in one line on standard error.
TEST(MobiconvProgram, AFileCutShortIsReportedOnStandardError) {
  TempDir dir;
  WriteN10(dir.File("whole.N10"), 0, 3);
  const std::string whole = testsupport::ReadFileBytes(dir.File("whole.N10"));
  datafile::DvmFile reader;
  std::string path = dir.File("whole.N10");
  ASSERT_TRUE(reader.OpenDataFile(path));
  const std::uint32_t second = reader.GetRecordIndex()[1].recordOffset;
  const struct {
    const char* name;
    std::size_t end;
  } cases[] = {{"in the fixed part", second + 100}, {"in the variable part", second + 420}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFileBytes(dir.File("cut.N10"), whole.substr(0, c.end));
    auto r = RunProcess(kMobiconv, {dir.File("cut.N10") + "??" + dir.File("cut.csv")});
    ExpectCode(r, 0);
    const std::string line = "cut.N10 ends at byte " + std::to_string(c.end) + ", inside its record 2";
    EXPECT_EQ(r.err.rfind("File Error: The file ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("File Error", 1), std::string::npos) << r.err;  // once
  }
}

// The ".N10" put in place of the input's extension finds a file named in
// another letter case, when there is just one.
TEST(MobiconvProgram, InputNamedInAnotherLetterCase) {
  TempDir dir;
  WriteN10(dir.File("scan.n10"));
  auto r = RunProcess(kMobiconv, {dir.File("scan.n10") + "??" + dir.File("scan.csv")});
  ExpectCode(r, 0);
  EXPECT_TRUE(FileExists(dir.File("scan.tmp")));
  // Where the file system ignores letter case, no second such name can exist.
  if (FileExists(dir.File("SCAN.N10"))) return;
  WriteN10(dir.File("Scan.N10"), 0, 1);
  r = RunProcess(kMobiconv, {dir.File("scan.txt") + "??" + dir.File("again.csv")});
  ExpectCode(r, 2);
  EXPECT_FALSE(FileExists(dir.File("again.tmp")));
  if (!testsupport::TerminalRunsAvailable()) return;
  r = testsupport::RunProcessOnTerminal(kMobiconv, {dir.File("scan.txt") + "??" + dir.File("again.csv")});
  EXPECT_NE(r.err.find(dir.File("Scan.N10") + " and " + dir.File("scan.n10") + " differ from its name only in letter case"),
            std::string::npos)
      << r.err;
}

TEST(MobiconvProgram, LargeChainThroughKeptViewsGivesTheCsvOfFreshViews) {
  TempDir dir;
  datagen::WriteN10Chain(dir.path(), "big", {700, 700, 650});  // two files of one length
  ASSERT_GE(std::filesystem::file_size(dir.File("big_2.N10")), 256u * 1024);
  ExpectCode(RunProcess(kMobiconv, {dir.File("big_1.N10") + "??" + dir.File("kept")}), 0);

  testsupport::BoxRecorder boxes(platform::BoxAnswer::Yes);
  datafile::DvmFile reader;  // keeps no views
  std::string path = dir.File("big_1.N10");
  ASSERT_TRUE(reader.OpenDataFile(path));
  ASSERT_EQ(reader.GetTotalRecordCount(), 2050u);
  ASSERT_TRUE(mobiconv::ExportDvmCsvTo(&reader, dir.File("fresh.csv")).complete);
  const std::string kept = testsupport::ReadFileBytes(dir.File("kept.tmp"));
  EXPECT_EQ(kept.size(), testsupport::ReadFileBytes(dir.File("fresh.csv")).size());
  EXPECT_TRUE(kept == testsupport::ReadFileBytes(dir.File("fresh.csv")));
}

TEST(MobiconvProgram, PathsSplitOverArgumentsAndExtensionlessNames) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("my data"));
  WriteN10(dir.File("my data/run.N10"));
  WriteN10(dir.File("my data/run.data.N10"));
  // Input without extension, output with a four-character one, spread over
  // arguments at a blank.
  auto r = RunProcess(kMobiconv, {dir.File("my"), "data/run", "??", dir.File("my"), "data/res.csv"});
  ExpectCode(r, 0);
  EXPECT_TRUE(FileExists(dir.File("my data/res.tmp")));
  // A longer extension is kept, and ".N10" or ".tmp" is added behind it.
  r = RunProcess(kMobiconv, {dir.File("my data/run.data") + "??" + dir.File("my data/res.data")});
  ExpectCode(r, 0);
  EXPECT_TRUE(FileExists(dir.File("my data/res.data.tmp")));
  EXPECT_EQ(testsupport::ReadFileBytes(dir.File("my data/res.data.tmp")),
            testsupport::ReadFileBytes(dir.File("my data/res.tmp")));
}

TEST(MobiconvProgram, ResultCodes) {
  TempDir dir;
  WriteN10(dir.File("ok.N10"));
  WriteN10(dir.File("flag1.N10"), 1);
  WriteN10(dir.File("flag2.N10"), 2);
  testsupport::WriteFileBytes(dir.File("junk.N10"), "not a data file");
  const bool full = testsupport::LinkToFullDevice(dir.File("full.tmp"));
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string output;  // must not exist afterwards ("" = no check)
  } cases[] = {
      {"done", {dir.File("ok.N10") + "??" + dir.File("ok")}, 0, ""},
      {"input missing", {dir.File("absent.N10") + "??" + dir.File("o1")}, 2, dir.File("o1.tmp")},
      {"not a data file", {dir.File("junk") + "??" + dir.File("o2")}, 2, dir.File("o2.tmp")},
      {"output folder missing", {dir.File("ok") + "??" + dir.File("none/out.csv")}, 3, ""},
      {"output cannot take the bytes", {dir.File("ok") + "??" + dir.File("full")}, 3, ""},
      {"second-array flag 1", {dir.File("flag1") + "??" + dir.File("o4")}, 4, dir.File("o4.tmp")},
      {"second-array flag 2", {dir.File("flag2") + "??" + dir.File("o5")}, 4, dir.File("o5.tmp")},
      {"no separator", {dir.File("ok.N10")}, 5, ""},
      {"output empty after trimming", {dir.File("ok.N10") + "??", " "}, 5, ""},
      {"input empty", {"??" + dir.File("o6")}, 5, dir.File("o6.tmp")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!full && c.args.front().find("??" + dir.File("full")) != std::string::npos) continue;
    auto r = RunProcess(kMobiconv, c.args);
    ExpectCode(r, c.code);
    // Messages of the reader aside, a caller's standard error stays empty.
    if (c.code != 4 && c.code != 2) {
      EXPECT_EQ(r.err, "");
    }
    if (!c.output.empty()) {
      EXPECT_FALSE(FileExists(c.output));
    }
  }
  EXPECT_TRUE(FileExists(dir.File("ok.tmp")));
}

// On a terminal a non-zero result also says why, in one line.
TEST(MobiconvProgram, ATerminalLearnsWhy) {
  if (!testsupport::TerminalRunsAvailable()) GTEST_SKIP() << "no terminal for a child here";
  TempDir dir;
  WriteN10(dir.File("flag1.N10"), 1);
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string line;
  } cases[] = {
      {"input missing", {dir.File("flag1.N10") + "x??" + dir.File("o")}, 2,
       "Mobiconv: the input " + dir.File("flag1.N10x.N10") +
           " does not open as an .N10 data file: No such file or directory.\n"},
      {"second value array", {dir.File("flag1") + "??" + dir.File("none/out.csv")}, 4,
       "records a second value array per record"},
      {"no separator", {dir.File("flag1.N10")}, 5,
       "Mobiconv: an input path and an output path are needed.\nUsage: Mobiconv INPUT??OUTPUT\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = testsupport::RunProcessOnTerminal(kMobiconv, c.args);
    ExpectCode(r, c.code);
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  }
}

TEST(MobiconvProgram, NoReaderGivesResultCode1) {
  // A reader that cannot be created cannot be provoked from outside; the
  // application's export reports the missing reader.
  CMobiconvApp app;
  EXPECT_FALSE(app.ExportDvmCsv());
  EXPECT_EQ(app.resultCode, mobiconv::kResultNoReader);
}

// A copy of the program in a folder of its own, for the path file beside it.
std::string CopyProgram(const TempDir& dir) {
  std::string copy = dir.File(testsupport::ProgramFileName("Mobiconv"));
  std::filesystem::copy_file(kMobiconv, copy);
  return copy;
}

TEST(MobiconvProgram, PathFileBesideTheProgram) {
  TempDir dir;
  std::string program = CopyProgram(dir);
  // Without arguments and without the path file: code 5.
  ExpectCode(RunProcess(program, {}), 5);

  WriteN10(dir.File("in.N10"));
  testsupport::WriteFileBytes(dir.File("FileNames.txt"),
                              "  " + dir.File("in.dat") + " \r\n " + dir.File("out.csv") + "  \r\nignored\r\n");
  ExpectCode(RunProcess(program, {}), 0);
  EXPECT_TRUE(FileExists(dir.File("out.tmp")));

  // One line only: the output path is empty.
  testsupport::WriteFileBytes(dir.File("FileNames.txt"), dir.File("in.N10") + "\n");
  ExpectCode(RunProcess(program, {}), 5);
}

}  // namespace
