/*
 * Computes the mobility physics of a scan as free functions of plain numbers, which two calculator
 * classes then expose. Slip correction is the base: mobility uses it directly, while the diameter
 * of a given mobility and the impactor cut size both depend on it implicitly and are found by
 * repeated substitution. The scan functions build on the mobilities of the two size limits. No
 * function keeps state between calls; the classes contribute only their stored gas values, so
 * those must be right before a member form is called.
 */
#include "smpscalc/smps_calc.h"

#include <cmath>

// The CSV files carry these results digit for digit, so every expression below
// keeps the constants and the order of operations of the instrument's own
// formulas; do not fold or reorder them.

namespace smpscalc::detail {
namespace {

constexpr double kElementaryCharge = 1.60219e-19;  // C, the instrument's value
constexpr double kThreePi = 9.42477796076938;
constexpr double kPi = 3.141592653589793;
constexpr double kNmPerM = 1e9;

// Both tolerances are percentages of the previous value. 0.001 percent means that a diameter near
// 100 nm is accepted once a round moves it by less than 0.001 nm.
constexpr int kDiameterRounds = 2000;
constexpr double kDiameterTolerancePercent = 0.001;
constexpr int kImpactorRounds = 500;
constexpr double kImpactorTolerancePercent = 0.01;
constexpr double kImpactorStartDiameter = 5e-7;  // m

struct Nozzle {
  double diameter;  // m
  double stk50;     // Stokes number at the cut
};

// An unlisted code yields zeros instead of an error. With positive flow, density and gas values,
// ImpactorD50 then ends at 0 nm.
Nozzle ImpactorNozzle(std::uint16_t impactor) {
  switch (impactor) {
    case 71: return {0.00071, 0.2401};
    case 457: return {0.000457, 0.23088};
    case 508: return {0.000508, 0.23184};
    default: return {0.0, 0.0};
  }
}

// One counter model's delay: c is divided by the aerosol flow in L/min, and d0 is a fixed part in
// seconds added to it.
struct DelayConstants {
  std::uint16_t cpc;
  double c;
  double d0;
};

// Classifier model 8310.
constexpr DelayConstants kDelay8310[] = {
    {5140, 0.75, 2.0},  {5210, 1.0, 2.7},   {5220, 1.0, 2.7},   {5230, 1.0, 2.7},
    {5240, 1.0, 2.7},   {51500, 1.0, 2.7},  {51501, 1.0, 2.7},  {51600, 1.0, 2.7},
    {51601, 1.0, 2.7},  {52301, 1.0, 2.7},  {52401, 1.0, 2.7},  {5250, 0.75, 1.3},
    {5260, 0.75, 1.0},  {5280, 0.75, 1.0},  {5270, 0.75, 1.2},  {5290, 0.75, 0.8},
    {52801, 0.75, 0.8}, {52901, 0.75, 0.6},
};

// Every other classifier model.
constexpr double kOtherClassifierC = 0.279;
// All entries share one c, so only d0 tells the counters apart here. Order is irrelevant to the
// lookup, but a code must appear once, as the first match wins.
constexpr DelayConstants kDelayOther[] = {
    {5140, kOtherClassifierC, 1.5},   {5210, kOtherClassifierC, 0.85},
    {5220, kOtherClassifierC, 0.85},  {5230, kOtherClassifierC, 2.0},
    {51501, kOtherClassifierC, 2.0},  {5240, kOtherClassifierC, 2.5},
    {5250, kOtherClassifierC, 0.9},   {5260, kOtherClassifierC, 0.5},
    {5280, kOtherClassifierC, 0.5},   {5270, kOtherClassifierC, 0.8},
    {5290, kOtherClassifierC, 0.7},   {51500, kOtherClassifierC, 2.6},
    {51600, kOtherClassifierC, 2.45}, {51601, kOtherClassifierC, 0.15},
    {52401, kOtherClassifierC, 0.15}, {52301, kOtherClassifierC, 1.7},
    {52801, kOtherClassifierC, 0.2},  {52901, kOtherClassifierC, 0.1},
};

// Linear search; the array size is deduced, so tables of different lengths work. The result points
// into the table, and null means the code is not listed.
template <std::size_t N>
const DelayConstants* FindCpc(const DelayConstants (&table)[N], std::uint16_t cpc) {
  for (const auto& entry : table) {
    if (entry.cpc == cpc) return &entry;
  }
  return nullptr;
}

}  // namespace

double SlipCorrection(double d, double meanFreePath) {
  const double kn = 2.0 * meanFreePath / d;
  return 1.0 + kn * (1.165 + 0.483 * std::exp(-0.997 / kn));
}

// Charge times slip correction over the viscous drag term. One charge on 100 nm, with viscosity
// 1.83245e-5 and mean free path 6.73e-8, gives about 2.67e-8 m^2/(V s).
double Mobility(double diameterNm, double charges, double viscosity, double meanFreePath) {
  const double d = diameterNm / kNmPerM;
  return charges * kElementaryCharge * SlipCorrection(d, meanFreePath) / (kThreePi * viscosity * d);
}

// Inverts Mobility. The slip correction needs the very diameter being sought, so each round takes
// it from the previous estimate. With the mobility of a 100 nm particle in the gas of the Mobility
// example and a start of 200 nm, round one gives about 64.6 nm, a change of 67.7 percent, and the
// iteration goes on from there.
DiameterSolution SolveDiameter(double mobility, double startNm, double charges, double viscosity,
                               double meanFreePath) {
  double d = startNm / kNmPerM;
  const double k = kThreePi * viscosity * mobility;
  double next = d;
  for (int round = 1; round <= kDiameterRounds; ++round) {
    next = charges * kElementaryCharge * SlipCorrection(d, meanFreePath) / k;
    const double change = std::fabs(d - next) * 100.0 / d;
    // A NaN change compares false and keeps the iteration going.
    if (change < kDiameterTolerancePercent) return {next * kNmPerM, round};
    d = next;
  }
  const double last = next * kNmPerM;
  // Reached only when no round met the tolerance. The last estimate is still returned, infinity
  // included; only NaN is replaced by the start value. A round count of 2000 alone does not prove
  // failure, since the last round may also converge.
  return {std::isnan(last) ? startNm : last, kDiameterRounds};
}

double DiameterFromMobility(double mobility, double startNm, double charges, double viscosity,
                            double meanFreePath) {
  return SolveDiameter(mobility, startNm, charges, viscosity, meanFreePath).diameterNm;
}

// A lane that finishes takes the next unread mobility at once, so results are completed out of
// order but stored at the index of their input. diametersNm must have room for count values; a
// count of 0 writes nothing.
void DiametersFromMobilities(const double* mobility, std::size_t count, double startNm, double charges,
                             double viscosity, double meanFreePath, double* diametersNm) {
  // The iteration of one diameter is a chain of dependent divisions and
  // exponentials; running four chains side by side lets the processor
  // overlap them. Each chain performs exactly the operations of
  // SolveDiameter, so every result is bit for bit the same.
  constexpr int kLanes = 4;
  // The locals of one SolveDiameter call plus the index its result goes to. While busy is false
  // the other fields are stale or unset and must not be read.
  struct Lane {
    std::size_t index;
    double d, k, next;
    int round;
    bool busy;
  };
  Lane lanes[kLanes];
  std::size_t nextIndex = 0;
  // Gives the lane the next mobility, or marks it idle when none is left. Everything the iteration
  // carries over is reset here, since a leftover d or round would change the next result.
  auto load = [&](Lane& lane) {
    lane.busy = nextIndex < count;
    if (!lane.busy) return;
    lane.index = nextIndex++;
    lane.d = startNm / kNmPerM;
    lane.k = kThreePi * viscosity * mobility[lane.index];
    lane.next = lane.d;
    lane.round = 0;
  };
  int busy = 0;
  for (Lane& lane : lanes) {
    load(lane);
    busy += lane.busy;
  }
  while (busy > 0) {
    for (Lane& lane : lanes) {
      if (!lane.busy) continue;
      // Counts from 1 like the loop in SolveDiameter, which keeps the round limit the same.
      ++lane.round;
      lane.next = charges * kElementaryCharge * SlipCorrection(lane.d, meanFreePath) / lane.k;
      const double change = std::fabs(lane.d - lane.next) * 100.0 / lane.d;
      bool done = false;
      if (change < kDiameterTolerancePercent) {
        diametersNm[lane.index] = lane.next * kNmPerM;
        done = true;
      } else {
        lane.d = lane.next;
        // Checked only after the tolerance test has failed, so a lane that converges in its last
        // round stores the converged value.
        if (lane.round == kDiameterRounds) {
          const double last = lane.next * kNmPerM;
          diametersNm[lane.index] = std::isnan(last) ? startNm : last;
          done = true;
        }
      }
      if (done) {
        load(lane);
        // busy drops only if the lane found no new work. With 6 mobilities the first two
        // completions refill their lanes and the last four bring the count from 4 to 0, which ends
        // the loop.
        busy -= !lane.busy;
      }
    }
  }
}

// Volume of the ring-shaped gap divided by the total flow through it. Radii of 0.01 and 0.02 m,
// length 0.5 m and flows of 5e-5 and 5e-6 m^3/s give about 8.57 s.
double TransitTime(double sheathFlow, double aerosolFlow, double innerRadius, double outerRadius,
                   double length) {
  return (outerRadius * outerRadius - innerRadius * innerRadius) * kPi * length /
         (sheathFlow + aerosolFlow);
}

double ImpactorD50(std::uint16_t impactor, double aerosolFlow, double density, double viscosity,
                   double meanFreePath) {
  // Has to precede the nozzle lookup, which has no entry for code 1 and would return zeros.
  if (impactor == 1) return 1000.0;  // no impactor fitted
  const Nozzle nozzle = ImpactorNozzle(impactor);
  const double rho = density * 1000.0;  // kg/m^3
  const double area = (nozzle.diameter / 2.0) * (nozzle.diameter / 2.0);
  const double jetVelocity = aerosolFlow / (area * kPi);
  double d = kImpactorStartDiameter;
  double next = d;
  for (int round = 0; round < kImpactorRounds; ++round) {
    const double cc = SlipCorrection(d, meanFreePath);
    next = std::sqrt(nozzle.stk50 * 9.0 * viscosity * nozzle.diameter / (rho * cc * jetVelocity));
    const double change = std::fabs(d - next) * 100.0 / d;
    if (change < kImpactorTolerancePercent) break;
    d = next;
  }
  // The latest estimate is returned whether the tolerance was met or the rounds ran out; the
  // caller cannot tell which.
  return next * kNmPerM;
}

// Larger particles are less mobile, so the logarithm is negative and the leading minus makes the
// constant positive. With upTime 120, tf 5 and a mobility ratio of 0.01 it is 115 / 4.605, about
// 25 s. Equal size limits make the logarithm 0 and the result infinite.
double ScanTimeConstant(std::uint16_t upTime, double tf, double lowerNm, double upperNm,
                        double viscosity, double meanFreePath) {
  const double zUpper = Mobility(upperNm, 1.0, viscosity, meanFreePath);
  const double zLower = Mobility(lowerNm, 1.0, viscosity, meanFreePath);
  return -((static_cast<double>(upTime) - tf) / std::log(zUpper / zLower));
}

// Extrapolates back from the lower size so that the scan passes z1 at tf and z2 at upTime, both
// counted from td. With upTime 120, tf 5 and ratio 0.01 the start is about 1.22 times z1. The
// degenerate cases return 0 before they can reach the division or the power.
double ScanStartMobility(double lowerNm, double upperNm, std::uint16_t upTime, double tf,
                         double viscosity, double meanFreePath) {
  const double z1 = Mobility(lowerNm, 1.0, viscosity, meanFreePath);
  const double z2 = Mobility(upperNm, 1.0, viscosity, meanFreePath);
  if (z1 == 0.0) return 0.0;
  const double ratio = z2 / z1;
  // A ratio of 0 needs its own test, because its logarithm is minus infinity and not 0.
  if (ratio == 0.0 || std::log(ratio) == 0.0) return 0.0;
  const double scanSpan = static_cast<double>(upTime) - tf;
  if (scanSpan == 0.0) return 0.0;
  return z1 * std::pow(ratio, -tf / scanSpan);
}

// Exponential decay from the start mobility. Both factors must get the same upTime, tf, sizes and
// gas values, or the curve would miss the two size limits. Each call works out both again, four
// Mobility evaluations in all.
double ScanMobility(double t, double td, std::uint16_t upTime, double tf, double lowerNm,
                    double upperNm, double viscosity, double meanFreePath) {
  return ScanStartMobility(lowerNm, upperNm, upTime, tf, viscosity, meanFreePath) *
         std::exp(-(t - td) /
                  ScanTimeConstant(upTime, tf, lowerNm, upperNm, viscosity, meanFreePath));
}

// Only classifier 8310 has its own table; any other code uses the shared one. An unlisted counter
// gives no value, which a caller can tell from a real delay of 0 s.
std::optional<double> DelayTime(std::uint16_t classifier, std::uint16_t cpc, double aerosolFlow) {
  const DelayConstants* entry =
      classifier == 8310 ? FindCpc(kDelay8310, cpc) : FindCpc(kDelayOther, cpc);
  if (entry == nullptr) return std::nullopt;
  // The factor 60000 turns m^3/s into L/min. Classifier 8310 with counter 5210 at 5e-6 m^3/s has a
  // flow of 0.3 L/min, hence 1.0 / 0.3 + 2.7, about 6.03 s.
  return entry->c / (aerosolFlow * 60000.0) + entry->d0;  // flow in L/min
}

}  // namespace smpscalc::detail

