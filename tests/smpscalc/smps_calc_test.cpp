/*
 * Runs the mobility sizer formulas on fixed inputs and compares the results with rounded reference
 * values, exact bit patterns and limits at degenerate input. In the scan tests, flows and column
 * geometry give a transit time tf. That tf, with delay, up-scan time and size limits, gives the
 * mobility at a tick, and an iterative solver turns the mobility back into a diameter. Two further
 * comparisons demand equal bits: smpsCalc against both call forms of smpsCalc2, and the batch
 * solver against one call per value. The gas fields of smpsCalc start at zero, so they must be set
 * before any formula that uses the gas.
 */
#include "smpscalc/smps_calc.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <ios>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr double kMeanFreePath = 6.73e-8;  // m, air at reference conditions
constexpr double kViscosity = 1.83245e-5;  // Pa s
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A typical long-column DMA scan: 0.3 L/min aerosol, 3 L/min sheath.
constexpr double kSheathFlow = 5e-5;
// Flows are in m^3/s: 5e-6 * 60000 = 0.3 L/min. The sheath flow is ten times that.
constexpr double kAerosolFlow = 5e-6;
constexpr double kInnerRadius = 0.00937;
constexpr double kOuterRadius = 0.01961;
constexpr double kLength = 0.44369;
constexpr double kDelay = 2.93;
constexpr std::uint16_t kUpTime = 120;
// Size limits in nm. The scan reaches the lower one at delay + tf = 10.45 s and the upper one at
// delay + up-scan time = 122.93 s.
constexpr double kLower = 10.0;
constexpr double kUpper = 500.0;

// A default smpsCalc has zero viscosity and zero mean free path, which would make mobilities
// infinite, so both fields are filled here.
smpsCalc AirCalc() {
  smpsCalc calc;
  calc.meanFreePath = kMeanFreePath;
  calc.viscosity = kViscosity;
  return calc;
}

// tf for the constants above, 7.5208 s. It equals the volume between the cylinders, pi * 0.44369 *
// (0.01961^2 - 0.00937^2) = 4.136e-4 m^3, divided by the total flow of 5.5e-5 m^3/s.
double ScanTf(const smpsCalc& c) {
  return c.TransitTime(kSheathFlow, kAerosolFlow, kInnerRadius, kOuterRadius, kLength);
}

// The diameter the export assigns to the tick at time t of the typical scan.
double ScanDiameter(const smpsCalc& c, double t) {
  const double tf = ScanTf(c);
  // kUpper serves twice: as the upper scan limit and as the diameter the iteration starts from.
  // The final 1.0 is the number of charges. At t = 10.45 s the mobility is that of 10 nm and the
  // solver returns 10.00005.
  return c.DiameterFromMobility(c.ScanMobility(t, kDelay, kUpTime, tf, kLower, kUpper), kUpper,
                                1.0);
}

// Stricter than == for zeros, since 0.0 and -0.0 differ here, and usable for NaN, which == would
// report as unequal to itself. Two NaNs match only if their bits agree.
bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// std::function lets one table hold plain lambdas and lambdas that capture tf; the calculator is
// passed in only when the row is evaluated.
struct ValueCase {
  const char* what;
  std::function<double(const smpsCalc&)> compute;
  double expected;
  double tolerance;  // half a unit of the last digit given for the example
};

