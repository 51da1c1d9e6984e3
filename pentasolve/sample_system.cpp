/*
 * Builds reproducible band systems from a seed and turns them into the four host arrays that the
 * solver takes. A generator fills the plain vectors of a BandProblem, and MakeInputs then copies
 * them out, reading the matrix through BandProblem::M. The values in qt carry no row numbers, so
 * the loops here that walk Qt must agree on one order: column by column, rows ascending, rows from
 * N on skipped. N is the unsigned n - 2, so n must be at least 2.
 */
#include "pentasolve/sample_system.h"

#include <cmath>
#include <random>

namespace pentasolve {

// Only the upper triangle is stored, so an index pair below the diagonal is swapped first; that
// also keeps j - i from wrapping.
double BandProblem::M(std::size_t i, std::size_t j) const {
  if (i > j) return M(j, i);
  std::size_t d = j - i;
  if (d > static_cast<std::size_t>(kd)) return 0.0;
  return upper[d * order() + j];
}

std::vector<std::size_t> BandProblem::QtRows() const {
  std::vector<std::size_t> rows;
  const std::size_t bigN = order();
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t r = j >= 2 ? j - 2 : 0; r <= j; ++r) {
      if (r < bigN) rows.push_back(r);
    }
  }
  return rows;
}

namespace {

double Uniform(std::mt19937_64& rng, double lo, double hi) {
  // The top 53 bits of the draw times 2^-53 give a factor in [0, 1).
  return lo + (hi - lo) * (static_cast<double>(rng() >> 11) * 0x1.0p-53);
}

}  // namespace

// Needs kd of at least 1, because the first superdiagonal is written whatever kd is. The spacings
// are drawn before the weights, so reordering the draws changes the system a seed gives.
BandProblem SmoothingSplineProblem(std::size_t n, int kd, std::uint64_t seed, double lambda,
                                   double spacingDecades) {
  BandProblem p;
  p.n = n;
  p.kd = kd;
  const std::size_t bigN = n - 2;
  std::mt19937_64 rng(seed);
  auto uniform = [&](double lo, double hi) { return Uniform(rng, lo, hi); };
  std::vector<double> h(n - 1), weight(n);
  // The exponent is uniform, so each decade of spacing is equally likely.
  for (auto& v : h) v = spacingDecades > 0 ? std::pow(10.0, uniform(-spacingDecades, 0.0)) : uniform(0.5, 1.5);
  for (auto& v : weight) v = uniform(0.5, 2.0);
  p.weights.resize(n);
  for (std::size_t i = 0; i < n; ++i) p.weights[i] = lambda / weight[i];

  // Qt(r, r) = 1/h_r, Qt(r, r+1) = -(1/h_r + 1/h_(r+1)), Qt(r, r+2) = 1/h_(r+1).
  auto qtValue = [&](std::size_t r, std::size_t c) {
    if (c == r) return 1.0 / h[r];
    if (c == r + 1) return -(1.0 / h[r] + 1.0 / h[r + 1]);
    return 1.0 / h[r + 1];
  };
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t r = j >= 2 ? j - 2 : 0; r <= j; ++r) {
      if (r < bigN) p.qt.push_back(qtValue(r, j));
    }
  }

  p.upper.assign(static_cast<std::size_t>(kd + 1) * bigN, 0.0);
  auto at = [&](std::size_t d, std::size_t j) -> double& { return p.upper[d * bigN + j]; };
  for (std::size_t r = 0; r < bigN; ++r) {
    at(0, r) = (h[r] + h[r + 1]) / 3.0;
    if (r + 1 < bigN) at(1, r + 1) = h[r + 1] / 6.0;
  }
  if (kd >= 2) {
    // lambda Qt diag(1/weight) Qt': rows r and s share the columns r+2.. r+2
    // that both touch.
    for (std::size_t r = 0; r < bigN; ++r) {
      for (std::size_t s = r; s < bigN && s <= r + 2; ++s) {
        double sum = 0.0;
        // Row r touches columns r..r+2 and row s touches s..s+2, so with s = r + 1 the sum runs
        // over r+1 and r+2.
        for (std::size_t c = s; c <= r + 2; ++c) sum += qtValue(r, c) * qtValue(s, c) / weight[c];
        // Added, not assigned: diagonals 0 and 1 already hold the spline matrix.
        at(s - r, s) += lambda * sum;
      }
    }
  }
  return p;
}

