// The shipped examples, converted as tools/convert-examples.sh converts them:
// every sample and record of each chain reaches its CSV (compared byte for
// byte with the expected output in tests/golden/examples/), and the example
// files stay as they are.

#include <cstdlib>
#include <filesystem>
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
        ExampleCase{"N10", "Mobiconv", "scan.N10", "scan.csv", "scan.tmp", "scan-N10.csv"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