// SlipCorrection takes metres while Mobility takes nanometres, so 100e-9 and 100 describe the same
// particle. The time constant is (up - tf) / ln r with r the ratio of lower to upper mobility:
// 112.48 / 6.76 = 16.639.
TEST(SmpsCalc, ReferenceValuesForAir) {
  const ValueCase cases[] = {
      {"SlipCorrection(100e-9)", [](const smpsCalc& c) { return c.SlipCorrection(100e-9); },
       2.87805, 5e-6},
      {"Mobility(100, 1)", [](const smpsCalc& c) { return c.Mobility(100, 1); }, 2.66999e-8,
       5e-14},
      {"Mobility(10, 1)", [](const smpsCalc& c) { return c.Mobility(10, 1); }, 2.10756e-6, 5e-12},
      {"Mobility(1000, 1)", [](const smpsCalc& c) { return c.Mobility(1000, 1); }, 1.07322e-9,
       5e-15},
      {"Mobility(100, 2) is twice one charge",
       [](const smpsCalc& c) { return c.Mobility(100, 2) / c.Mobility(100, 1); }, 2.0, 1e-15},
      // The iteration stops below 0.001 per cent change and leaves its residue.
      {"DiameterFromMobility(Mobility(100, 1), 500, 1)",
       [](const smpsCalc& c) { return c.DiameterFromMobility(c.Mobility(100, 1), 500, 1); },
       100.0004, 5e-5},
      {"TransitTime", [](const smpsCalc& c) { return ScanTf(c); }, 7.5208, 5e-5},
      {"ScanTimeConstant",
       [](const smpsCalc& c) { return c.ScanTimeConstant(kUpTime, ScanTf(c), kLower, kUpper); },
       16.639, 5e-4},
      {"diameter at td + tf",
       [](const smpsCalc& c) { return ScanDiameter(c, kDelay + ScanTf(c)); }, 10.00005, 5e-6},
      {"diameter at td + up", [](const smpsCalc& c) { return ScanDiameter(c, kDelay + kUpTime); },
       500.0, 0.05},
  };
  const smpsCalc calc = AirCalc();
  for (const auto& c : cases) EXPECT_NEAR(c.compute(calc), c.expected, c.tolerance) << c.what;
}

// The CSV carries these values digit for digit. Pinning the exact doubles of a
// few typical results catches a reordered or "simplified" formula, which moves
// the last bits (with glibc's correctly rounded exp, log and pow).
TEST(SmpsCalc, ExactValuesOfTypicalResults) {
  const smpsCalc calc = AirCalc();
  const double tf = ScanTf(calc);
  // Hexadecimal literals state a double exactly, without decimal rounding. The tolerance column is
  // 0 and is not read in this test.
  const ValueCase cases[] = {
      {"SlipCorrection", [](const smpsCalc& c) { return c.SlipCorrection(100e-9); },
       0x1.7063ea80e2386p+1, 0},
      {"Mobility", [](const smpsCalc& c) { return c.Mobility(100, 1); }, 0x1.cab338d949e03p-26, 0},
      {"DiameterFromMobility",
       [](const smpsCalc& c) { return c.DiameterFromMobility(c.Mobility(100, 1), 500, 1); },
       0x1.90006b10719abp+6, 0},
      {"TransitTime", [](const smpsCalc& c) { return ScanTf(c); }, 0x1.e1551b02a0fdp+2, 0},
      {"ImpactorD50 457", [](const smpsCalc& c) { return c.ImpactorD50(457, 5e-6, 1.0); },
       0x1.5481fc9938f61p+9, 0},
      {"ImpactorD50 71", [](const smpsCalc& c) { return c.ImpactorD50(71, 2.5e-5, 1.0); },
       0x1.288ba059cef48p+9, 0},
      {"ScanTimeConstant",
       [tf](const smpsCalc& c) { return c.ScanTimeConstant(kUpTime, tf, kLower, kUpper); },
       0x1.0a39800f882cep+4, 0},
      {"diameter at td + tf", [tf](const smpsCalc& c) { return ScanDiameter(c, kDelay + tf); },
       0x1.400066b374106p+3, 0},
      {"diameter at 50 s", [](const smpsCalc& c) { return ScanDiameter(c, 50.0); },
       0x1.0e8f2d854413p+5, 0},
  };
  for (const auto& k : cases) {
    const double value = k.compute(calc);
    // A failing value is printed in hexadecimal too, so it can be compared digit by digit with the
    // literal in the table.
    EXPECT_TRUE(SameBits(value, k.expected)) << k.what << ": " << std::hexfloat << value;
  }
}

TEST(SmpsCalc, DiameterFromMobilityIsNotRounded) {
  const smpsCalc calc = AirCalc();
  const double d = calc.DiameterFromMobility(calc.Mobility(100, 1), 500, 1);
  // The solver gives about 100.0004. A result rounded to three decimals would be 100.000 and fail
  // this bound.
  EXPECT_GT(d, 100.0003);
  EXPECT_LT(std::fabs(d - 100.0) / 100.0, 1e-5);  // within the 0.001 per cent stop
}

