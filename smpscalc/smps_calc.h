#pragma once
// Gas and particle physics of one mobility scan: Cunningham slip correction,
// electrical mobility and its inverse, DMA transit time, impactor cut size,
// the exponential up-scan and the instrument delay time.
//
// Units inside are SI (m, m^3/s, Pa s, s). Diameters at the interface are in
// nm, except the argument of SlipCorrection, which is in m. Nothing here
// reports an error: invalid input gives infinities or NaN, which propagate.
//
// Both calculators forward to the one set of formulas in smpscalc::detail, so
// they give bit-identical results for the same gas properties.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace smpscalc::detail {

// Cunningham slip correction for diameter d (m).
double SlipCorrection(double d, double meanFreePath);
// Electrical mobility (m^2/(V s)) of a particle of diameter D (nm) with n charges.
double Mobility(double diameterNm, double charges, double viscosity, double meanFreePath);

// Outcome of the fixed-point solve for the diameter of a given mobility.
struct DiameterSolution {
  double diameterNm;  // what DiameterFromMobility returns
  int rounds;         // rounds of the iteration that were run (1..2000)
};
DiameterSolution SolveDiameter(double mobility, double startNm, double charges, double gasViscosity,
                               double meanFreePath);
double DiameterFromMobility(double mobility, double startNm, double charges, double gasViscosity,
                            double meanFreePath);
// DiameterFromMobility for `count` mobilities at once, each result bit for
// bit the one of DiameterFromMobility; faster than one at a time.
void DiametersFromMobilities(const double* mobility, std::size_t count, double startNm, double charges,
                             double gasViscosity, double meanFreePath, double* diametersNm);

double TransitTime(double sheathFlow, double aerosolFlow, double innerRadius, double outerRadius,
                   double length);
double ImpactorD50(std::uint16_t impactor, double aerosolFlow, double density, double gasViscosity,
                   double meanFreePath);
double ScanTimeConstant(std::uint16_t upTime, double tf, double lowerNm, double upperNm,
                        double viscosity, double meanFreePath);
double ScanStartMobility(double lowerNm, double upperNm, std::uint16_t upTime, double tf,
                         double viscosity, double meanFreePath);
double ScanMobility(double t, double td, std::uint16_t upTime, double tf, double lowerNm,
                    double upperNm, double viscosity, double meanFreePath);
// Delay time from the classifier and counter model codes; no value for a
// counter model code the classifier's table does not list.
std::optional<double> DelayTime(std::uint16_t classifier, std::uint16_t cpc, double aerosolFlow);

}  // namespace smpscalc::detail

// Calculator of the ".S80" samples and of the ".S80" reader's delay time.
// The gas properties are read from the members; the user sets them.
class smpsCalc {
 public:
  virtual ~smpsCalc() = default;

  double meanFreePath = 0.0;  // m
  double viscosity = 0.0;     // Pa s

  double SlipCorrection(double diameterM) const;
  double Mobility(double diameterNm, double charges) const;
  double DiameterFromMobility(double mobility, double startNm, double charges) const;
  // DiameterFromMobility of `count` mobilities, same results, faster.
  void DiametersFromMobilities(const double* mobility, std::size_t count, double startNm, double charges,
                               double* diametersNm) const;
  double TransitTime(double sheathFlow, double aerosolFlow, double innerRadius,
                     double outerRadius, double length) const;
  double ImpactorD50(std::uint16_t impactor, double aerosolFlow, double density) const;
  double ScanTimeConstant(std::uint16_t upTime, double tf, double lowerNm, double upperNm) const;
  double ScanStartMobility(double lowerNm, double upperNm, std::uint16_t upTime, double tf) const;
  double ScanMobility(double t, double td, std::uint16_t upTime, double tf, double lowerNm,
                      double upperNm) const;
  // td (s) for the classifier and CPC model codes at the aerosol flow (m^3/s).
  // No value when the CPC model code is unknown for that classifier: no delay
  // time is defined then, and the caller must leave the stored one alone.
  std::optional<double> DelayTime(std::uint16_t classifier, std::uint16_t cpc,
                                  double aerosolFlow) const;
};

// Calculator of the ".S82" samples. Starts with the gas properties of air at
// reference conditions; every operation that uses them also has a form that
// takes them as trailing arguments (viscosity, then mean free path).
class smpsCalc2 {
 public:
  virtual ~smpsCalc2() = default;

  double meanFreePath = 6.73e-8;   // m
  double viscosity = 1.83245e-5;   // Pa s

  double SlipCorrection(double diameterM) const;
  double SlipCorrection(double diameterM, double gasMeanFreePath) const;
  double Mobility(double diameterNm, double charges) const;
  double Mobility(double diameterNm, double charges, double gasViscosity,
                  double gasMeanFreePath) const;
  double DiameterFromMobility(double mobility, double startNm, double charges) const;
  double DiameterFromMobility(double mobility, double startNm, double charges, double gasViscosity,
                              double gasMeanFreePath) const;
  // DiameterFromMobility of `count` mobilities, same results, faster.
  void DiametersFromMobilities(const double* mobility, std::size_t count, double startNm, double charges,
                               double* diametersNm) const;
  double TransitTime(double sheathFlow, double aerosolFlow, double innerRadius,
                     double outerRadius, double length) const;
  double ImpactorD50(std::uint16_t impactor, double aerosolFlow, double density) const;
  double ImpactorD50(std::uint16_t impactor, double aerosolFlow, double density, double gasViscosity,
                     double gasMeanFreePath) const;
  double ScanTimeConstant(std::uint16_t upTime, double tf, double lowerNm, double upperNm) const;
  double ScanTimeConstant(std::uint16_t upTime, double tf, double lowerNm, double upperNm,
                          double gasViscosity, double gasMeanFreePath) const;
  double ScanStartMobility(double lowerNm, double upperNm, std::uint16_t upTime, double tf) const;
  double ScanStartMobility(double lowerNm, double upperNm, std::uint16_t upTime, double tf,
                           double gasViscosity, double gasMeanFreePath) const;
  double ScanMobility(double t, double td, std::uint16_t upTime, double tf, double lowerNm,
                      double upperNm) const;
  double ScanMobility(double t, double td, std::uint16_t upTime, double tf, double lowerNm,
                      double upperNm, double gasViscosity, double gasMeanFreePath) const;
};
