// The plug-in called through the host: its results against an independent
// dense computation, and every failure with its identifier, text and place
// in the order of the checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "pentasolve/pentasolve.h"
#include "tests/pentasolve/matrices.h"
#include "tests/support/test_support.h"

namespace {

using namespace pstest;
using pentasolve::BandProblem;
using pentasolve::SmoothingSplineProblem;

// M = [2] (N = 1), Qt = [1 -2 1], W the 3 x 3 identity: the output is
// (1, 4, 1) / 2.
std::vector<ArrayPtr> WorkedExample() {
  // The inputs stand at fixed positions that the tests index directly: 0 is W, 1 is Qt, 2 is M in
  // symmetric band storage, 3 is M in general band storage.
  std::vector<ArrayPtr> in;
  in.push_back(Sparse(3, {{{0, 1.0}}, {{1, 1.0}}, {{2, 1.0}}}));
  in.push_back(Sparse(1, {{{0, 1.0}}, {{0, -2.0}}, {{0, 1.0}}}));
  in.push_back(Full(2, 1, {99.0, 2.0}));  // the first row is not used
  // With KD = 1 the general band storage has 4 rows: one spare row for the fill-in of the LU
  // factorization, one superdiagonal, the diagonal and one subdiagonal. The diagonal is therefore
  // the third value.
  in.push_back(Full(4, 1, {0.0, 0.0, 2.0, 0.0}));
  return in;
}

TEST(Pentasolve, WorkedExample) {
  auto in = WorkedExample();
  Outcome r = Call(PluginEntry(), 1, Raw(in));
  ASSERT_EQ(r.failed, 0) << r.identifier << ": " << r.text;
  ASSERT_NE(r.outputs[0], nullptr);
  EXPECT_EQ(hvGetM(r.outputs[0].get()), 3u);
  EXPECT_EQ(hvGetN(r.outputs[0].get()), 1u);
  EXPECT_FALSE(hvIsSparse(r.outputs[0].get()));
  EXPECT_EQ(hvGetPi(r.outputs[0].get()), nullptr);
  std::vector<double> out = r.Column();
  // By hand: each element is w q M^-1 q, so 1 * 1 / 2 = 0.5 at the ends and (-2) * (-2) / 2 = 2 in
  // the middle.
  EXPECT_LT(RelativeDifference(out, {0.5, 2.0, 0.5}), 1e-15);
}

TEST(Pentasolve, AgreesWithADenseSolve) {
  // The first two cases are the smallest with a complete band, N = KD + 1: n = 4 gives N = 2 and n
  // = 5 gives N = 3. The next two have an odd and an even N, 201 and 200, and the last two move
  // lambda far up and down.
  struct Case {
    std::size_t n;
    int kd;
    double lambda;
  } cases[] = {{4, 1, 1.0}, {5, 2, 1.0}, {203, 1, 1.0}, {202, 2, 1.0}, {150, 2, 1e4}, {150, 2, 1e-4}};
  for (const auto& c : cases) {
    BandProblem p = SmoothingSplineProblem(c.n, c.kd, 1000 + c.n, c.lambda);
    auto in = InputsOf(p);
    Outcome r = Call(PluginEntry(), 1, Raw(in));
    ASSERT_EQ(r.failed, 0) << r.identifier;
    EXPECT_LT(RelativeDifference(r.Column(), DenseReference(p)), 1e-10) << "n " << c.n << " kd " << c.kd;
    if (c.kd == 2) {
      // 1 - leverage of a smoothing spline lies in (0, 1).
      for (double v : r.Column()) {
        EXPECT_GT(v, 0.0);
        EXPECT_LT(v, 1.0);
      }
    }
  }
}

// Compares the route taken after a failed Cholesky factorization with the dense reference, for
// both band widths.
TEST(Pentasolve, IndefiniteMatrixTakesTheLuRoute) {
  for (int kd : {1, 2}) {
    BandProblem p = SmoothingSplineProblem(120, kd, 7 + kd, 1.0);
    // Shift the spectrum so that M has negative eigenvalues: Cholesky fails.
    double shift = 0.0;
    // The first N values of p.upper are the diagonal. Subtracting their mean makes the trace 0,
    // and a nonzero symmetric matrix with trace 0 has eigenvalues of both signs.
    for (std::size_t j = 0; j < p.order(); ++j) shift += p.upper[j];
    shift /= static_cast<double>(p.order());
    for (std::size_t j = 0; j < p.order(); ++j) p.upper[j] -= shift;
    // The inputs are made after the shift, so both storages of M describe the shifted matrix.
    auto in = InputsOf(p);
    Outcome r = Call(PluginEntry(), 1, Raw(in));
    ASSERT_EQ(r.failed, 0) << r.identifier;
    std::vector<double> expected = DenseReference(p);
    // Guards the test itself: with nonnegative weights, a positive definite M cannot give a
    // negative element. One negative value proves that the shifted M is not positive definite.
    bool negative = false;
    for (double v : expected) negative |= v < 0;
    EXPECT_TRUE(negative) << "the shifted M should be indefinite";
    double scale = 0.0;
    for (double v : expected) scale = std::max(scale, std::fabs(v));
    // An indefinite M can give elements near zero by cancellation, where a purely relative error
    // means little. Below 1e-6 * scale the floor takes over, and the limit becomes an absolute
    // 1e-15 * scale.
    EXPECT_LT(RelativeDifference(r.Column(), expected, 1e-6 * scale), 1e-9) << "kd " << kd;
  }
}

TEST(Pentasolve, ZeroOutputsRequestedStillFillsSlotZero) {
  auto in = WorkedExample();
  Outcome none = Call(PluginEntry(), 0, Raw(in));
  ASSERT_EQ(none.failed, 0);
  ASSERT_EQ(none.outputs.size(), 1u);
  ASSERT_NE(none.outputs[0], nullptr);
  // Both calls do the same arithmetic on the same inputs, so exact equality is expected.
  EXPECT_EQ(none.Column(), Call(PluginEntry(), 1, Raw(in)).Column());
}

TEST(Pentasolve, ExplicitZeroWeightZeroesItsElementOnly) {
  BandProblem p = SmoothingSplineProblem(30, 2, 5);
  auto in = InputsOf(p);
  std::vector<double> full = Call(PluginEntry(), 1, Raw(in)).Column();
  // Only W changes between the two calls. A weight scales its own element of the result and does
  // not enter M, so the other elements must come out identical, not just close.
  p.weights[4] = 0.0;
  auto zeroed = InputsOf(p);
  ASSERT_EQ(hvGetNzmax_730(zeroed[0].get()), 30u);  // still stored
  std::vector<double> out = Call(PluginEntry(), 1, Raw(zeroed)).Column();
  ASSERT_EQ(out.size(), full.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i == 4) {
      EXPECT_EQ(out[i], 0.0);
    } else {
      EXPECT_EQ(out[i], full[i]) << i;
    }
  }
}

