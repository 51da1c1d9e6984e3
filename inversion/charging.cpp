/*
 * Gives the share of particles of one diameter carrying a signed number of charges, from a fitted
 * polynomial up to two charges of either sign and Gunn's Gaussian beyond, with the sign taken by
 * callers from ClassifiedSign.
 */
#include "inversion/charging.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace inversion {
namespace {

// Wiedensohler (1988), J. Aerosol Sci. 19, 387-389, Table 1: a_i(N) for
// i = 0..5, by N = -2, -1, 0, +1, +2.
constexpr double kCoefficients[5][6] = {
    {-26.3328, 35.9044, -21.4608, 7.0867, -1.3088, 0.1051},  // N = -2
    {-2.3197, 0.6175, 0.6201, -0.1105, -0.1260, 0.0297},     // N = -1
    {-0.0003, -0.1014, 0.3073, -0.3372, 0.1023, -0.0105},    // N = 0
    {-2.3484, 0.6044, 0.4800, 0.0013, -0.1553, 0.0320},      // N = +1
    {-44.4756, 79.3772, -62.8900, 26.4492, -5.7480, 0.5049}, // N = +2
};

// SI values (CODATA 2018).
constexpr double kElementaryCharge = 1.602176634e-19;  // C
constexpr double kVacuumPermittivity = 8.8541878128e-12;  // F/m
constexpr double kBoltzmann = 1.380649e-23;  // J/K

}  // namespace

double WiedensohlerFraction(double diameterNm, int charges) {
  if (charges < -2 || charges > 2) return std::numeric_limits<double>::quiet_NaN();
  // Rows start at N = -2, so -1 reads row 1; the check above keeps the index within 0..4.
  const double* a = kCoefficients[charges + 2];
  const double x = std::log10(diameterNm);
  // Horner's scheme of sum a_i x^i.
  double exponent = a[5];
  for (int i = 4; i >= 0; --i) exponent = exponent * x + a[i];
  // For -1 charge at 100 nm, x is 2 and the exponent -0.5539, giving about 0.279.
  return std::pow(10.0, exponent);
}

double GunnFraction(double diameterNm, int charges, double temperatureK) {
  const double d = diameterNm * 1e-9;
  const double e2 = kElementaryCharge * kElementaryCharge;
  const double dkt = kVacuumPermittivity * d * kBoltzmann * temperatureK;  // eps0 Dp k T
  const double s = 2.0 * std::numbers::pi * dkt / e2;
  // The logarithm is about -0.134, so the centre lies below zero and negative charges outweigh
  // equal positive ones.
  const double centre = s * std::log(kIonMobilityRatio);
  const double offset = charges - centre;
  // The factor equals 1 / sqrt(2 pi s), making this a normal density of variance s.
  return kElementaryCharge / std::sqrt(4.0 * std::numbers::pi * std::numbers::pi * dkt) *
         std::exp(-offset * offset / (2.0 * s));
}

double ChargeFraction(double diameterNm, int charges, double temperatureK) {
  if (charges >= -2 && charges <= 2) return WiedensohlerFraction(diameterNm, charges);
  return GunnFraction(diameterNm, charges, temperatureK);
}

ParticleSign ClassifiedSign(std::uint16_t hvPolarity) {
  return hvPolarity == 2 ? ParticleSign::Negative : ParticleSign::Positive;
}

}  // namespace inversion
