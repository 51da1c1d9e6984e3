// The non-negative Tikhonov solver on small systems whose answers are known.

#include <cmath>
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

// Nothing to solve: no answer, never a crash.
TEST(NonNegativeTikhonov, EmptyOrMismatchedSystems) {
  EXPECT_FALSE(inversion::NonNegativeTikhonov({}, 0, 3, {}).solved);
  EXPECT_FALSE(inversion::NonNegativeTikhonov({1.0, 2.0}, 1, 3, {1.0}).solved);
  EXPECT_FALSE(inversion::NonNegativeTikhonov(std::vector<double>(9, 0.0), 3, 3, {1.0, 2.0, 3.0}).solved);
}

}  // namespace
