// The non-negative Tikhonov solver on small systems whose answers are known.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inversion/tikhonov.h"

namespace {

// A blurring kernel: each row a narrow bell over the columns.
std::vector<double> Blur(std::size_t n) {
  std::vector<double> b(n * n);
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c) {
      const double u = (static_cast<double>(r) - static_cast<double>(c)) / 1.5;
      b[r * n + c] = std::exp(-0.5 * u * u);
    }
  }
  return b;
}

std::vector<double> Times(const std::vector<double>& b, const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::vector<double> d(b.size() / n, 0.0);
  for (std::size_t r = 0; r < d.size(); ++r) {
    for (std::size_t c = 0; c < n; ++c) d[r] += b[r * n + c] * x[c];
  }
  return d;
}

// Exact data of a smooth non-negative x: x comes back, with little
// regularisation, and nothing below 0.
TEST(NonNegativeTikhonov, RecoversSmoothDataAndStaysNonNegative) {
  constexpr std::size_t n = 30;
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = 1000.0 * std::exp(-0.5 * std::pow((i - 12.0) / 4.0, 2));
  const auto b = Blur(n);
  const inversion::TikhonovSolution s = inversion::NonNegativeTikhonov(b, n, n, Times(b, x));
  ASSERT_TRUE(s.solved);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_GE(s.x[i], 0.0);
    EXPECT_NEAR(s.x[i], x[i], 0.02 * 1000.0) << i;
    EXPECT_GE(s.variance[i], 0.0);
  }
  // Data that asks for negative values get 0 there instead.
  std::vector<double> d = Times(b, x);
  for (std::size_t i = 22; i < n; ++i) d[i] = -50.0;
  const inversion::TikhonovSolution t = inversion::NonNegativeTikhonov(b, n, n, d);
  ASSERT_TRUE(t.solved);
  for (double v : t.x) EXPECT_GE(v, 0.0);
  EXPECT_EQ(t.x[n - 1], 0.0);
  EXPECT_EQ(t.variance[n - 1], 0.0);
}

// Solves the dense n x n system a y = v (Gaussian elimination, partial pivoting).
std::vector<double> Solve(std::vector<double> a, std::vector<double> v) {
  const std::size_t n = v.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t pivot = k;
    for (std::size_t i = k + 1; i < n; ++i) {
      if (std::fabs(a[i * n + k]) > std::fabs(a[pivot * n + k])) pivot = i;
    }
    for (std::size_t j = 0; j < n; ++j) std::swap(a[k * n + j], a[pivot * n + j]);
    std::swap(v[k], v[pivot]);
    for (std::size_t i = k + 1; i < n; ++i) {
      const double f = a[i * n + k] / a[k * n + k];
      for (std::size_t j = k; j < n; ++j) a[i * n + j] -= f * a[k * n + j];
      v[i] -= f * v[k];
    }
  }
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = i + 1; j < n; ++j) v[i] -= a[i * n + j] * v[j];
    v[i] /= a[i * n + i];
  }
  return v;
}

// The system's normal matrix B'B + l2 L'L (L: second differences) and B'd.
struct Normal {
  std::vector<double> q, btb, c;
};
Normal NormalOf(const std::vector<double>& b, std::size_t rows, std::size_t n, const std::vector<double>& d,
                double l2) {
  Normal out{std::vector<double>(n * n, 0.0), std::vector<double>(n * n, 0.0), std::vector<double>(n, 0.0)};
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t i = 0; i < n; ++i) {
      out.c[i] += b[r * n + i] * d[r];
      for (std::size_t k = 0; k < n; ++k) out.btb[i * n + k] += b[r * n + i] * b[r * n + k];
    }
  }
  out.q = out.btb;
  for (std::size_t r = 0; r + 2 < n; ++r) {
    const double w[3] = {1.0, -2.0, 1.0};
    for (int a = 0; a < 3; ++a) {
      for (int k = 0; k < 3; ++k) out.q[(r + a) * n + r + k] += l2 * w[a] * w[k];
    }
  }
  return out;
}

// GCV of the unconstrained solution, straight from its definition.
double GcvByDefinition(const std::vector<double>& b, std::size_t rows, std::size_t n, const std::vector<double>& d,
                       double l2) {
  const Normal sys = NormalOf(b, rows, n, d, l2);
  const std::vector<double> x = Solve(sys.q, sys.c);
  double residual = 0.0;
  for (std::size_t r = 0; r < rows; ++r) {
    double e = -d[r];
    for (std::size_t i = 0; i < n; ++i) e += b[r * n + i] * x[i];
    residual += e * e;
  }
  // trace(B S^-1 B') = trace(S^-1 B'B), column by column.
  double trace = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    std::vector<double> column(n);
    for (std::size_t i = 0; i < n; ++i) column[i] = sys.btb[i * n + k];
    trace += Solve(sys.q, column)[k];
  }
  const double free = static_cast<double>(rows) - trace;
  return static_cast<double>(rows) * residual / (free * free);
}

