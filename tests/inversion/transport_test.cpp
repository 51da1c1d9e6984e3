// The transport functions of the inversion against their defining
// properties: the diffusing transfer function keeps the triangle's area
// and becomes the triangle without diffusion, the two series of the tube
// penetration meet, and diffusion coefficients have their tabulated size.

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "inversion/transport.h"

namespace {

using namespace inversion;

// Simpson's rule of f over [a, b].
template <class F>
double Integrate(F f, double a, double b, int intervals = 20000) {
  const double h = (b - a) / intervals;
  double sum = f(a) + f(b);
  for (int i = 1; i < intervals; ++i) sum += f(a + i * h) * (i % 2 == 1 ? 4.0 : 2.0);
  return sum * h / 3.0;
}

struct Width {
  double beta, sigma;
};

// The transfer function moves particles across Z/Z* but loses none: its
// integral over Z/Z* is the triangle's, beta, at any width.
TEST(DiffusingTransfer, KeepsTheTrianglesArea) {
  for (const Width w : {Width{0.1, 0.001}, Width{0.1, 0.02}, Width{0.1, 0.1}, Width{0.05, 0.03}, Width{0.2, 0.05}}) {
    const double reach = w.beta + 10.0 * w.sigma;
    const double area = Integrate([&](double z) { return DiffusingTransfer(z, w.beta, w.sigma); }, 1.0 - reach, 1.0 + reach);
    EXPECT_NEAR(area, w.beta, 1e-6 * w.beta) << "beta " << w.beta << ", sigma " << w.sigma;
    EXPECT_LT(DiffusingTransfer(1.0, w.beta, w.sigma), 1.0);
  }
}

// Without diffusion it is the triangle, everywhere and in its integral
// over ln Z; the distance shrinks with sigma, the largest the rounding of
// the peak, sqrt(2 / pi) sigma / beta.
TEST(DiffusingTransfer, BecomesTheTriangleAsDiffusionVanishes) {
  const double beta = 0.1;
  double lastGap = 1.0;
  for (const double sigma : {1e-2, 1e-3, 1e-4, 1e-5}) {
    double gap = 0.0;
    for (double z = 0.85; z <= 1.15; z += 1e-4) {
      gap = std::max(gap, std::fabs(DiffusingTransfer(z, beta, sigma) - TriangleTransfer(z, beta)));
    }
    EXPECT_NEAR(gap, std::sqrt(2.0 / std::numbers::pi) * sigma / beta, 1e-6 * sigma / beta) << "sigma " << sigma;
    EXPECT_LT(gap, lastGap);
    lastGap = gap;
    EXPECT_NEAR(DiffusingLogIntegral(beta, sigma), TriangleLogIntegral(beta), 2.0 * sigma * sigma / beta + 1e-9);
  }
  EXPECT_EQ(DiffusingTransfer(1.05, beta, 0.0), TriangleTransfer(1.05, beta));
  // The closed form of the triangle's log integral.
  EXPECT_NEAR(TriangleLogIntegral(beta), Integrate([&](double z) { return TriangleTransfer(z, beta) / z; }, 0.9, 1.1),
              1e-6);
}

// Gormley and Kennedy's two series agree where they switch, and the
// penetration falls from 1 with the deposition parameter.
TEST(TubePenetration, SeriesMeetAndFall) {
  EXPECT_NEAR(GormleyKennedy(0.02 * (1.0 - 1e-12)), GormleyKennedy(0.02), 0.003);
  EXPECT_EQ(GormleyKennedy(0.0), 1.0);
  double last = 1.0;
  for (double mu = 1e-5; mu < 2.0; mu *= 1.3) {
    const double p = GormleyKennedy(mu);
    EXPECT_LT(p, last) << mu;
    EXPECT_GT(p, 0.0);
    last = p;
  }
  EXPECT_EQ(TubePenetration(5e-8, 0.0, 5e-6), 1.0);
  // mu = pi D L / Q.
  EXPECT_EQ(TubePenetration(5e-8, 2.0, 5e-6), GormleyKennedy(std::numbers::pi * 5e-8 * 2.0 / 5e-6));
}

// Diffusion coefficients of particles in air at 293 K, 1 atm, as
// tabulated in the textbooks (m^2/s), and the width they give a DMA.
TEST(Diffusion, TabulatedValuesAndTheirWidth) {
  struct Row {
    double nm, d;
  };
  for (const Row r : {Row{10.0, 5.24e-8}, Row{100.0, 6.82e-10}, Row{1000.0, 2.74e-11}}) {
    EXPECT_NEAR(DiffusionCoefficient(r.nm, 293.15, 1.81e-5, 6.64e-8) / r.d, 1.0, 0.03) << r.nm << " nm";
  }
  // Narrow at 100 nm, as wide as the triangle below 10 nm, in a long DMA at 3 and 0.3 l/min.
  const auto sigma = [](double nm) {
    return TransferSigma(DiffusionCoefficient(nm, 296.15, 1.83245e-5, 6.73e-8), 0.00937, 0.01961, 0.44369, 5e-5, 5e-6);
  };
  EXPECT_LT(sigma(100.0), 0.02);
  EXPECT_GT(sigma(8.0), 0.1);
  EXPECT_NEAR(sigma(10.0) / sigma(100.0), std::sqrt(5.24e-8 / 6.82e-10), 0.5);
}

}  // namespace