namespace calc = smpscalc::detail;

// ---- smpsCalc: gas properties from the members ----

double smpsCalc::SlipCorrection(double diameterM) const {
  // Both gas members of this class start at 0, so they must be set before any result that depends
  // on them is used.
  return calc::SlipCorrection(diameterM, meanFreePath);
}

double smpsCalc::Mobility(double diameterNm, double charges) const {
  return calc::Mobility(diameterNm, charges, viscosity, meanFreePath);
}

double smpsCalc::DiameterFromMobility(double mobility, double startNm, double charges) const {
  return calc::DiameterFromMobility(mobility, startNm, charges, viscosity, meanFreePath);
}

double smpsCalc::TransitTime(double sheathFlow, double aerosolFlow, double innerRadius,
                             double outerRadius, double length) const {
  return calc::TransitTime(sheathFlow, aerosolFlow, innerRadius, outerRadius, length);
}

double smpsCalc::ImpactorD50(std::uint16_t impactor, double aerosolFlow, double density) const {
  return calc::ImpactorD50(impactor, aerosolFlow, density, viscosity, meanFreePath);
}

double smpsCalc::ScanTimeConstant(std::uint16_t upTime, double tf, double lowerNm,
                                  double upperNm) const {
  return calc::ScanTimeConstant(upTime, tf, lowerNm, upperNm, viscosity, meanFreePath);
}

