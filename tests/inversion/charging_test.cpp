// Bipolar charge fractions: Wiedensohler's approximation at 10 nm and
// 100 nm, where log10(Dp/nm) is 1 and 2 and the exponent is a plain sum of
// the published coefficients (times 1, 2, 4, 8, 16, 32 at 100 nm); Gunn's
// formula for three charges; the classified particle sign.

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "inversion/charging.h"

namespace {

using inversion::ChargeFraction;

std::string FourDigits(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3e", v);
  return buf;
}

struct FractionCase {
  const char* name;
  double diameterNm;
  int charges;
  // 10^(exponent), the exponent summed by hand from the coefficients; for
  // three charges Gunn's formula evaluated on its own at 298.15 K.
  const char* expected;
};

// Test names in listings: the case's name, not its bytes.
void PrintTo(const FractionCase& c, std::ostream* os) { *os << c.name; }

class ChargeFractionTest : public ::testing::TestWithParam<FractionCase> {};

TEST_P(ChargeFractionTest, MatchesToFourDigits) {
  const FractionCase& c = GetParam();
  EXPECT_EQ(FourDigits(ChargeFraction(c.diameterNm, c.charges)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Inversion, ChargeFractionTest,
    ::testing::Values(
        // 10 nm: exponent = a0 + a1 + a2 + a3 + a4 + a5.
        FractionCase{"At10nmMinus2", 10.0, -2, "9.858e-07"},  // 10^-6.0062
        FractionCase{"At10nmMinus1", 10.0, -1, "5.142e-02"},  // 10^-1.2889
        FractionCase{"At10nmNeutral", 10.0, 0, "9.124e-01"},  // 10^-0.0398
        FractionCase{"At10nmPlus1", 10.0, 1, "4.111e-02"},    // 10^-1.3860
        FractionCase{"At10nmPlus2", 10.0, 2, "1.651e-07"},    // 10^-6.7823
        // 100 nm: exponent = a0 + 2 a1 + 4 a2 + 8 a3 + 16 a4 + 32 a5.
        FractionCase{"At100nmMinus2", 100.0, -2, "5.608e-02"},  // 10^-1.2512
        FractionCase{"At100nmMinus1", 100.0, -1, "2.793e-01"},  // 10^-0.5539
        FractionCase{"At100nmNeutral", 100.0, 0, "4.259e-01"},  // 10^-0.3707
        FractionCase{"At100nmPlus1", 100.0, 1, "2.138e-01"},    // 10^-0.6700
        FractionCase{"At100nmPlus2", 100.0, 2, "3.171e-02"},    // 10^-1.4988
        // Gunn: s = 2 pi eps0 Dp k T / e^2 = 0.89213 at 100 nm.
        FractionCase{"At100nmMinus3", 100.0, -3, "4.033e-03"},
        FractionCase{"At100nmPlus3", 100.0, 3, "1.810e-03"},
        FractionCase{"At500nmPlus3", 500.0, 3, "4.434e-02"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where both hold (around 100 nm and above), Gunn's formula and the
// approximation agree within a few per cent, and the fractions of all
// charges add up to about 1: the coefficients sit in the right columns.
TEST(ChargeFraction, GunnAndApproximationAgreeAndFractionsSumToOne) {
  for (double d : {100.0, 300.0}) {
    for (int n : {-2, -1, 1, 2}) {
      const double w = inversion::WiedensohlerFraction(d, n);
      EXPECT_NEAR(inversion::GunnFraction(d, n) / w, 1.0, 0.10) << d << " nm, " << n << " charges";
    }
    double sum = 0.0;
    for (int n = -8; n <= 8; ++n) sum += ChargeFraction(d, n);
    EXPECT_NEAR(sum, 1.0, 0.02) << d << " nm";
  }
  // Negative ions are the more mobile: negative charges are the more likely.
  EXPECT_GT(ChargeFraction(50.0, -1), ChargeFraction(50.0, 1));
  EXPECT_GT(ChargeFraction(200.0, -3), ChargeFraction(200.0, 3));
  EXPECT_TRUE(std::isnan(inversion::WiedensohlerFraction(100.0, 3)));
}

TEST(ChargeFraction, PositiveRodClassifiesNegativeParticles) {
  EXPECT_EQ(inversion::ClassifiedSign(2), inversion::ParticleSign::Negative);
  EXPECT_EQ(inversion::ClassifiedSign(1), inversion::ParticleSign::Positive);
  EXPECT_EQ(inversion::ClassifiedSign(0), inversion::ParticleSign::Positive);
}

}  // namespace
