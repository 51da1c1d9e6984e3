#pragma once
// Band systems of the smoothing-spline kind as host inputs, for the tests,
// the benchmark and the input generator.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "numera/matrix_market.h"

namespace pentasolve {

// The four inputs in plain form. N = n - 2.
struct BandProblem {
  std::size_t n = 0;
  int kd = 2;
  std::vector<double> weights;  // n diagonal values of W
  std::vector<double> qt;       // the values of Qt in storage order (3n - 6 of them for n >= 3)
  // upper[d * N + j] = M(j - d, j) for d = 0..kd and j >= d (entries with
  // j < d are unused).
  std::vector<double> upper;

  std::size_t order() const { return n - 2; }
  // M(i, j), zero outside the band.
  double M(std::size_t i, std::size_t j) const;
  // Row of Qt of each stored value, in storage order.
  std::vector<std::size_t> QtRows() const;
};

// The system of a cubic smoothing spline through n points with random
// spacing (seeded): Qt the second divided differences, W = lambda / weight,
// and M = R + lambda Qt diag(1 / weight) Qt' (pentadiagonal, kd = 2) or M = R
// (tridiagonal, kd = 1), R the tridiagonal spline matrix. M is symmetric
// positive definite, and for kd = 2 the output is 1 - (the leverage of each
// point).
// With spacingDecades > 0 the spacings spread over that many decades
// (10^-spacingDecades .. 1), which with a large lambda makes M
// ill-conditioned.
BandProblem SmoothingSplineProblem(std::size_t n, int kd, std::uint64_t seed, double lambda = 1.0,
                                   double spacingDecades = 0.0);

// A random symmetric, diagonally dominant (so positive definite) band M with
// random Qt values and weights.
BandProblem RandomSpdProblem(std::size_t n, int kd, std::uint64_t seed);

struct BandInputs {
  numera::ArrayPtr w, qt, mSym, mGen;
};

// The host inputs: W and Qt sparse, M in symmetric band storage (kd + 1
// rows) and in general band storage (3 kd + 1 rows).
BandInputs MakeInputs(const BandProblem& p);

}  // namespace pentasolve