TEST(SmpsCalc, ImpactorCutSizes) {
  struct Case {
    std::uint16_t code;
    double flow;
    double expected;
    double tolerance;
  };
  // A tolerance of 0.05 is half a unit of the last decimal given; 0.0 demands equality. The NaN
  // flow with code 1 shows that this code's result does not depend on the flow.
  const Case cases[] = {
      {457, 5e-6, 681.0, 0.05},  {508, 5e-6, 812.3, 0.05},  {71, 2.5e-5, 593.1, 0.05},
      {457, 2.5e-5, 265.0, 0.05}, {508, 2.5e-5, 323.7, 0.05},
      // No impactor: exactly 1000 for any flow and density.
      {1, 5e-6, 1000.0, 0.0}, {1, 2.5e-5, 1000.0, 0.0}, {1, 0.0, 1000.0, 0.0},
      {1, kNaN, 1000.0, 0.0},
      // An unknown nozzle has no diameter and no Stokes number: the cut size is 0.
      {0, 5e-6, 0.0, 0.0}, {2, 5e-6, 0.0, 0.0}, {70, 2.5e-5, 0.0, 0.0}, {65535, 5e-6, 0.0, 0.0},
  };
  const smpsCalc calc = AirCalc();
  for (const auto& c : cases) {
    EXPECT_NEAR(calc.ImpactorD50(c.code, c.flow, 1.0), c.expected, c.tolerance)
        << "code " << c.code << " flow " << c.flow;
  }
  // Less flow through the same nozzle raises the cut size: code 71 cuts at 593.1 nm at 2.5e-5 but
  // above 1400 nm at a fifth of that flow.
  EXPECT_GT(calc.ImpactorD50(71, 5e-6, 1.0), 1400.0);
  // Density enters the Stokes number: a denser particle is cut at a smaller size.
  EXPECT_LT(calc.ImpactorD50(457, 5e-6, 2.0), calc.ImpactorD50(457, 5e-6, 1.0));
}

TEST(SmpsCalc, ImpactorCutSizePropagatesInfinityAndNaN) {
  const smpsCalc calc = AirCalc();
  // No flow through a known nozzle: no jet, so every particle passes.
  EXPECT_EQ(calc.ImpactorD50(457, 0.0, 1.0), kInf);
  EXPECT_TRUE(std::isnan(calc.ImpactorD50(457, 5e-6, kNaN)));
  // With no nozzle diameter and no flow the expression becomes 0 / 0, so the result is NaN rather
  // than the 0 an unknown nozzle gives when there is flow.
  EXPECT_TRUE(std::isnan(calc.ImpactorD50(3, 0.0, 1.0)));
}

TEST(SmpsCalc, ScanStartMobilityGuards) {
  struct Case {
    const char* what;
    double lower;
    double upper;
    std::uint16_t up;
    double tf;
  };
  const double tf = ScanTf(AirCalc());
  // Each row spoils one term: ln r becomes 0, up - tf becomes 120 - 120 = 0, or an infinite
  // diameter makes one of the two mobilities 0.
  const Case cases[] = {
      {"equal sizes (ln r = 0)", 100.0, 100.0, kUpTime, tf},
      {"up-scan time equal to tf", kLower, kUpper, 120, 120.0},
      {"zero lower mobility", kInf, kUpper, kUpTime, tf},
      {"zero mobility ratio", kLower, kInf, kUpTime, tf},
  };
  const smpsCalc calc = AirCalc();
  for (const auto& c : cases) {
    // The bit comparison requires +0.0; EXPECT_EQ would accept -0.0 as well.
    EXPECT_TRUE(SameBits(calc.ScanStartMobility(c.lower, c.upper, c.up, c.tf), 0.0)) << c.what;
  }
}

// Equal limits give a start mobility of 0, which stays 0 at whatever time it is evaluated, and the
// solver turns zero mobility into an infinite diameter.
TEST(SmpsCalc, EqualSizesGiveZeroMobilityAndInfiniteDiameterAtEveryTick) {
  const smpsCalc calc = AirCalc();
  const double tf = ScanTf(calc);
  for (int k = 0; k < 1500; k += 37) {
    // Tick k stands for the time at its end in tenths of a second: k = 0 is 0.1 s and k = 1499 is
    // 150.0 s.
    const double t = (k + 1) / 10.0;
    const double z = calc.ScanMobility(t, kDelay, kUpTime, tf, 100.0, 100.0);
    EXPECT_EQ(z, 0.0) << "t " << t;
    EXPECT_EQ(calc.DiameterFromMobility(z, 100.0, 1.0), kInf) << "t " << t;
  }
}

