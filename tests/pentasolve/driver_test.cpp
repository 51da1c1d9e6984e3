// The command-line host end to end: build/bin/numera loading the plug-in
// from build/lib, with Matrix Market files in and out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pentasolve/matrices.h"
#include "tests/support/test_support.h"

namespace {

using namespace pstest;
using testsupport::RunProcess;

const std::string kProgram = NUMERA_PROGRAM_PATH;
const std::string kPlugin = PENTASOLVE_PLUGIN_PATH;
const std::string kExamples = PENTASOLVE_EXAMPLES_DIR;

// Builds the command line in the order the program takes it: plug-in, number of outputs, then W,
// Qt, M in symmetric band storage and M in general band storage. The output count is text, so a
// test can also pass a count that the plug-in refuses, such as "2".
std::vector<std::string> ExampleArgs(const std::string& name, const std::string& nOutputs = "1") {
  const std::string d = kExamples + "/" + name + "/";
  return {kPlugin, nOutputs, d + "w.mtx", d + "qt.mtx", d + "m_symband.mtx", d + "m_genband.mtx"};
}

// Reads a printed or stored result back through the host's own parser and checks that it is a
// full, real matrix with one column. A text that does not parse records a failure and gives an
// empty vector, so the caller's comparison can go on without touching a null matrix.
std::vector<double> ParseColumn(const std::string& text) {
  std::string error;
  ArrayPtr a = numera::ParseMatrixMarket(text, &error);
  EXPECT_TRUE(a) << error << "\n" << text;
  if (!a) return {};
  EXPECT_FALSE(hvIsSparse(a.get()));
  EXPECT_EQ(hvGetPi(a.get()), nullptr);
  EXPECT_EQ(hvGetN(a.get()), 1u);
  return {hvGetPr(a.get()), hvGetPr(a.get()) + hvGetM(a.get())};
}

TEST(NumeraDriver, ExamplesGiveTheirExpectedOutput) {
  for (const char* name : {"three_points", "spline10"}) {
    auto r = RunProcess(kProgram, ExampleArgs(name));
    EXPECT_EQ(r.exitStatus, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err, "");
    // With start position 0, rfind can match only at the beginning, so the banner has to be the
    // very first bytes of the output.
    EXPECT_EQ(r.out.rfind("%%MatrixMarket matrix array real general\n", 0), 0u) << r.out;
    std::vector<double> expected = ParseColumn(testsupport::ReadFileBytes(kExamples + "/" + name + "/expected.mtx"));
    EXPECT_LT(RelativeDifference(ParseColumn(r.out), expected), 1e-13) << name;
  }
  // These numbers are written out here, so the check does not depend on what expected.mtx holds.
  auto r = RunProcess(kProgram, ExampleArgs("three_points"));
  EXPECT_LT(RelativeDifference(ParseColumn(r.out), {0.5, 2.0, 0.5}), 1e-15);
}

TEST(NumeraDriver, OutputHasFullPrecisionAndMatchesADirectCall) {
  // What the driver prints is exactly what the plug-in computed.
  const std::string d = kExamples + "/spline10/";
  // The files are read in call order, because Raw passes the positions on unchanged and the
  // plug-in tells its inputs apart by position.
  std::vector<ArrayPtr> in;
  for (const char* f : {"w.mtx", "qt.mtx", "m_symband.mtx", "m_genband.mtx"}) {
    std::string error;
    in.push_back(numera::ReadMatrixMarketFile(d + f, &error));
    ASSERT_TRUE(in.back()) << error;
  }
  Outcome direct = Call(PluginEntry(), 1, Raw(in));
  ASSERT_EQ(direct.failed, 0);
  auto r = RunProcess(kProgram, ExampleArgs("spline10"));
  // Exact equality instead of a tolerance: it holds only if enough digits are printed to give back
  // the same double, for which 17 significant digits suffice.
  EXPECT_EQ(ParseColumn(r.out), direct.Column());
}

TEST(NumeraDriver, ZeroOutputsStillPrintsSlotZero) {
  auto one = RunProcess(kProgram, ExampleArgs("three_points", "1"));
  auto none = RunProcess(kProgram, ExampleArgs("three_points", "0"));
  EXPECT_EQ(none.exitStatus, 0) << none.err;
  EXPECT_EQ(none.out, one.out);
}

TEST(NumeraDriver, ExplicitZeroWeightIsAStoredEntry) {
  testsupport::TempDir dir;
  // The entries come out of column order (1, 3, 2) and the last one has the value 0. If reading
  // dropped it, W would hold two entries for three columns and the plug-in would refuse it instead
  // of returning a zero.
  testsupport::WriteFileBytes(dir.File("w.mtx"),
                              "%%MatrixMarket matrix coordinate real general\n3 3 3\n1 1 1\n3 3 1\n2 2 0\n");
  const std::string d = kExamples + "/three_points/";
  auto r = RunProcess(kProgram, {kPlugin, "1", dir.File("w.mtx"), d + "qt.mtx", d + "m_symband.mtx",
                                 d + "m_genband.mtx"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  std::vector<double> out = ParseColumn(r.out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], 0.0);
  // A neighbour keeps its usual 0.5, so the zero weight does not spread beyond its own element.
  EXPECT_NEAR(out[0], 0.5, 1e-15);
}

TEST(NumeraDriver, PlugInErrorsGoToStandardErrorWithStatusOne) {
  testsupport::TempDir dir;
  const std::string d = kExamples + "/three_points/";
  // Five rows fit neither band width: general band storage has 3 KD + 1 rows, which is 4 for KD =
  // 1 and 7 for KD = 2.
  testsupport::WriteFileBytes(dir.File("gen5.mtx"), "%%MatrixMarket matrix array real general\n5 1\n0\n0\n2\n0\n0\n");
  testsupport::WriteFileBytes(dir.File("sym1.mtx"), "%%MatrixMarket matrix array real general\n1 1\n2\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {ExampleArgs("three_points", "2"),
       "tessel:pentasolve:numArgIncorrect: Expect 1 output argument and 4 input arguments\n"},
      {{kPlugin, "1", d + "w.mtx", d + "qt.mtx", d + "m_symband.mtx"},
       "tessel:pentasolve:numArgIncorrect: Expect 1 output argument and 4 input arguments\n"},
      {{kPlugin, "1", d + "w.mtx", d + "qt.mtx", d + "m_symband.mtx", dir.File("gen5.mtx")},
       "tessel:pentasolve:mNotTriOrPentDiag: M must be tridiagonal or pentadiagonal\n"},
      // One row where KD = 1 needs two: LAPACK would stop the process.
      {{kPlugin, "1", d + "w.mtx", d + "qt.mtx", dir.File("sym1.mtx"), d + "m_genband.mtx"},
       "tessel:pentasolve:illegalDpbtrfValue: An input to dpbtrf had an illegal value\n"},
      // W given as Qt: wrong shape.
      {{kPlugin, "1", d + "qt.mtx", d + "qt.mtx", d + "m_symband.mtx", d + "m_genband.mtx"},
       "tessel:pentasolve:invalidWeightMatrix: Weight matrix W must be sparse and diagonal and have size equal "
       "to number of columns of upper tridiagonal Qt\n"},
  };
  for (const auto& c : cases) {
    auto r = RunProcess(kProgram, c.args);
    EXPECT_EQ(r.exitStatus, 1) << c.err;
    // The whole text is compared: identifier, colon, blank, message and newline, with nothing
    // before or after. Standard output must stay empty, so a failed call cannot be mistaken for a
    // short result.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// These calls fail before the plug-in computes anything. Status 2 sets them apart from status 1,
// which stands for an error that the plug-in itself reported.
TEST(NumeraDriver, UsageAndFileErrorsExitWithTwo) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir.File("bad.mtx"), "%%MatrixMarket matrix array real general\n2 1\n1\nx\n");
  testsupport::WriteFileBytes(dir.File("junk.so"), "not a library");
  const std::string d = kExamples + "/three_points/";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "usage: numera PLUGIN NOUT INPUT1"},
      {{kPlugin, "1"}, "no input given"},
      {{kPlugin, "one", d + "w.mtx"}, "NOUT must be a whole number"},
      {{kPlugin, "-1", d + "w.mtx"}, "NOUT must be a whole number"},
      {{kPlugin, "", d + "w.mtx"}, "NOUT must be a whole number"},
      {{kPlugin, "4097", d + "w.mtx"}, "NOUT must be a whole number from 0 to 4096"},
      {{kPlugin, "1", d + "w.mtx", dir.File("missing.mtx")}, "missing.mtx: cannot open"},
      {{kPlugin, "1", d + "w.mtx", dir.File("bad.mtx")}, "bad.mtx: line 4: \"x\" is not a number"},
      {{kPlugin, "1", dir.path()}, "cannot open"},
      {{dir.File("junk.so"), "1", d + "w.mtx"}, "cannot load the plug-in"},
      {{dir.File("none.so"), "1", d + "w.mtx"}, "cannot load the plug-in"},
  };
  for (const auto& c : cases) {
    auto r = RunProcess(kProgram, c.args);
    EXPECT_EQ(r.exitStatus, 2) << c.message;
    // A search and not an equality, because messages can contain paths that change with the
    // temporary directory.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(NumeraDriver, HelpPrintsTheUsageOnStandardOutput) {
  for (const char* flag : {"--help", "-h"}) {
    auto r = RunProcess(kProgram, {flag});
    EXPECT_EQ(r.exitStatus, 0) << flag;
    EXPECT_EQ(r.out.rfind("usage: numera PLUGIN NOUT INPUT1 [INPUT2 ...]\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