double smpsCalc::ScanStartMobility(double lowerNm, double upperNm, std::uint16_t upTime,
                                   double tf) const {
  return calc::ScanStartMobility(lowerNm, upperNm, upTime, tf, viscosity, meanFreePath);
}

double smpsCalc::ScanMobility(double t, double td, std::uint16_t upTime, double tf,
                              double lowerNm, double upperNm) const {
  return calc::ScanMobility(t, td, upTime, tf, lowerNm, upperNm, viscosity, meanFreePath);
}

std::optional<double> smpsCalc::DelayTime(std::uint16_t classifier, std::uint16_t cpc,
                                          double aerosolFlow) const {
  // Needs neither gas member, so it may be called before they are set.
  return calc::DelayTime(classifier, cpc, aerosolFlow);
}

// ---- smpsCalc2: member forms pass the members to the explicit forms ----

double smpsCalc2::SlipCorrection(double diameterM) const {
  return SlipCorrection(diameterM, meanFreePath);
}

double smpsCalc2::SlipCorrection(double diameterM, double gasMeanFreePath) const {
  // The calc:: prefix matters in the explicit forms: without it the call would pick this same
  // overload and recurse without end.
  return calc::SlipCorrection(diameterM, gasMeanFreePath);
}

double smpsCalc2::Mobility(double diameterNm, double charges) const {
  // Viscosity goes before mean free path. Both are doubles, so swapped arguments would compile and
  // quietly give wrong numbers.
  return Mobility(diameterNm, charges, viscosity, meanFreePath);
}