// LAPACK's factorizations overwrite the matrix they are given, so the plug-in has to work on
// copies of both band storages. The loop covers the Cholesky route and the LU route.
TEST(Pentasolve, InputsAreLeftUnchanged) {
  for (bool indefinite : {false, true}) {
    BandProblem p = SmoothingSplineProblem(40, 2, 3);
    // A negative diagonal element rules out a positive definite M, which forces the LU route.
    if (indefinite) p.upper[10] = -50.0;
    auto in = InputsOf(p);
    std::vector<ArrayPtr> before;
    // These must be deep copies: a second pointer to the same matrix would change along with it
    // and the comparison would prove nothing.
    for (const auto& a : in) before.push_back(Copy(a.get()));
    ASSERT_EQ(Call(PluginEntry(), 1, Raw(in)).failed, 0);
    for (std::size_t k = 0; k < in.size(); ++k) EXPECT_TRUE(SameMatrix(in[k].get(), before[k].get())) << k;
  }
}

TEST(Pentasolve, ComplexGeneralBandStorageUsesItsRealValues) {
  BandProblem p = SmoothingSplineProblem(25, 2, 9);
  p.upper[7] = -40.0;  // indefinite: the general band storage is used
  auto in = InputsOf(p);
  std::vector<double> real = Call(PluginEntry(), 1, Raw(in)).Column();
  // The imaginary part is all ones, so any use of it would show in the result. The symmetric band
  // storage is treated differently: there a complex matrix is refused with mNotReal.
  in[3] = WithImaginaryPart(in[3].get());
  Outcome r = Call(PluginEntry(), 1, Raw(in));
  ASSERT_EQ(r.failed, 0) << r.identifier;
  EXPECT_EQ(r.Column(), real);
}