// Mobility falls as the scan goes on, so the small lower size, with its high mobility, is passed
// first at td + tf and the upper size last at td + up.
TEST(SmpsCalc, ScanPassesLowerAndUpperSizeAtTheirTimes) {
  struct Case {
    std::uint16_t up;
    double td;
    double lower;
    double upper;
  };
  const Case cases[] = {
      {120, 2.93, 10.0, 500.0}, {60, 6.03, 14.1, 736.5}, {300, 1.0, 2.5, 1000.0},
      {45, 0.5, 20.0, 30.0},
  };
  const smpsCalc calc = AirCalc();
  // tf depends on flows and geometry alone, so one value of 7.52 s serves all rows; their up-scan
  // times are all longer than it.
  const double tf = ScanTf(calc);
  for (const auto& c : cases) {
    const double zLower = calc.Mobility(c.lower, 1.0);
    const double zUpper = calc.Mobility(c.upper, 1.0);
    const double atStart = calc.ScanMobility(c.td + tf, c.td, c.up, tf, c.lower, c.upper);
    const double atEnd = calc.ScanMobility(c.td + c.up, c.td, c.up, tf, c.lower, c.upper);
    // A ratio is tested because mobilities here are far below 1: an absolute tolerance of 1e-12
    // would be loose for values near 1e-9.
    EXPECT_NEAR(atStart / zLower, 1.0, 1e-12) << c.up << " " << c.lower << " " << c.upper;
    EXPECT_NEAR(atEnd / zUpper, 1.0, 1e-12) << c.up << " " << c.lower << " " << c.upper;
    // The scan is not clamped at its limits: at td the mobility is still above that of the lower
    // size, and 10 s after the end it is already below that of the upper size.
    EXPECT_GT(calc.ScanMobility(c.td, c.td, c.up, tf, c.lower, c.upper), zLower);
    EXPECT_LT(calc.ScanMobility(c.td + c.up + 10.0, c.td, c.up, tf, c.lower, c.upper), zUpper);
  }
}

TEST(SmpsCalc, ScanDiametersRiseThroughUpScanAndRetrace) {
  const smpsCalc calc = AirCalc();
  double previous = 0.0;
  // 1500 ticks cover 150 s. The up-scan ends at 2.93 + 120 = 122.93 s, so about the last 27 s lie
  // in the retrace.
  for (int k = 0; k < 1500; ++k) {
    const double d = ScanDiameter(calc, (k + 1) / 10.0);
    // Checked before the comparison, because a jump to infinity would also count as a rise.
    ASSERT_TRUE(std::isfinite(d)) << "tick " << k;
    ASSERT_GT(d, previous) << "tick " << k;
    previous = d;
  }
}

TEST(SmpsCalc, DiameterIterationLimits) {
  const smpsCalc calc = AirCalc();
  // A NaN last iterate gives back the starting diameter.
  EXPECT_EQ(calc.DiameterFromMobility(kNaN, 500.0, 1.0), 500.0);
  // The charge count is NaN here, which spoils the iterate just as a NaN mobility does, so the
  // start value 321 comes back.
  EXPECT_EQ(calc.DiameterFromMobility(calc.Mobility(100, 1), 321.0, kNaN), 321.0);
  // Zero mobility: the iterate runs off to +inf, which is returned as it is.
  EXPECT_EQ(calc.DiameterFromMobility(0.0, 500.0, 1.0), kInf);

  // SolveDiameter also reports its number of rounds, which the public method does not. Fewer than
  // 2000 rounds means the stop came from convergence and not from the limit. Viscosity is passed
  // before mean free path.
  const auto converged = smpscalc::detail::SolveDiameter(calc.Mobility(100, 1), 500.0, 1.0,
                                                         kViscosity, kMeanFreePath);
  EXPECT_GT(converged.rounds, 1);
  EXPECT_LT(converged.rounds, 2000);

  // Far in the free-molecular range the iteration flips between two sizes and
  // never settles: after 2000 rounds the last iterate is returned.
  const auto stuck =
      smpscalc::detail::SolveDiameter(1e-3, 500.0, 1.0, kViscosity, kMeanFreePath);
  EXPECT_EQ(stuck.rounds, 2000);
  EXPECT_TRUE(std::isfinite(stuck.diameterNm));
  EXPECT_GT(stuck.diameterNm, 0.0);
  EXPECT_LT(stuck.diameterNm, 1.0);
  // The public method must hand out the same unsettled iterate, with no sign to the caller that
  // the limit was reached.
  EXPECT_TRUE(SameBits(stuck.diameterNm, calc.DiameterFromMobility(1e-3, 500.0, 1.0)));
}