double smpsCalc2::Mobility(double diameterNm, double charges, double gasViscosity,
                           double gasMeanFreePath) const {
  return calc::Mobility(diameterNm, charges, gasViscosity, gasMeanFreePath);
}

void smpsCalc::DiametersFromMobilities(const double* mobility, std::size_t count, double startNm, double charges,
                                       double* diametersNm) const {
  calc::DiametersFromMobilities(mobility, count, startNm, charges, viscosity, meanFreePath, diametersNm);
}

void smpsCalc2::DiametersFromMobilities(const double* mobility, std::size_t count, double startNm,
                                        double charges, double* diametersNm) const {
  // The batch form exists only with the member gas values; for other gas the members must be
  // changed first.
  calc::DiametersFromMobilities(mobility, count, startNm, charges, viscosity, meanFreePath, diametersNm);
}

double smpsCalc2::DiameterFromMobility(double mobility, double startNm, double charges) const {
  // The five-argument call selects the explicit overload, so member and explicit forms cannot
  // drift apart.
  return DiameterFromMobility(mobility, startNm, charges, viscosity, meanFreePath);
}

double smpsCalc2::DiameterFromMobility(double mobility, double startNm, double charges,
                                       double gasViscosity, double gasMeanFreePath) const {
  return calc::DiameterFromMobility(mobility, startNm, charges, gasViscosity, gasMeanFreePath);
}