TEST(Pentasolve, WiderGeneralBandStorageUsesItsLeadingColumns) {
  BandProblem p = SmoothingSplineProblem(25, 1, 2);
  // Makes M indefinite, so that the widened general band storage is actually read.
  p.upper[3] = -30.0;
  auto in = InputsOf(p);
  std::vector<double> expected = Call(PluginEntry(), 1, Raw(in)).Column();
  const hvArray* gen = in[3].get();
  std::vector<double> values(hvGetPr(gen), hvGetPr(gen) + hvGetM(gen) * hvGetN(gen));
  // Storage is by column, so values appended at the end form two extra columns after the N = 23
  // that belong to M. The 123.0 would disturb the result if it were read.
  values.resize(values.size() + 2 * hvGetM(gen), 123.0);
  in[3] = Full(hvGetM(gen), hvGetN(gen) + 2, values);
  EXPECT_EQ(Call(PluginEntry(), 1, Raw(in)).Column(), expected);
}

// ---- failures --------------------------------------------------------------

struct Expected {
  // Both strings are compared in full, so a change of wording in the plug-in has to be repeated
  // here, and in the driver's tests where they quote the same message.
  const char* identifier;
  const char* text;
};
const Expected kNumArgs{"tessel:pentasolve:numArgIncorrect", "Expect 1 output argument and 4 input arguments"};
const Expected kMNotReal{"tessel:pentasolve:mNotReal", "M must be real"};
const Expected kWTooLarge{"tessel:pentasolve:wTooLarge", "W is too large"};
const Expected kQtTooLarge{"tessel:pentasolve:QtTooLarge", "Qt is too large"};
const Expected kMTooLarge{"tessel:pentasolve:mTooLarge", "Qt M is too large"};
const Expected kMNotFull{"tessel:pentasolve:mNotFull", "M must be a full matrix in band storage"};
const Expected kNarrow{"tessel:pentasolve:mGeneralBandTooNarrow",
                       "M in general band storage must have as many columns as M in symmetric band storage"};
const Expected kBandWidth{"tessel:pentasolve:mNotTriOrPentDiag", "M must be tridiagonal or pentadiagonal"};
const Expected kDpbtrf{"tessel:pentasolve:illegalDpbtrfValue", "An input to dpbtrf had an illegal value"};
const Expected kQtKind{"tessel:pentasolve:QtMustBeReadSparseUpper",
                       "Qt must be real, sparse, upper tridiagonal matrix"};
const Expected kRows{"tessel:pentasolve:incorrectNumRows",
                     "Sparse upper tridiagonal Qt must have as many rows as symmetric pentadiagonal M"};
const Expected kCols{"tessel:pentasolve:incorrectNumCols",
                     "Sparse upper tridiagonal Qt should have two more columns than rows"};
const Expected kQt{"tessel:pentasolve:incorrectUpperTriDiagQt", "Sparse upper tridiagonal Qt is incorrect"};
const Expected kW{"tessel:pentasolve:invalidWeightMatrix",
                  "Weight matrix W must be sparse and diagonal and have size equal to number of columns of "
                  "upper tridiagonal Qt"};
const Expected kWCount{"tessel:pentasolve:matrixMustHaveNonzero", "Weight matrix W must have n nonzeros"};
const Expected kWDiag{"tessel:pentasolve:weightMatrixMustBeSparseAndDiagonal",
                      "Weight matrix W must be sparse and diagonal"};