TEST(SmpsCalc, DivisionsByZeroPropagate) {
  const smpsCalc calc = AirCalc();
  EXPECT_EQ(calc.TransitTime(0.0, 0.0, kInnerRadius, kOuterRadius, kLength), kInf);
  // ln(100 / 100 ratio) is 0, so 112.5 is divided by 0. Unlike ScanStartMobility, which answers 0
  // for equal sizes, the time constant lets the infinity through.
  EXPECT_TRUE(std::isinf(calc.ScanTimeConstant(kUpTime, 7.5, 100.0, 100.0)));
  smpsCalc noGas;
  EXPECT_EQ(noGas.Mobility(100, 1), kInf);
}

TEST(SmpsCalc, DelayTimeExamples) {
  const smpsCalc calc;  // needs no gas properties
  const std::optional<double> dma8310 = calc.DelayTime(8310, 5230, 5e-6);
  // Dereferencing an empty optional is undefined, so the test must end here if no value came back.
  ASSERT_TRUE(dma8310.has_value());
  EXPECT_DOUBLE_EQ(*dma8310, 1.0 / 0.3 + 2.7);
  EXPECT_NEAR(*dma8310, 6.0333, 5e-5);
  const std::optional<double> other = calc.DelayTime(9002, 5230, 5e-6);
  ASSERT_TRUE(other.has_value());
  EXPECT_DOUBLE_EQ(*other, 2.93);
}

// td = c / (aerosol flow in L/min) + d0, with c and d0 from the format's
// tables of classifier and counter models: a few worked values.
TEST(SmpsCalc, DelayTimeKnownValues) {
  struct Case {
    std::uint16_t classifier, cpc;
    double flow;  // m^3/s
    double delayTime;
  };
  // In the 8310 rows c depends on the counter, 1.0 or 0.75; in the rows with another classifier,
  // even 0, it is 0.279. A flow of 2.5e-5 m^3/s is 1.5 L/min.
  const Case cases[] = {
      {8310, 5230, 5e-6, 6.033333333333333},  // 1.0 / 0.3 + 2.7
      {8310, 5140, 5e-6, 4.5},                // 0.75 / 0.3 + 2.0
      {8310, 52901, 2.5e-5, 1.1},             // 0.75 / 1.5 + 0.6
      {8310, 51601, 2.5e-5, 3.366666666666667},  // 1.0 / 1.5 + 2.7
      {9001, 5230, 5e-6, 2.93},               // 0.279 / 0.3 + 2.0: c is 0.279, not 0.28
      {9002, 51601, 2.5e-5, 0.336},           // 0.279 / 1.5 + 0.15
      {0, 52801, 5e-6, 1.13},                 // 0.279 / 0.3 + 0.2
      {8311, 51600, 2.5e-5, 2.636},           // 0.279 / 1.5 + 2.45
      {9005, 5290, 5e-6, 1.63},               // 0.279 / 0.3 + 0.7
  };
  const smpsCalc calc;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "classifier " << c.classifier << ", counter " << c.cpc);
    const std::optional<double> td = calc.DelayTime(c.classifier, c.cpc, c.flow);
    ASSERT_TRUE(td.has_value());
    EXPECT_NEAR(*td, c.delayTime, 1e-12);
  }
}

