#pragma once
// Bipolar charge distribution of aerosol particles that leave a neutralizer:
// the fraction of the particles of one diameter that carry a given number of
// elementary charges.
//
// -2..+2 charges: the approximation of Wiedensohler (1988) to Fuchs' theory,
//   f(N) = 10^( sum_{i=0..5} a_i(N) (log10 Dp/nm)^i ),
//   stated for 1..1000 nm (N = -1, 0, 1) and 20..1000 nm (N = -2, 2).
// 3 charges and more: Gunn's formula (1956),
//   f(N) = e / sqrt(4 pi^2 eps0 Dp k T)
//          x exp( -(N - s ln(Z+/Z-))^2 / (2 s) ),  s = 2 pi eps0 Dp k T / e^2,
//   with the ion mobility ratio Z+/Z- = 0.875 of Wiedensohler (1988).
//
// Charges are signed: +1 is one positive elementary charge. Pure functions,
// no state; diameters outside the stated ranges are extrapolated by the same
// formulas.

#include <cstdint>

namespace inversion {

// Temperature (K) for Gunn's formula unless the caller gives another.
inline constexpr double kChargingTemperature = 298.15;
// Ratio of the mobilities of positive and negative ions (Wiedensohler 1988).
inline constexpr double kIonMobilityRatio = 0.875;

// Wiedensohler's approximation; `charges` must lie in -2..+2 (NaN otherwise).
double WiedensohlerFraction(double diameterNm, int charges);
// Gunn's formula at temperature `temperatureK`.
double GunnFraction(double diameterNm, int charges, double temperatureK = kChargingTemperature);
// Wiedensohler for |charges| <= 2, Gunn beyond.
double ChargeFraction(double diameterNm, int charges, double temperatureK = kChargingTemperature);

// The sign of the particles a classifier passes to its counter. Particles
// drift from the grounded outer electrode towards the high-voltage centre
// rod and reach the sampling slit only if the rod attracts them, so a rod at
// positive high voltage classifies negative particles and a negative rod
// positive ones. The files record the rod's polarity as 2 = positive (the
// CSV's "POS"); every other code is negative ("NEG").
enum class ParticleSign { Positive = 1, Negative = -1 };
ParticleSign ClassifiedSign(std::uint16_t hvPolarity);

}  // namespace inversion