const Expected kDpbtrs{"tessel:pentasolve:illegalDpbtrsValue", "An input to dpbtrs had an illegal value"};

// One call to be made to fail. Tests start from a valid set of inputs and spoil one thing, or two
// where the order of the checks matters.
struct Scenario {
  int nOutputs = 1;
  std::vector<ArrayPtr> in;
  bool fifth = false;  // pass a fifth input
};

// Used with 0 as the other dimension, so the matrix has an excessive size but no elements to
// store.
constexpr std::size_t kBig = std::size_t{1} << 31;  // 2^31, one above the limit

// W with entry i moved to row `row`.
ArrayPtr WeightWithEntryInRow(std::size_t n, std::size_t i, std::size_t row) {
  // Every column keeps exactly one entry, so W still has the right shape and n entries, and only
  // the check for the diagonal can object. With i = 6 and row = 2, column 6 holds its entry in row
  // 2.
  Columns c(n);
  for (std::size_t k = 0; k < n; ++k) c[k] = {{k == i ? row : k, 1.0}};
  return Sparse(n, c);
}

// The plug-in as loaded, and the reference route (column solves) linked in:
// both must fail alike.
std::vector<std::pair<const char*, hpxFunctionPointer>> Entries() {
  return {{"plug-in", PluginEntry()}, {"column solves", pentasolve::SolveByColumnSolves}};
}

// Runs the scenario through both entries and expects the same error from each, no output matrix,
// and as many live blocks as before. The last point catches an error path that leaves without
// releasing its working storage.
void CheckFailure(const Scenario& s, const Expected& e, const std::string& label) {
  for (const auto& [name, entry] : Entries()) {
    const std::size_t before = numeraLiveBlocks();
    std::vector<const hvArray*> raw = Raw(s.in);
    // The first input is passed a second time. The count is wrong whatever the fifth input is, and
    // the list stays a borrowed one.
    if (s.fifth) raw.push_back(s.in[0].get());
    Outcome r = Call(entry, s.nOutputs, raw);
    const std::string where = label + " (" + name + ")";
    EXPECT_EQ(r.failed, 1) << where;
    EXPECT_EQ(r.identifier, e.identifier) << where;
    EXPECT_EQ(r.text, e.text) << where;
    for (const auto& out : r.outputs) EXPECT_EQ(out, nullptr) << where;
    EXPECT_EQ(numeraLiveBlocks(), before) << where << ": working storage left behind";
  }
}

// The mutation works on a fresh, valid set of inputs, so the expected error comes from that change
// alone.
struct FailureCase {
  const char* label;
  std::function<void(Scenario&)> mutate;
  const Expected* expected;
};