TEST(SmpsCalc, DelayTimeIsUndefinedForUnlistedCounters) {
  const smpsCalc calc;
  // The list holds near misses of listed models, such as 5231 and 52300 beside 5230, and both ends
  // of the 16-bit range. The answer must be an empty optional, not a delay of 0.
  for (const std::uint16_t cpc : {0, 1, 9010, 9011, 5150, 5160, 5231, 52300, 65535}) {
    EXPECT_FALSE(calc.DelayTime(8310, cpc, 5e-6).has_value()) << cpc;
    EXPECT_FALSE(calc.DelayTime(9002, cpc, 5e-6).has_value()) << cpc;
  }
}

TEST(SmpsCalc2, StartsWithAirAndTheFirstCalculatorWithNothing) {
  const smpsCalc2 calc2;
  EXPECT_EQ(calc2.meanFreePath, 6.73e-8);
  EXPECT_EQ(calc2.viscosity, 1.83245e-5);
  const smpsCalc calc;
  EXPECT_EQ(calc.meanFreePath, 0.0);
  EXPECT_EQ(calc.viscosity, 0.0);
}

// Both calculators must write the same digits for the same gas.
TEST(SmpsCalc2, BitIdenticalToFirstCalculator) {
  struct Gas {
    double viscosity;
    double meanFreePath;
  };
  // The first gas equals the defaults of smpsCalc2, so it could not reveal a formula that ignores
  // the gas it is given. The other two can.
  const Gas gases[] = {{kViscosity, kMeanFreePath}, {1.8245e-5, 6.52e-8}, {2.1e-5, 9.1e-8}};
  const double diameters[] = {1.0, 2.5, 10.0, 57.3, 100.0, 500.0, 1000.0, 0.0, kNaN};
  const std::uint16_t impactors[] = {1, 71, 457, 508, 9};
  for (const auto& gas : gases) {
    smpsCalc calc;
    calc.viscosity = gas.viscosity;
    calc.meanFreePath = gas.meanFreePath;
    smpsCalc2 members;
    members.viscosity = gas.viscosity;
    members.meanFreePath = gas.meanFreePath;
    // Its members stay at air throughout. If an explicit form read a member in place of its
    // argument, the results for the second and third gas would differ.
    const smpsCalc2 explicitGas;  // default members, gas passed as arguments
    const double v = gas.viscosity;
    const double l = gas.meanFreePath;

    const auto same = [](double a, double b, double c) { return SameBits(a, b) && SameBits(a, c); };
    for (const double d : diameters) {
      EXPECT_TRUE(same(calc.SlipCorrection(d * 1e-9), members.SlipCorrection(d * 1e-9),
                       explicitGas.SlipCorrection(d * 1e-9, l)));
      EXPECT_TRUE(same(calc.Mobility(d, 1.0), members.Mobility(d, 1.0),
                       explicitGas.Mobility(d, 1.0, v, l)));
      // Two charges here, so that the charge argument takes part. The diameters 0 and NaN also
      // feed degenerate mobilities to the solvers.
      const double z = calc.Mobility(d, 2.0);
      EXPECT_TRUE(same(calc.DiameterFromMobility(z, 500.0, 2.0),
                       members.DiameterFromMobility(z, 500.0, 2.0),
                       explicitGas.DiameterFromMobility(z, 500.0, 2.0, v, l)))
          << d;
    }
    for (const auto code : impactors) {
      for (const double flow : {5e-6, 2.5e-5}) {
        EXPECT_TRUE(same(calc.ImpactorD50(code, flow, 1.3), members.ImpactorD50(code, flow, 1.3),
                         explicitGas.ImpactorD50(code, flow, 1.3, v, l)))
            << code;
      }
    }
    const double tf = calc.TransitTime(kSheathFlow, kAerosolFlow, kInnerRadius, kOuterRadius,
                                       kLength);
    // TransitTime uses no gas property, so there are only two results to compare.
    EXPECT_TRUE(SameBits(tf, members.TransitTime(kSheathFlow, kAerosolFlow, kInnerRadius,
                                                 kOuterRadius, kLength)));
    EXPECT_TRUE(same(calc.ScanTimeConstant(kUpTime, tf, kLower, kUpper),
                     members.ScanTimeConstant(kUpTime, tf, kLower, kUpper),
                     explicitGas.ScanTimeConstant(kUpTime, tf, kLower, kUpper, v, l)));
    EXPECT_TRUE(same(calc.ScanStartMobility(kLower, kUpper, kUpTime, tf),
                     members.ScanStartMobility(kLower, kUpper, kUpTime, tf),
                     explicitGas.ScanStartMobility(kLower, kUpper, kUpTime, tf, v, l)));
    for (int k = 0; k < 1500; k += 7) {
      const double t = (k + 1) / 10.0;
      const double z = calc.ScanMobility(t, kDelay, kUpTime, tf, kLower, kUpper);
      ASSERT_TRUE(same(z, members.ScanMobility(t, kDelay, kUpTime, tf, kLower, kUpper),
                       explicitGas.ScanMobility(t, kDelay, kUpTime, tf, kLower, kUpper, v, l)))
          << t;
      ASSERT_TRUE(same(calc.DiameterFromMobility(z, kUpper, 1.0),
                       members.DiameterFromMobility(z, kUpper, 1.0),
                       explicitGas.DiameterFromMobility(z, kUpper, 1.0, v, l)))
          << t;
    }
  }
}

