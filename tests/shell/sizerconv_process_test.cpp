// Sizerconv run as a process: paths from the command line or from
// "FileNames.txt" beside the program, result code on standard output and as
// exit status, nothing on standard error.

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tools/datagen/byte_builder.h"
#include "tools/datagen/o30_writer.h"
#include "tools/datagen/smps_writer.h"

namespace {

using testsupport::FileExists;
using testsupport::RunProcess;
using testsupport::TempDir;

const std::string kSizerconv = testsupport::BuiltProgram("Sizerconv");

std::string WriteInput(const TempDir& dir) {
  datagen::WriteO30Chain(dir.path(), "run", {3});
  return dir.File("run_1.O30");
}

TEST(SizerconvProcess, ConvertsAndReportsZero) {
  TempDir dir;
  std::string input = WriteInput(dir);
  auto r = RunProcess(kSizerconv, {input, "??", dir.File("out.csv")}, {"TZ=UTC0"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(FileExists(dir.File("out.csv")));
  EXPECT_EQ(testsupport::ReadFileBytes(dir.File("out.bin")).size(), 4000u);
}

// A chain whose middle file is cut short converts, with result 0, and the
// cut is told in one line on standard error.
TEST(SizerconvProcess, AChainWithACutFileIsReportedOnStandardError) {
  TempDir dir;
  datagen::WriteSmpsChain(dir.path(), "run", ".S80", 266, {2, 3, 2});
  const std::string middle = testsupport::ReadFileBytes(dir.File("run_2.S80"));
  testsupport::WriteFileBytes(dir.File("run_2.S80"), middle.substr(0, middle.size() / 2));
  auto r = RunProcess(kSizerconv, {dir.File("run_3.S80") + "??" + dir.File("out.csv")}, {"TZ=UTC0"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(r.err.rfind("File Error: The file ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("run_2.S80 ends at byte " + std::to_string(middle.size() / 2) + ", inside its record "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// The input named in another letter case than the file (copied from a system
// that ignores case) converts when the folder holds just one such file, and
// refusing an output that is that file still works through the other name.
TEST(SizerconvProcess, InputNamedInAnotherLetterCase) {
  TempDir dir;
  datagen::WriteSmpsChain(dir.path(), "run", ".S80", 266, {2});
  std::filesystem::rename(dir.File("run.S80"), dir.File("Run.S80"));
  const std::string before = testsupport::ReadFileBytes(dir.File("Run.S80"));
  auto r = RunProcess(kSizerconv, {dir.File("RUN.S80") + "??" + dir.File("out.csv")}, {"TZ=UTC0"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(FileExists(dir.File("out.csv")));
  if (FileExists(dir.File("run.S80"))) return;  // the file system ignores case
  r = RunProcess(kSizerconv, {dir.File("RUN.S80") + "??" + dir.File("Run.S80")}, {"TZ=UTC0"});
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(testsupport::ReadFileBytes(dir.File("Run.S80")), before);
}

// Callers read the result code alone: standard error stays empty. A person
// at a terminal also reads one line saying why (and, for result 5, how the
// program is called).
TEST(SizerconvProcess, ResultCodesOfBadPathsAndInputs) {
  TempDir dir;
  std::string input = WriteInput(dir);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string onTerminal;  // the line a terminal shows
  } cases[] = {
      {"single argument without separator", {input}, 5,
       "Sizerconv: an input path and an output path are needed.\nUsage: Sizerconv INPUT??OUTPUT\n"},
      {"lower-case extension", {dir.File("run_1.o30") + "??" + dir.File("o.csv")}, 5,
       "Sizerconv: the input " + dir.File("run_1.o30") + " does not end in .O30, .S80 or .S82 (upper case).\n"},
      {"short extension", {dir.File("run.O3") + "??" + dir.File("o.csv")}, 5, "does not end in .O30"},
      {"no extension", {"abc??" + dir.File("o.csv")}, 5, "Usage: Sizerconv INPUT??OUTPUT"},
      {"missing input", {dir.File("nothing.O30") + "??" + dir.File("o.csv")}, 2,
       "Sizerconv: the input " + dir.File("nothing.O30") +
           " does not open as a data file: No such file or directory.\n"},
      {"not a data file", {dir.File("fake.O30") + "??" + dir.File("o.csv")}, 2,
       "does not open as a data file: The file selected is not a valid data file.\n"},
      {"output folder missing", {input + "??" + dir.File("no/such/o.csv")}, 3,
       "Sizerconv: the CSV file " + dir.File("no/such/o.csv") +
           " could not be created or written completely: No such file or directory.\n"},
      {"output cannot take the bytes", {input + "??" + dir.File("full.csv")}, 3,
       "could not be created or written completely: No space left on device.\n"},
  };
  // A CSV name that leads to a device refusing every write (a full disk).
  const bool full = testsupport::LinkToFullDevice(dir.File("full.csv"));
  testsupport::WriteFileBytes(dir.File("fake.O30"), "just some text, not a data file");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!full && std::string(c.name) == "output cannot take the bytes") continue;
    auto r = RunProcess(kSizerconv, c.args);
    EXPECT_EQ(r.exitStatus, c.code);
    EXPECT_EQ(r.out, std::to_string(c.code) + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(FileExists(dir.File("o.csv")));
    if (!testsupport::TerminalRunsAvailable()) continue;
    auto t = testsupport::RunProcessOnTerminal(kSizerconv, c.args);
    EXPECT_EQ(t.exitStatus, c.code);
    EXPECT_EQ(t.out, std::to_string(c.code) + "\n");
    EXPECT_NE(t.err.find(c.onTerminal), std::string::npos) << t.err;
    EXPECT_EQ(t.err.rfind("Sizerconv: ", 0), 0u) << t.err;
  }
  // A conversion that succeeds says nothing more on a terminal either.
  if (!testsupport::TerminalRunsAvailable()) return;
  auto done = testsupport::RunProcessOnTerminal(kSizerconv, {input + "??" + dir.File("fine.csv")});
  EXPECT_EQ(done.out, "0\n");
  EXPECT_EQ(done.err, "");
}

TEST(SizerconvProcess, OutputWithoutAnyDotGetsTmp) {
  TempDir dir;
  std::string input = WriteInput(dir);
  ASSERT_EQ(dir.path().find('.'), std::string::npos);
  auto r = RunProcess(kSizerconv, {input + "??" + dir.File("result")});
  EXPECT_EQ(r.out, "0\n");
  EXPECT_TRUE(FileExists(dir.File("result.tmp")));
  EXPECT_TRUE(FileExists(dir.File("result.bin")));

  // A "." in a folder name is enough to leave the name alone.
  std::filesystem::create_directory(dir.File("set.2"));
  r = RunProcess(kSizerconv, {input + "??" + dir.File("set.2/run")});
  EXPECT_EQ(r.out, "0\n");
  EXPECT_TRUE(FileExists(dir.File("set.2/run")));
  EXPECT_TRUE(FileExists(dir.File("set.2/run.bin")));  // beside the CSV, named from its file name
}

TEST(SizerconvProcess, PathFileBesideTheProgram) {
  TempDir dir, data;
  std::string input = WriteInput(data);
  // A copy of the program in another folder reads the path file beside it,
  // not the one of the working folder.
  std::string program = dir.File(testsupport::ProgramFileName("Sizerconv"));
  std::filesystem::copy_file(kSizerconv, program);

  auto r = RunProcess(program, {});
  EXPECT_EQ(r.out, "5\n") << "no FileNames.txt";
  EXPECT_EQ(r.exitStatus, 5);
  EXPECT_EQ(r.err, "");

  struct Case {
    std::string content;
    int code;
    std::string produced;
  } cases[] = {
      {"  " + input + "  \r\n  " + data.File("viafile") + " \r\nignored line\r\n", 0, data.File("viafile.tmp")},
      {input + "\n" + data.File("lf.csv") + "\n", 0, data.File("lf.csv")},
      {input + "\r\n", 5, ""},                       // one line only
      {input + "\t\r\n" + data.File("t.csv"), 5, ""},  // a trailing tab stays
  };
  for (const auto& c : cases) {
    testsupport::WriteFileBytes(dir.File("FileNames.txt"), c.content);
    r = RunProcess(program, {});
    EXPECT_EQ(r.exitStatus, c.code) << c.content;
    EXPECT_EQ(r.out, std::to_string(c.code) + "\n");
    if (!c.produced.empty()) {
      EXPECT_TRUE(FileExists(c.produced)) << c.produced;
    }
  }

  // With any argument at all the path file is not consulted.
  testsupport::WriteFileBytes(dir.File("FileNames.txt"), input + "\r\n" + data.File("never.csv") + "\r\n");
  r = RunProcess(program, {"   "});
  EXPECT_EQ(r.out, "5\n");
  EXPECT_FALSE(FileExists(data.File("never.csv")));
}

TEST(SizerconvProcess, ReaderMessagesGoToStandardErrorOnly) {
  TempDir dir;
  datagen::O30File f;
  f.records.push_back(datagen::SampleO30Record(0, 16));
  f.nextFile = "gone.O30";
  datagen::WriteFile(dir.File("a.O30"), datagen::BuildO30(f));
  auto r = RunProcess(kSizerconv, {dir.File("a.O30") + "??" + dir.File("a.csv")});
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(r.err.rfind("File Missing: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

}  // namespace