TEST(Pentasolve, EveryFailureHasItsIdentifierAndText) {
  // With KD = 2 the valid inputs are W 10 x 10, Qt 8 x 10, M 3 x 8 in symmetric band storage and M
  // 7 x 8 in general band storage. The row and column numbers in the cases refer to these shapes.
  const std::size_t n = 10;  // N = 8
  // The size cases show where the plug-in takes its dimensions from: n is the column count of Qt
  // and N that of the symmetric band storage. The case with KD rows is caught because an upper
  // band with KD = 2 needs 3 rows.
  const FailureCase cases[] = {
      {"two outputs", [](Scenario& s) { s.nOutputs = 2; }, &kNumArgs},
      {"three inputs", [](Scenario& s) { s.in.pop_back(); }, &kNumArgs},
      {"five inputs", [](Scenario& s) { s.fifth = true; }, &kNumArgs},
      {"complex symmetric band", [](Scenario& s) { s.in[2] = WithImaginaryPart(s.in[2].get()); }, &kMNotReal},
      {"n too large", [](Scenario& s) { s.in[1] = Full(0, kBig); }, &kWTooLarge},
      {"N too large", [](Scenario& s) { s.in[2] = Full(0, kBig); }, &kQtTooLarge},
      {"symmetric band rows too many", [](Scenario& s) { s.in[2] = Full(kBig, 0); }, &kMTooLarge},
      {"general band rows too many", [](Scenario& s) { s.in[3] = Full(kBig, 0); }, &kMTooLarge},
      {"sparse symmetric band", [](Scenario& s) { s.in[2] = AsSparse(s.in[2].get()); }, &kMNotFull},
      {"sparse general band", [](Scenario& s) { s.in[3] = AsSparse(s.in[3].get()); }, &kMNotFull},
      {"general band narrower than N", [](Scenario& s) { s.in[3] = Full(7, 7); }, &kNarrow},
      {"general band with 5 rows", [](Scenario& s) { s.in[3] = Full(5, 8); }, &kBandWidth},
      {"general band with 10 rows", [](Scenario& s) { s.in[3] = Full(10, 8); }, &kBandWidth},
      {"symmetric band with KD rows", [](Scenario& s) { s.in[2] = Full(2, 8, std::vector<double>(16, 1.0)); },
       &kDpbtrf},
      {"full Qt", [](Scenario& s) { s.in[1] = AsFull(s.in[1].get()); }, &kQtKind},
      {"complex Qt", [](Scenario& s) { s.in[1] = WithImaginaryPart(s.in[1].get()); }, &kQtKind},
      {"Qt with a row too many", [](Scenario& s) { s.in[1] = Sparse(9, ColumnsOf(s.in[1].get())); }, &kRows},
      {"Qt with a column too many",
       [](Scenario& s) {
         // The eleventh column is empty, so the entries are all in place and just the rule of N +
         // 2 = 10 columns is broken.
         Columns c = ColumnsOf(s.in[1].get());
         c.push_back({});
         s.in[1] = Sparse(8, c);
       },
       &kCols},
      {"Qt column starts not at 0", [](Scenario& s) { hvGetJc_730(s.in[1].get())[0] = 1; }, &kQt},
      {"Qt column with a fourth entry",
       [](Scenario& s) {
         // Column 5 properly has rows 3, 4 and 5; row 7 is a fourth entry inside the matrix but
         // outside the pattern.
         Columns c = ColumnsOf(s.in[1].get());
         c[5].push_back({7, 1.0});
         s.in[1] = Sparse(8, c);
       },
       &kQt},
      {"Qt entry in the wrong row",
       [](Scenario& s) {
         Columns c = ColumnsOf(s.in[1].get());
         c[6][1].first = 7;  // rows 4, 7, 6 instead of 4, 5, 6
         s.in[1] = Sparse(8, c);
       },
       &kQt},
      {"Qt last column empty",
       [](Scenario& s) {
         // The last column has a single entry, in row 7, because rows 8 and 9 would lie below the
         // matrix. Clearing it tests the short end of the pattern.
         Columns c = ColumnsOf(s.in[1].get());
         c[9].clear();
         s.in[1] = Sparse(8, c);
       },
       &kQt},
      {"complex W", [](Scenario& s) { s.in[0] = WithImaginaryPart(s.in[0].get()); }, &kW},
      {"full W", [](Scenario& s) { s.in[0] = AsFull(s.in[0].get()); }, &kW},
      {"W one row too many", [n](Scenario& s) { s.in[0] = Sparse(n + 1, ColumnsOf(s.in[0].get())); }, &kW},
      {"W one column short",
       [](Scenario& s) {
         Columns c = ColumnsOf(s.in[0].get());
         c.pop_back();
         s.in[0] = Sparse(10, c);
       },
       &kW},
      {"W capacity below n",
       [](Scenario& s) {
         // Sparse sizes the storage by the entry count, so nine entries mean a capacity of 9, less
         // than n. That is reported as a wrong shape of W, before its entries are counted.
         Columns c = ColumnsOf(s.in[0].get());
         c[9].clear();
         s.in[0] = Sparse(10, c);  // capacity 9
       },
       &kW},
      {"W with an extra entry",
       [](Scenario& s) {
         // Eleven entries pass the capacity check and fail the count, which must be exactly n.
         Columns c = ColumnsOf(s.in[0].get());
         c[3].push_back({5, 1.0});
         s.in[0] = Sparse(10, c);
       },
       &kWCount},
      {"W entry off the diagonal", [n](Scenario& s) { s.in[0] = WeightWithEntryInRow(n, 6, 2); }, &kWDiag},
      {"W column 3 empty, column 4 with two entries",
       [](Scenario& s) {
         // The total is still 10 and the rows in storage order are still 0 to 9, so neither the
         // count nor the row indices reveal the fault. Only the column starts show that row 3 sits
         // in column 4.
         Columns c = ColumnsOf(s.in[0].get());
         c[3].clear();
         c[4] = {{3, 1.0}, {4, 1.0}};
         s.in[0] = Sparse(10, c);
       },
       &kWDiag},
  };
  for (const auto& c : cases) {
    Scenario s;
    s.in = InputsOf(SmoothingSplineProblem(n, 2, 11));
    c.mutate(s);
    CheckFailure(s, *c.expected, c.label);
  }
}

