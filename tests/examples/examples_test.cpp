// The shipped examples, converted as tools/convert-examples.sh converts them:
// every sample and record of each chain reaches its CSV (compared byte for
// byte with the expected output in tests/golden/examples/), and the example
// files stay as they are. The examples are what `datagen examples` writes,
// and their counters report normal scans, but for counter_errors.S80.

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::TempDir;

struct ExampleCase {
  const char* name;     // test name
  const char* program;  // Sizerconv or Mobiconv
  const char* input;    // the file named on the command line
  const char* output;   // the output path given
  const char* written;  // the file the program writes
  const char* golden;   // under tests/golden/examples/
};

class ShippedExample : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(ShippedExample, ConvertsToItsExpectedCsvAndStaysUnchanged) {
  const ExampleCase& c = GetParam();
  const std::string examples = std::string(TEST_SOURCE_DIR) + "/examples";
  TempDir dir;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(examples)) {
    if (!entry.is_regular_file()) continue;
    names.push_back(entry.path().filename().string());
    std::filesystem::copy_file(entry.path(), dir.File(names.back()));
  }
  // A TZ of this process would come first in the child's environment.
  const char* own = std::getenv("TZ");
  const std::string saved = own ? own : "";
  testsupport::SetTimeZone(nullptr);
  auto r = testsupport::RunProcess(testsupport::BuiltProgram(c.program),
                                   {dir.File(c.input) + "??" + dir.File(c.output)}, {"TZ=UTC0"});
  if (own) testsupport::SetTimeZone(saved.c_str());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
  std::string csv = ReadFileBytes(dir.File(c.written));
  for (std::size_t at; (at = csv.find(dir.path())) != std::string::npos;) csv.replace(at, dir.path().size(), "<dir>");
  testsupport::ExpectMatchesGolden(csv, std::string("examples/") + c.golden);
  for (const auto& name : names) {
    EXPECT_EQ(ReadFileBytes(dir.File(name)), ReadFileBytes(examples + "/" + name)) << name << " was changed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ShippedExample,
    ::testing::Values(
        ExampleCase{"OpticalChain", "Sizerconv", "optical_1.O30", "optical.csv", "optical.csv", "optical-O30.csv"},
        ExampleCase{"S80ChainFromItsSecondFile", "Sizerconv", "scan_2.S80", "scan.csv", "scan.csv", "scan-S80.csv"},
        ExampleCase{"S82", "Sizerconv", "scan.S82", "scan.csv", "scan.csv", "scan-S82.csv"},
        ExampleCase{"N10", "Mobiconv", "scan.N10", "scan.csv", "scan.tmp", "scan-N10.csv"},
        ExampleCase{"CounterErrors", "Sizerconv", "counter_errors.S80", "errors.csv", "errors.csv",
                    "counter-errors-S80.csv"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string Examples() { return std::string(TEST_SOURCE_DIR) + "/examples"; }

TEST(ShippedExamples, AreWhatDatagenWrites) {
  TempDir dir;
  auto r = testsupport::RunProcess(testsupport::BuiltProgram("datagen"), {"examples", dir.path()});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  std::set<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    written.insert(name);
    EXPECT_EQ(ReadFileBytes(entry.path().string()), ReadFileBytes(Examples() + "/" + name)) << name;
  }
  for (const auto& entry : std::filesystem::directory_iterator(Examples())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(written.count(entry.path().filename().string()), 1u) << entry.path();
    }
  }
}

// The cells of the "Status Flag" row after its label: each sample's text and
// two empty cells (a text listing several errors takes one more cell per
// further error: its commas are separators).
std::vector<std::string> StatusCells(const std::string& input) {
  TempDir dir;
  for (const auto& entry : std::filesystem::directory_iterator(Examples())) {
    if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), dir.File(entry.path().filename().string()));
  }
  auto r = testsupport::RunProcess(testsupport::BuiltProgram("Sizerconv"), {dir.File(input) + "??" + dir.File("out.csv")});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  std::istringstream csv(ReadFileBytes(dir.File("out.csv")));
  std::string line;
  while (std::getline(csv, line) && line.rfind("Status Flag,", 0) != 0) {
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::vector<std::string> cells;
  std::istringstream row(line.substr(line.find(',') + 1));
  for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
  return cells;
}

TEST(ShippedExamples, CountersReportNormalScansButInTheErrorExample) {
  // The counter 5230's status bits are active-low: a word of 0 would list
  // all ten of its errors for every sample.
  for (const char* input : {"scan_1.S80", "scan.S82"}) {
    std::vector<std::string> cells = StatusCells(input);
    ASSERT_EQ(cells.size() % 3, 1u) << input;  // sample n in cell 3n - 2, the last one alone
    for (std::size_t i = 0; i < cells.size(); ++i) {
      EXPECT_EQ(cells[i], i % 3 == 0 ? "Normal Scan" : "") << input << " cell " << i;
    }
  }
  EXPECT_EQ(StatusCells("counter_errors.S80"),
            (std::vector<std::string>{"Normal Scan", "", "", "Liquid Level Low ", "", "", "Optics Temperature Error",
                                      "Concentration Error ", "", "", "Normal Scan"}));
}

}  // namespace