// Wiggles of a fixed seed, standing in for counting noise.
double Wiggle(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<double>(state >> 8) / static_cast<double>(1u << 24) - 0.5;
}

// For systems of several shapes and data, the answer is the constrained
// optimum at the lambda returned (the optimality conditions, checked on the
// normal equations built here), and where GCV has a minimum inside the range
// searched, that lambda is at it (no lower value a quarter decade either side).
TEST(NonNegativeTikhonov, AnswerIsTheOptimumAtTheGcvMinimum) {
  struct Case {
    std::string name;
    std::size_t rows, n;
    double width;    // of the blur, in columns
    double noise;    // relative to the largest datum
    bool negatives;  // data far below 0 over a stretch: many values held at 0
    bool gcvInside;  // GCV has its minimum inside the range
  };
  const Case cases[] = {
      {"square, noisy", 32, 32, 1.5, 0.02, false, false},
      {"more rows, noisy", 48, 24, 2.0, 0.03, false, true},
      {"more rows, negative stretch", 40, 20, 1.5, 0.02, true, true},
      {"wide blur, noisy", 36, 18, 4.0, 0.01, false, true},
      {"square, negative stretch", 16, 16, 1.0, 0.05, true, false},
      {"two columns", 6, 2, 1.0, 0.05, false, false},
      {"three columns", 9, 3, 1.0, 0.05, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> b(c.rows * c.n);
    for (std::size_t r = 0; r < c.rows; ++r) {
      const double at = static_cast<double>(r) * static_cast<double>(c.n - 1) / static_cast<double>(c.rows - 1);
      for (std::size_t k = 0; k < c.n; ++k) {
        const double u = (at - static_cast<double>(k)) / c.width;
        b[r * c.n + k] = std::exp(-0.5 * u * u);
      }
    }
    std::vector<double> x(c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
      const double u = (static_cast<double>(i) - 0.35 * static_cast<double>(c.n)) / (0.15 * static_cast<double>(c.n));
      x[i] = 800.0 * std::exp(-0.5 * u * u) + 200.0 * std::exp(-0.5 * (u - 3.0) * (u - 3.0));
    }
    std::vector<double> d = Times(b, x);
    std::uint32_t state = 12345;
    for (double& v : d) v += 1000.0 * c.noise * Wiggle(state);
    if (c.negatives) {
      for (std::size_t r = c.rows * 3 / 4; r < c.rows; ++r) d[r] = -100.0;
    }
    const inversion::TikhonovSolution s = inversion::NonNegativeTikhonov(b, c.rows, c.n, d);
    ASSERT_TRUE(s.solved);
    const double l2 = s.lambda * s.lambda;
    const Normal sys = NormalOf(b, c.rows, c.n, d, l2);
    const double scale = 1e-9 * (1.0 + *std::max_element(sys.c.begin(), sys.c.end()));
    std::size_t held = 0;
    for (std::size_t i = 0; i < c.n; ++i) {
      double gradient = sys.c[i];
      for (std::size_t k = 0; k < c.n; ++k) gradient -= sys.q[i * c.n + k] * s.x[k];
      ASSERT_GE(s.x[i], 0.0) << i;
      if (s.x[i] > 0.0) {
        EXPECT_NEAR(gradient, 0.0, scale) << i;
      } else {
        EXPECT_LE(gradient, scale) << i;
        ++held;
      }
    }
    if (c.negatives) {
      EXPECT_GT(held, 0u);
    }
    if (c.gcvInside) {
      const double here = GcvByDefinition(b, c.rows, c.n, d, l2);
      for (double step : {-0.25, 0.25}) {
        EXPECT_LE(here, GcvByDefinition(b, c.rows, c.n, d, l2 * std::pow(10.0, step)) * (1.0 + 1e-9)) << step;
      }
    }
  }
}

// Nothing to solve: no answer, never a crash.
TEST(NonNegativeTikhonov, EmptyOrMismatchedSystems) {
  EXPECT_FALSE(inversion::NonNegativeTikhonov({}, 0, 3, {}).solved);
  EXPECT_FALSE(inversion::NonNegativeTikhonov({1.0, 2.0}, 1, 3, {1.0}).solved);
  EXPECT_FALSE(inversion::NonNegativeTikhonov(std::vector<double>(9, 0.0), 3, 3, {1.0, 2.0, 3.0}).solved);
}

}  // namespace