TEST(Pentasolve, TwoPointsFailOnTheirFirstColumn) {
  // n = 2, N = 0: a 0-row Qt cannot hold the entry its column 0 needs.
  Scenario s;
  // The shapes all agree: Qt is 0 x 2, which is two more columns than rows, the band storages have
  // the 3 and 7 rows of KD = 2, and W is 2 x 2 with two entries. The failure therefore comes from
  // walking the columns.
  s.in.push_back(Sparse(2, {{{0, 1.0}}, {{1, 1.0}}}));
  s.in.push_back(Sparse(0, {{}, {}}));
  s.in.push_back(Full(3, 0));
  s.in.push_back(Full(7, 0));
  CheckFailure(s, kQt, "n = 2");
}

TEST(Pentasolve, SolveWithNoRowsIsRefusedBeforeLapackSeesIt) {
  // A Qt whose column starts claim an entry that a 0-row matrix cannot
  // have: the walk reaches the solve with N = 0, which LAPACK would reject
  // (and the reference library would end the process over).
  Scenario s;
  s.in.push_back(Sparse(2, {{{0, 1.0}}, {{1, 1.0}}}));
  ArrayPtr qt(numeraCreateSparse(0, 2, 1, hvREAL));
  // Column 0 now claims the one slot that was allocated, so reading its row index stays inside the
  // storage.
  hvGetJc_730(qt.get())[1] = 1;
  s.in.push_back(std::move(qt));
  s.in.push_back(Full(3, 0));
  s.in.push_back(Full(7, 0));
  CheckFailure(s, kDpbtrs, "N = 0");
}