TEST(SmpsCalc2, ExplicitGasOverridesMembers) {
  smpsCalc2 calc2;
  const double air = calc2.Mobility(100, 1);
  // Gas arguments come in the order viscosity, mean free path, and must win over the air held in
  // the members.
  EXPECT_NE(calc2.Mobility(100, 1, 2.1e-5, 9.1e-8), air);
  EXPECT_EQ(calc2.viscosity, 1.83245e-5);  // the explicit form changes no member
  calc2.viscosity = 2.1e-5;
  calc2.meanFreePath = 9.1e-8;
  EXPECT_TRUE(SameBits(calc2.Mobility(100, 1), calc2.Mobility(100, 1, 2.1e-5, 9.1e-8)));
}

}  // namespace

namespace {

// The batch solver runs several iterations side by side; every result must be
// the one of DiameterFromMobility, bit for bit, also where the iteration
// stops on its limit or falls back to the starting diameter.
TEST(DiametersFromMobilities, BitIdenticalToOneAtATime) {
  smpsCalc calc;
  calc.viscosity = 1.83245e-5;
  calc.meanFreePath = 6.73e-8;
  std::vector<double> z;
  const double tf = calc.TransitTime(5e-5, 5e-6, 0.00937, 0.01961, 0.44369);
  for (int k = 0; k < 1500; ++k) z.push_back(calc.ScanMobility((k + 1) / 10.0, 2.93, 120, tf, 10.0, 500.0));
  for (double special : {0.0, -1e-7, 1e-3, std::nan(""), std::numeric_limits<double>::infinity(), 1e-12}) {
    // Each value goes in at a third of the current length, so the six end up side by side at
    // indexes 500 to 505, between ordinary mobilities. An iteration that stops early or runs to
    // its limit must not disturb its neighbours.
    z.insert(z.begin() + static_cast<std::ptrdiff_t>(z.size() / 3), special);
  }
  // Zero must be accepted, and the odd counts 1, 3 and 5 leave an incomplete group for any even
  // group width. Only the full count, 1506, reaches the special values.
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{5}, z.size()}) {
    // No valid diameter is -7, so an entry the batch call fails to write shows up in the
    // comparison.
    std::vector<double> batch(count, -7.0);
    calc.DiametersFromMobilities(z.data(), count, 500.0, 1.0, batch.data());
    for (std::size_t i = 0; i < count; ++i) {
      const double one = calc.DiameterFromMobility(z[i], 500.0, 1.0);
      // Comparing bytes lets equal NaNs pass and tells 0.0 from -0.0.
      ASSERT_TRUE(std::memcmp(&one, &batch[i], sizeof one) == 0) << "bin " << i << " of " << count;
    }
  }
  // Runs on the default air members, with another start diameter and two charges, so a batch
  // solver with either value fixed would be noticed.
  smpsCalc2 calc2;
  std::vector<double> b2(z.size());
  calc2.DiametersFromMobilities(z.data(), z.size(), 300.0, 2.0, b2.data());
  for (std::size_t i = 0; i < z.size(); ++i) {
    const double one = calc2.DiameterFromMobility(z[i], 300.0, 2.0);
    ASSERT_TRUE(std::memcmp(&one, &b2[i], sizeof one) == 0) << i;
  }
}

}  // namespace
