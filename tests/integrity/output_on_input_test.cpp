// An output path that names a file of the input's chain, by whatever path or
// link, is refused before anything is written: the converters report the
// result code of an output that cannot be written and the line saying why,
// every file stays byte for byte as it was (a ".S80" delay time is not
// written back either), and no file is created.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tools/datagen/byte_builder.h"
#include "tools/datagen/n10_writer.h"
#include "tools/datagen/o30_writer.h"
#include "tools/datagen/smps_writer.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Every file below `folder` (links read through) by its path.
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files[entry.path().string()] = testsupport::ReadFileBytes(entry.path().string());
  }
  return files;
}

// A two-file ".S80" chain of format version 266 whose delay times are stale:
// a conversion would write the recomputed ones back into the files.
void WriteStaleS80Chain(const TempDir& dir) {
  const char* names[] = {"wb_1.S80", "wb_2.S80"};
  for (int i = 0; i < 2; ++i) {
    datagen::SmpsFileContents f;
    if (i == 0) f.nextFile = names[1];
    if (i == 1) f.previousFile = names[0];
    for (int j = 0; j < 2; ++j) {
      f.records.push_back(datagen::SampleSmpsRecord(2 * i + j));
      f.records.back().delayTimeFixed = 0;
      f.records.back().delayTime = 9.5;
    }
    ASSERT_TRUE(datagen::WriteFile(dir.File(names[i]), datagen::BuildSmps(f)));
  }
}

bool Link(const TempDir& dir, bool symbolic, const std::string& target, const std::string& name) {
  std::error_code error;
  if (symbolic) {
    fs::create_symlink(dir.File(target), dir.File(name), error);
  } else {
    fs::create_hard_link(dir.File(target), dir.File(name), error);
  }
  return !error;
}

TEST(OutputOnInput, IsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    const char* program;
    const char* input;
    const char* output;   // as given
    const char* written;  // the path the converter would write (for Mobiconv, with ".tmp")
    const char* named;    // the file of the chain it names
    int code;
    // Makes the output name that file; false where the platform cannot.
    std::function<bool(const TempDir&)> link;
  } cases[] = {
      {"the input itself", "Sizerconv", "scan.S82", "scan.S82", "scan.S82", "scan.S82", 3, nullptr},
      {"another file of the chain, whose delay times are stale", "Sizerconv", "wb_1.S80", "wb_2.S80", "wb_2.S80",
       "wb_2.S80", 3, nullptr},
      {"a path through \"..\"", "Sizerconv", "run_1.O30", "sub/../run_2.O30", "sub/../run_2.O30", "run_2.O30", 3,
       nullptr},
      {"a symbolic link", "Sizerconv", "run_2.O30", "link.csv", "link.csv", "run_1.O30", 3,
       [](const TempDir& d) { return Link(d, true, "run_1.O30", "link.csv"); }},
      {"a hard link", "Sizerconv", "wb_2.S80", "hard.csv", "hard.csv", "wb_1.S80", 3,
       [](const TempDir& d) { return Link(d, false, "wb_1.S80", "hard.csv"); }},
      {"the companion .bin", "Sizerconv", "run_1.O30", "out.csv", "out.bin", "run_2.O30", 4,
       [](const TempDir& d) { return Link(d, false, "run_2.O30", "out.bin"); }},
      {"Mobiconv's .tmp as a hard link", "Mobiconv", "scan_1.N10", "out.csv", "out.tmp", "scan_2.N10", 3,
       [](const TempDir& d) { return Link(d, false, "scan_2.N10", "out.tmp"); }},
      {"Mobiconv's .tmp as a symbolic link", "Mobiconv", "scan_2.txt", "out.csv", "out.tmp", "scan_1.N10", 3,
       [](const TempDir& d) { return Link(d, true, "scan_1.N10", "out.tmp"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    datagen::WriteO30Chain(dir.path(), "run", {2, 2});
    datagen::WriteSmpsChain(dir.path(), "scan", ".S82", 266, {2});
    datagen::WriteN10Chain(dir.path(), "scan", {2, 2});
    WriteStaleS80Chain(dir);
    fs::create_directory(dir.File("sub"));
    if (c.link && !c.link(dir)) {
      std::printf("[  SKIPPED ] %s: the link cannot be made here\n", c.name);
      continue;
    }
    const auto before = Contents(dir.path());
    const std::vector<std::string> args{dir.File(c.input) + "??" + dir.File(c.output)};
    const auto program = testsupport::BuiltProgram(c.program);

    auto r = testsupport::RunProcess(program, args);
    EXPECT_EQ(r.exitStatus, c.code) << r.err;
    EXPECT_EQ(r.out, std::to_string(c.code) + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Contents(dir.path()) == before) << "a file changed or was created";

    if (!testsupport::TerminalRunsAvailable()) continue;
    auto t = testsupport::RunProcessOnTerminal(program, args);
    EXPECT_EQ(t.exitStatus, c.code);
    const std::string why = std::string(c.program) + ": the " + (c.code == 4 ? "companion" : "CSV") + " file " +
                            dir.File(c.written) + " is the data file " + dir.File(c.named) +
                            " of the input's chain; nothing was written";
    EXPECT_NE(t.err.find(why), std::string::npos) << t.err;
    EXPECT_TRUE(Contents(dir.path()) == before);
  }
}

}  // namespace