TEST(Pentasolve, ChecksRunInTheirOrder) {
  const std::size_t n = 10;
  // Each block starts from new valid inputs, because the scenarios change them in place.
  auto base = [] {
    Scenario s;
    s.in = InputsOf(SmoothingSplineProblem(10, 2, 4));
    return s;
  };
  {
    // A bad band width is found before a bad W.
    Scenario s = base();
    s.in[3] = Full(5, 8);
    s.in[0] = AsFull(s.in[0].get());
    CheckFailure(s, kBandWidth, "band width before W");
  }
  {
    // The factorization's checks come before W's.
    Scenario s = base();
    // Two rows are too few for KD = 2, so the Cholesky factorization rejects its input. The full W
    // must not be noticed before that.
    s.in[2] = Full(2, 8, std::vector<double>(16, 1.0));
    s.in[0] = AsFull(s.in[0].get());
    CheckFailure(s, kDpbtrf, "dpbtrf before W");
  }
  {
    // The kind of Qt is checked before W, W's shape before the walk.
    Scenario s = base();
    s.in[1] = AsFull(s.in[1].get());
    s.in[0] = AsFull(s.in[0].get());
    CheckFailure(s, kQtKind, "Qt kind before W");
    s = base();
    Columns c = ColumnsOf(s.in[1].get());
    // Column 2 gets the rows 1, 1, 2 in place of 0, 1, 2. The walk would refuse that, but it
    // starts only after the shape of W has been checked.
    c[2][0].first = 1;
    s.in[1] = Sparse(8, c);
    s.in[0] = AsFull(s.in[0].get());
    CheckFailure(s, kW, "W shape before the walk");
  }
  {
    // In the walk, column by column: Qt before W within a column.
    auto qtBadAt = [&](Scenario& s, std::size_t column) {
      // Moves the last entry of a column to row 0 and keeps the number of entries. Column 3 gets
      // rows 1, 2, 0 instead of 1, 2, 3, which only the walk can notice.
      Columns c = ColumnsOf(s.in[1].get());
      c[column].back().first = 0;
      s.in[1] = Sparse(8, c);
    };
    Scenario s = base();
    qtBadAt(s, 3);
    s.in[0] = WeightWithEntryInRow(n, 5, 0);
    CheckFailure(s, kQt, "Qt column 3 before W column 5");
    // The bad column of Qt now comes after the bad column of W. If the walk checked all of Qt
    // first, this would report Qt instead.
    s = base();
    qtBadAt(s, 7);
    s.in[0] = WeightWithEntryInRow(n, 5, 0);
    CheckFailure(s, kWDiag, "W column 5 before Qt column 7");
    s = base();
    qtBadAt(s, 5);
    s.in[0] = WeightWithEntryInRow(n, 5, 0);
    CheckFailure(s, kQt, "Qt before W in the same column");
    // The same walk on the LU route.
    BandProblem indefinite = SmoothingSplineProblem(10, 2, 4);
    indefinite.upper[3] = -20.0;
    // All four inputs are replaced, so nothing of the previous scenario remains in s.
    s.in = InputsOf(indefinite);
    qtBadAt(s, 7);
    s.in[0] = WeightWithEntryInRow(n, 5, 0);
    CheckFailure(s, kWDiag, "LU route: W column 5 before Qt column 7");
  }
  {
    // The argument count comes first of all.
    Scenario s = base();
    s.nOutputs = 3;
    // A complex symmetric band storage alone would give mNotReal; here the wrong output count has
    // to win.
    s.in[2] = WithImaginaryPart(s.in[2].get());
    CheckFailure(s, kNumArgs, "argument count first");
    // Sizes in their order: n, then N, then the band rows.
    s = base();
    s.in[1] = Full(0, kBig);
    // This matrix has too many rows, which by itself gives mTooLarge, and no columns, so N = 0
    // raises no size error of its own.
    s.in[2] = Full(kBig, 0);
    CheckFailure(s, kWTooLarge, "n before the band rows");
  }
}

