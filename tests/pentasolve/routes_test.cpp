// The linear-time route (the diagonal blocks of M^-1 in factored form, from
// the band Cholesky factor) against the reference route (one banded solve
// per column).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "pentasolve/pentasolve.h"
#include "tests/pentasolve/matrices.h"

namespace {

using namespace pstest;
using pentasolve::BandProblem;

std::vector<double> Output(hpxFunctionPointer entry, const BandProblem& p) {
  auto in = InputsOf(p);
  Outcome r = Call(entry, 1, Raw(in));
  EXPECT_EQ(r.failed, 0) << r.identifier << ": " << r.text;
  return r.Column();
}

// The routes through the host, as the plug-in runs them.
void Fast(int nOut, hvArray* out[], int nIn, const hvArray* in[]) { pentasolve::Solve(nOut, out, nIn, in); }
void Reference(int nOut, hvArray* out[], int nIn, const hvArray* in[]) {
  pentasolve::SolveByColumnSolves(nOut, out, nIn, in);
}

TEST(PentasolveRoutes, SelectedInverseAgreesWithColumnSolves) {
  struct Case {
    const char* kind;
    std::size_t n;
    int kd;
  } cases[] = {
      {"random", 3, 1},    {"random", 3, 2},     {"random", 4, 1},    {"random", 4, 2},   {"random", 5, 2},
      {"random", 6, 2},    {"random", 7, 1},     {"random", 57, 1},   {"random", 64, 2},  {"random", 1000, 2},
      {"spline", 300, 1},  {"spline", 300, 2},   {"stiff", 400, 2},   {"stiff", 401, 1},  {"stiff", 3000, 2},
      {"random", 10000, 1}, {"spline", 10000, 2},
  };
  for (const auto& c : cases) {
    BandProblem p;
    const std::uint64_t seed = 17 * c.n + static_cast<std::uint64_t>(c.kd);
    if (std::string(c.kind) == "random") {
      p = pentasolve::RandomSpdProblem(c.n, c.kd, seed);
    } else if (std::string(c.kind) == "spline") {
      p = pentasolve::SmoothingSplineProblem(c.n, c.kd, seed);
    } else {
      // Spacings over four decades and heavy smoothing: M is far from
      // well conditioned.
      p = pentasolve::SmoothingSplineProblem(c.n, c.kd, seed, 1e6, 4.0);
    }
    std::vector<double> fast = Output(Fast, p);
    std::vector<double> reference = Output(Reference, p);
    EXPECT_LT(RelativeDifference(fast, reference), 1e-10) << c.kind << " n " << c.n << " kd " << c.kd;
  }
}

TEST(PentasolveRoutes, NoLessAccurateThanColumnSolvesOnIllConditionedSystems) {
  // Against an extended-precision dense solve, both routes carry the error of
  // the shared Cholesky factor (up to about 1e-5 here); the linear route adds
  // nothing to it. Forming q' M^-1 q from entries of M^-1 instead loses a
  // further factor of 10 to 30 on these systems.
  for (double lambda : {1e2, 1e4, 1e6}) {
    BandProblem p = pentasolve::SmoothingSplineProblem(400, 2, 6802, lambda, 4.0);
    std::vector<double> dense = DenseReference(p);
    const double fast = RelativeDifference(Output(Fast, p), dense);
    const double reference = RelativeDifference(Output(Reference, p), dense);
    EXPECT_LT(fast, 1.5 * reference + 1e-14) << "lambda " << lambda;
  }
}

TEST(PentasolveRoutes, AgreeForMScaledNearTheEndsOfTheDoubleRange) {
  // The linear route keeps squares of the inverse blocks, whose size is that
  // of the entries of M^-1: with M scaled to the ends of the double range
  // (and Qt scaled back so that the output stays a normal number), no square
  // and no intermediate product may leave the range.
  struct Case {
    double mScale, qtScale;
  } cases[] = {{1e-150, 1.0}, {1e150, 1.0}, {1e-300, 1e-10}, {1e-307, 1e-10}, {1e300, 1e10}, {1e306, 1e10}};
  for (const auto& c : cases) {
    for (int kd : {1, 2}) {
      BandProblem p = pentasolve::SmoothingSplineProblem(200, kd, 31 + kd, 10.0);
      for (double& v : p.upper) v *= c.mScale;
      for (double& v : p.qt) v *= c.qtScale;
      std::vector<double> fast = Output(Fast, p);
      std::vector<double> reference = Output(Reference, p);
      ASSERT_EQ(fast.size(), reference.size());
      EXPECT_TRUE(std::isnormal(reference[100])) << c.mScale << " " << reference[100];
      EXPECT_LT(RelativeDifference(fast, reference), 1e-10) << "scale " << c.mScale << " kd " << kd;
    }
  }
}

TEST(PentasolveRoutes, FailuresAreReportedInColumnOrder) {
  // The linear routes check Qt and W while they run from the last column to
  // the first; they must report what a walk in column order meets first.
  const std::size_t n = 40, bigN = n - 2;
  struct Case {
    const char* label;
    std::vector<std::size_t> badQtColumns;
    std::vector<std::size_t> badWColumns;
    std::size_t qtCapacity;  // 0: as many as stored
    const char* identifier;
  } cases[] = {
      {"Qt columns 30 and 12", {30, 12}, {}, 0, "tessel:pentasolve:incorrectUpperTriDiagQt"},
      {"W column 25 before Qt column 31", {31}, {25}, 0, "tessel:pentasolve:weightMatrixMustBeSparseAndDiagonal"},
      {"Qt before W in column 20", {20}, {20}, 0, "tessel:pentasolve:incorrectUpperTriDiagQt"},
      {"Qt column 1 before W column 0", {1}, {0, 1}, 0, "tessel:pentasolve:weightMatrixMustBeSparseAndDiagonal"},
      {"Qt last column", {n - 1}, {}, 0, "tessel:pentasolve:incorrectUpperTriDiagQt"},
      {"W last column", {}, {n - 1, n - 2}, 0, "tessel:pentasolve:weightMatrixMustBeSparseAndDiagonal"},
      // The stored entries end inside column 21 though the column starts
      // claim all of them.
      {"Qt capacity ends in column 21", {}, {30}, 60, "tessel:pentasolve:incorrectUpperTriDiagQt"},
  };
  for (const auto& c : cases) {
    for (bool indefinite : {false, true}) {
      BandProblem p = pentasolve::SmoothingSplineProblem(n, 2, 77);
      if (indefinite) p.upper[11] = -30.0;  // the LU route
      auto in = InputsOf(p);
      Columns qt = ColumnsOf(in[1].get());
      for (std::size_t j : c.badQtColumns) qt[j].back().first = (qt[j].back().first + 1) % bigN;
      Columns w = ColumnsOf(in[0].get());
      for (std::size_t j : c.badWColumns) w[j][0].first = (j + 3) % n;
      in[0] = Sparse(n, w);
      in[1] = Sparse(bigN, qt);
      if (c.qtCapacity != 0) {
        ArrayPtr shortQt(numeraCreateSparse(bigN, n, c.qtCapacity, hvREAL));
        std::copy(hvGetJc_730(in[1].get()), hvGetJc_730(in[1].get()) + n + 1, hvGetJc_730(shortQt.get()));
        std::copy(hvGetIr_730(in[1].get()), hvGetIr_730(in[1].get()) + c.qtCapacity, hvGetIr_730(shortQt.get()));
        std::copy(hvGetPr(in[1].get()), hvGetPr(in[1].get()) + c.qtCapacity, hvGetPr(shortQt.get()));
        in[1] = std::move(shortQt);
      }
      for (hpxFunctionPointer entry : {Fast, Reference}) {
        const std::size_t before = numeraLiveBlocks();
        Outcome r = Call(entry, 1, Raw(in));
        EXPECT_EQ(r.failed, 1) << c.label;
        EXPECT_EQ(r.identifier, c.identifier) << c.label << (entry == Fast ? " (linear)" : " (column solves)")
                                              << (indefinite ? " LU" : " Cholesky");
        EXPECT_EQ(numeraLiveBlocks(), before) << c.label;
      }
    }
  }
}

TEST(PentasolveRoutes, LuRouteNoLessAccurateThanColumnSolvesOnIllConditionedSystems) {
  // Stiff splines with the diagonal lowered by a small share of its mean:
  // indefinite, and so ill-conditioned that the column solves are 1e-11 to
  // 2e-7 from an extended-precision dense solve (and the two routes up to
  // 1e-9 apart). The linear route must stay as close to it.
  struct Case {
    std::size_t n;
    int kd;
    double shift;
  } cases[] = {{300, 2, 1e-4}, {300, 2, 1e-5}, {300, 2, 1e-6}, {300, 2, 1e-7},
               {400, 2, 1e-5}, {400, 2, 1e-6}, {400, 2, 1e-7}, {300, 1, 1e-6}};
  for (const auto& c : cases) {
    BandProblem p = pentasolve::SmoothingSplineProblem(c.n, c.kd, 5 * c.n + 2, 1e6, 4.0);
    double mean = 0.0;
    for (std::size_t j = 0; j < p.order(); ++j) mean += p.upper[j];
    mean /= static_cast<double>(p.order());
    for (std::size_t j = 0; j < p.order(); ++j) p.upper[j] -= c.shift * mean;
    std::vector<double> dense = DenseReference(p);
    const double fast = RelativeDifference(Output(Fast, p), dense);
    const double reference = RelativeDifference(Output(Reference, p), dense);
    EXPECT_LT(fast, 2.0 * reference + 1e-14) << "n " << c.n << " kd " << c.kd << " shift " << c.shift;
  }
}

TEST(PentasolveRoutes, WorkedExampleOnBothRoutes) {
  std::vector<ArrayPtr> in;
  in.push_back(Sparse(3, {{{0, 1.0}}, {{1, 1.0}}, {{2, 1.0}}}));
  in.push_back(Sparse(1, {{{0, 1.0}}, {{0, -2.0}}, {{0, 1.0}}}));
  in.push_back(Full(2, 1, {0.0, 2.0}));
  in.push_back(Full(4, 1, {0.0, 0.0, 2.0, 0.0}));
  for (hpxFunctionPointer entry : {Fast, Reference}) {
    Outcome r = Call(entry, 1, Raw(in));
    ASSERT_EQ(r.failed, 0);
    EXPECT_LT(RelativeDifference(r.Column(), {0.5, 2.0, 0.5}), 1e-15);
  }
}

TEST(PentasolveRoutes, LuRouteAgreesWithColumnSolves) {
  // M symmetric but not positive definite: the spline's M with its
  // diagonal lowered by a share of its mean (a share of 1 makes most pivots
  // interchange rows), or with one entry made negative. Stiff splines with
  // small shares give ill-conditioned M: both routes are up to 1e-9 from the
  // exact result here, and the most ill-conditioned ones are compared with
  // it below.
  struct Case {
    const char* kind;
    std::size_t n;
    int kd;
    double shift;  // share of the mean diagonal taken off every diagonal entry
  } cases[] = {
      {"spline", 5, 1, 1.0},     {"spline", 6, 2, 1.0},    {"spline", 9, 2, 1.0},    {"spline", 80, 2, -1.0},
      {"spline", 120, 1, 1.0},   {"spline", 120, 2, 1.0},  {"spline", 3000, 2, 0.5}, {"spline", 3001, 1, 0.9},
      {"stiff", 400, 2, 1e-3},   {"stiff", 400, 2, 0.2},   {"stiff", 401, 1, 0.3},   {"stiff", 300, 2, 1e-6},
      {"stiff", 400, 2, 1e-5},   {"stiff", 400, 2, 1e-7},  {"stiff", 700, 1, 1e-6},
      {"random", 1000, 2, 1.0},  {"random", 1000, 1, 0.7}, {"spline", 6000, 2, 1.0},
  };
  for (const auto& c : cases) {
    const std::uint64_t seed = 5 * c.n + static_cast<std::uint64_t>(c.kd);
    BandProblem p = std::string(c.kind) == "stiff"    ? pentasolve::SmoothingSplineProblem(c.n, c.kd, seed, 1e6, 4.0)
                    : std::string(c.kind) == "random" ? pentasolve::RandomSpdProblem(c.n, c.kd, seed)
                                                      : pentasolve::SmoothingSplineProblem(c.n, c.kd, seed);
    const std::size_t bigN = p.order();
    if (c.shift < 0) {
      p.upper[bigN / 4] = -5.0;
    } else {
      double mean = 0.0;
      for (std::size_t j = 0; j < bigN; ++j) mean += p.upper[j];
      mean /= static_cast<double>(bigN);
      for (std::size_t j = 0; j < bigN; ++j) p.upper[j] -= c.shift * mean;
    }
    std::vector<double> fast = Output(Fast, p);
    std::vector<double> reference = Output(Reference, p);
    EXPECT_LT(RelativeDifference(fast, reference), 1e-10) << c.kind << " n " << c.n << " kd " << c.kd << " shift "
                                                         << c.shift;
  }
}

}  // namespace