double smpsCalc2::TransitTime(double sheathFlow, double aerosolFlow, double innerRadius,
                              double outerRadius, double length) const {
  return calc::TransitTime(sheathFlow, aerosolFlow, innerRadius, outerRadius, length);
}

double smpsCalc2::ImpactorD50(std::uint16_t impactor, double aerosolFlow, double density) const {
  return ImpactorD50(impactor, aerosolFlow, density, viscosity, meanFreePath);
}

double smpsCalc2::ImpactorD50(std::uint16_t impactor, double aerosolFlow, double density,
                              double gasViscosity, double gasMeanFreePath) const {
  return calc::ImpactorD50(impactor, aerosolFlow, density, gasViscosity, gasMeanFreePath);
}

double smpsCalc2::ScanTimeConstant(std::uint16_t upTime, double tf, double lowerNm,
                                   double upperNm) const {
  return ScanTimeConstant(upTime, tf, lowerNm, upperNm, viscosity, meanFreePath);
}

double smpsCalc2::ScanTimeConstant(std::uint16_t upTime, double tf, double lowerNm,
                                   double upperNm, double gasViscosity,
                                   double gasMeanFreePath) const {
  return calc::ScanTimeConstant(upTime, tf, lowerNm, upperNm, gasViscosity, gasMeanFreePath);
}

double smpsCalc2::ScanStartMobility(double lowerNm, double upperNm, std::uint16_t upTime,
                                    double tf) const {
  return ScanStartMobility(lowerNm, upperNm, upTime, tf, viscosity, meanFreePath);
}

double smpsCalc2::ScanStartMobility(double lowerNm, double upperNm, std::uint16_t upTime,
                                    double tf, double gasViscosity,
                                    double gasMeanFreePath) const {
  return calc::ScanStartMobility(lowerNm, upperNm, upTime, tf, gasViscosity, gasMeanFreePath);
}

double smpsCalc2::ScanMobility(double t, double td, std::uint16_t upTime, double tf,
                               double lowerNm, double upperNm) const {
  return ScanMobility(t, td, upTime, tf, lowerNm, upperNm, viscosity, meanFreePath);
}

double smpsCalc2::ScanMobility(double t, double td, std::uint16_t upTime, double tf,
                               double lowerNm, double upperNm, double gasViscosity,
                               double gasMeanFreePath) const {
  // The explicit gas values reach both the start mobility and the time constant, and the members
  // play no part.
  return calc::ScanMobility(t, td, upTime, tf, lowerNm, upperNm, gasViscosity, gasMeanFreePath);
}