TEST(Pentasolve, RandomlyShapedInputsEndInAResultOrAnError) {
  // Sound host matrices of every shape near the expected ones: the plug-in
  // reads nothing outside them (the sanitizer build checks), and every call
  // ends in a result or one of its errors, with nothing left behind.
  std::uint64_t state = 99;
  auto next = [&](std::size_t bound) {
    // A linear congruential generator modulo 2^64. The fixed start value makes a failing round
    // repeatable, and the upper bits are used because the low bits of such a generator have short
    // periods. The bound must not be 0.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state >> 33) % bound;
  };
  // With nearPattern a column gets the rows j - 2 to j of a proper Qt; then one time in eight its
  // last entry is dropped, and one time in eight an entry in the last row is added. Otherwise it
  // gets up to two entries in random rows.
  auto randomSparse = [&](std::size_t rows, std::size_t columns, bool nearPattern) {
    Columns c(columns);
    for (std::size_t j = 0; j < columns; ++j) {
      if (nearPattern) {
        for (std::size_t r = j >= 2 ? j - 2 : 0; r <= j && r < rows; ++r) c[j].push_back({r, 1.0 + r});
        if (next(8) == 0 && !c[j].empty()) c[j].pop_back();
        if (next(8) == 0 && rows > 0) c[j].push_back({rows - 1, 2.0});
      } else if (rows > 0) {
        for (std::size_t k = next(3); k > 0; --k) c[j].push_back({next(rows), 1.0});
      }
      // Sorting keeps the rows of each column in ascending order, though a row can still occur
      // twice.
      std::sort(c[j].begin(), c[j].end());
    }
    // One time in three a capacity is requested that may exceed the entry count. A smaller request
    // has no effect, since Sparse takes the larger of the two.
    return Sparse(rows, c, false, next(3) == 0 ? next(3 * columns + 2) : 0);
  };
  for (int round = 0; round < 400; ++round) {
    const std::size_t n = 2 + next(9);
    // Normally N = n - 2. About one round in six uses n - 3 where n allows it, which breaks the
    // relation between Qt and M. N can be 0, for n = 2 or n = 3.
    const std::size_t bigN = n >= 2 + 1 && next(6) == 0 ? n - 3 : n - 2;
    std::vector<ArrayPtr> in;
    if (next(4) == 0) {
      in.push_back(randomSparse(n, n, false));
    } else {
      Columns c(n);
      for (std::size_t i = 0; i < n; ++i) c[i] = {{next(10) == 0 ? next(n) : i, 0.5 + next(3)}};
      in.push_back(Sparse(n, c));
    }
    in.push_back(randomSparse(next(5) == 0 ? next(n + 1) : bigN, next(6) == 0 ? n + 1 : n, next(3) != 0));
    // The general band storage gets a valid row count, 4 or 7, in at least two rounds of three on
    // average, so that many calls pass the band width check. The symmetric one gets 1 to 4 rows,
    // which may not suit that width.
    const std::size_t rows3 = 1 + next(4), rows4 = next(3) == 0 ? next(9) : (next(2) == 0 ? 4 : 7);
    const std::size_t cols4 = next(5) == 0 ? next(bigN + 2) : bigN;
    std::vector<double> band(rows3 * bigN), gen(rows4 * cols4);
    // Whole numbers from -1 to 5 include zeros and negative values, so M is often not positive
    // definite and the LU route is tried as well.
    for (double& v : band) v = static_cast<double>(next(7)) - 1.0;
    for (double& v : gen) v = static_cast<double>(next(7)) - 1.0;
    in.push_back(Full(rows3, bigN, band));
    in.push_back(Full(rows4, cols4, gen));
    for (const auto& [name, entry] : Entries()) {
      // The count is compared while r still owns the output, so it must stand for working storage
      // and not for returned matrices.
      const std::size_t before = numeraLiveBlocks();
      Outcome r = Call(entry, 1, Raw(in));
      if (r.failed != 0) {
        EXPECT_EQ(r.identifier.rfind("tessel:pentasolve:", 0), 0u) << name << " " << r.identifier;
      } else {
        ASSERT_NE(r.outputs[0], nullptr);
        EXPECT_EQ(hvGetM(r.outputs[0].get()), n);
      }
      EXPECT_EQ(numeraLiveBlocks(), before);
    }
  }
}

TEST(Pentasolve, ExportsOnlyItsEntry) {
  // A shared library of Linux; the export table of a Windows DLL is read by
  // tools/check-windows-binaries.sh.
  if (!std::string(PENTASOLVE_PLUGIN_PATH).ends_with(".so")) GTEST_SKIP() << "not an ELF shared library";
  // Without the tool the test is skipped instead of failing, as it says nothing about the plug-in
  // then.
  if (!testsupport::FileExists("/usr/bin/nm")) GTEST_SKIP() << "no nm";
  auto r = testsupport::RunProcess("/usr/bin/nm", {"-D", "--defined-only", PENTASOLVE_PLUGIN_PATH});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < r.out.size()) {
    // The output is split by hand; a last line without a newline ends at the end of the text.
    std::size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(start, end - start);
    start = end + 1;
    std::size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    // A line has the form address, type letter, name. T, D, B and W stand for code, initialized
    // data, zeroed data and weak symbols, and the name is what follows the last blank.
    if (line.find(" T ") != std::string::npos || line.find(" D ") != std::string::npos ||
        line.find(" B ") != std::string::npos || line.find(" W ") != std::string::npos) {
      names.push_back(line.substr(space + 1));
    }
  }
  // The list must match exactly: a missing entry fails, and so does a helper or library symbol
  // that has become visible by accident.
  EXPECT_EQ(names, std::vector<std::string>{"hpxFunction"}) << r.out;
}

}  // namespace