BandProblem RandomSpdProblem(std::size_t n, int kd, std::uint64_t seed) {
  BandProblem p;
  p.n = n;
  p.kd = kd;
  const std::size_t bigN = n - 2;
  std::mt19937_64 rng(seed);
  p.weights.resize(n);
  for (auto& v : p.weights) v = Uniform(rng, 0.1, 10.0);
  p.qt.resize(n >= 3 ? 3 * n - 6 : 0);
  for (auto& v : p.qt) v = Uniform(rng, 0.1, 1.0) * (rng() % 2 == 0 ? 1.0 : -1.0);
  p.upper.assign(static_cast<std::size_t>(kd + 1) * bigN, 0.0);
  std::vector<double> rowSum(bigN, 0.0);
  for (std::size_t d = 1; d <= static_cast<std::size_t>(kd); ++d) {
    for (std::size_t j = d; j < bigN; ++j) {
      double v = Uniform(rng, -1.0, 1.0);
      p.upper[d * bigN + j] = v;
      // The entry stands in row j and, by symmetry, in row j - d, so both sums grow.
      rowSum[j] += std::fabs(v);
      rowSum[j - d] += std::fabs(v);
    }
  }
  // Exceeding the row's absolute sum by at least 0.1 makes M strictly dominant.
  for (std::size_t j = 0; j < bigN; ++j) p.upper[j] = rowSum[j] + Uniform(rng, 0.1, 1.0);
  return p;
}

BandInputs MakeInputs(const BandProblem& p) {
  BandInputs in;
  const std::size_t n = p.n;
  const std::size_t bigN = p.order();
  const std::size_t kd = static_cast<std::size_t>(p.kd);

  in.w.reset(numeraCreateSparse(n, n, n, hvREAL));
  for (std::size_t i = 0; i < n; ++i) {
    hvGetJc_730(in.w.get())[i + 1] = i + 1;
    hvGetIr_730(in.w.get())[i] = i;
    hvGetPr(in.w.get())[i] = p.weights[i];
  }

  in.qt.reset(numeraCreateSparse(bigN, n, p.qt.size(), hvREAL));
  {
    hvIndex* jc = hvGetJc_730(in.qt.get());
    hvIndex* ir = hvGetIr_730(in.qt.get());
    double* pr = hvGetPr(in.qt.get());
    std::size_t k = 0;
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t r = j >= 2 ? j - 2 : 0; r <= j; ++r) {
        if (r < bigN) {
          ir[k] = r;
          pr[k] = p.qt[k];
          ++k;
        }
      }
      // Running end of column j: n = 5 gives 1, 3, 6, 8, 9.
      jc[j + 1] = k;
    }
  }

  // Symmetric band storage: M(i, j), i <= j, in row kd + i - j of column j.
  in.mSym.reset(numeraCreateFull(kd + 1, bigN, hvREAL));
  // General band storage: M(i, j) in row 2 kd + i - j of column j.
  in.mGen.reset(numeraCreateFull(3 * kd + 1, bigN, hvREAL));
  double* sym = hvGetPr(in.mSym.get());
  double* gen = hvGetPr(in.mGen.get());
  for (std::size_t j = 0; j < bigN; ++j) {
    for (std::size_t i = j >= kd ? j - kd : 0; i < bigN && i <= j + kd; ++i) {
      double v = p.M(i, j);
      if (i <= j) sym[(kd + i - j) + j * (kd + 1)] = v;
      // With kd = 2 the diagonal lands in row 4 of 7, and rows 0 and 1 stay unwritten as fill-in
      // space.
      gen[(2 * kd + i - j) + j * (3 * kd + 1)] = v;
    }
  }
  return in;
}

}  // namespace pentasolve
