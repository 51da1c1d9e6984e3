#include "inversion/transport.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "smpscalc/smps_calc.h"

namespace inversion {
namespace {

constexpr double kBoltzmann = 1.380649e-23;  // J/K
constexpr double kNmPerM = 1e9;
// Gormley and Kennedy switch between their two series here.
constexpr double kSeriesSwitch = 0.02;
// Below this Z/Z* the diffusing transfer function is left out of integrals.
constexpr double kLowestZ = 0.02;

double Eps(double x) { return x * std::erf(x) + std::exp(-x * x) / std::sqrt(std::numbers::pi); }

}  // namespace

double DiffusionCoefficient(double diameterNm, double temperatureK, double viscosity, double meanFreePath) {
  const double d = diameterNm / kNmPerM;
  return kBoltzmann * temperatureK * smpscalc::detail::SlipCorrection(d, meanFreePath) /
         (3.0 * std::numbers::pi * viscosity * d);
}

double GormleyKennedy(double mu) {
  if (!(mu > 0.0)) return 1.0;
  if (mu < kSeriesSwitch) {
    const double third = std::cbrt(mu);
    return 1.0 - 2.56 * third * third + 1.2 * mu + 0.1767 * mu * third;
  }
  return 0.819 * std::exp(-3.657 * mu) + 0.0975 * std::exp(-22.3 * mu) + 0.0325 * std::exp(-57.0 * mu);
}

double TubePenetration(double diffusion, double lengthM, double flow) {
  if (!(lengthM > 0.0)) return 1.0;
  return GormleyKennedy(std::numbers::pi * diffusion * lengthM / flow);
}

double StolzenburgG(double innerRadius, double outerRadius, double length, double beta) {
  const double gamma = (innerRadius / outerRadius) * (innerRadius / outerRadius);
  const double kappa = length * outerRadius / (outerRadius * outerRadius - innerRadius * innerRadius);
  const double lg = std::log(gamma);
  const double g2 = gamma * gamma;
  const double numerator = 0.25 * (1.0 - g2) * (1.0 - gamma) * (1.0 - gamma) +
                           5.0 / 18.0 * (1.0 - g2 * gamma) * (1.0 - gamma) * lg +
                           1.0 / 12.0 * (1.0 - g2 * g2) * lg * lg;
  const double bracket = -0.5 * (1.0 + gamma) * lg - (1.0 - gamma);
  const double integral = numerator / ((1.0 - gamma) * bracket * bracket);
  const double axial = 1.0 / (2.0 * (1.0 + beta) * kappa);
  return 4.0 * (1.0 + beta) * (1.0 + beta) / (1.0 - gamma) * (integral + axial * axial);
}

double TransferSigma(double diffusion, double innerRadius, double outerRadius, double length, double sheathFlow,
                     double aerosolFlow) {
  const double g = StolzenburgG(innerRadius, outerRadius, length, aerosolFlow / sheathFlow);
  return std::sqrt(g * 2.0 * std::numbers::pi * length * diffusion / sheathFlow);
}

double TriangleTransfer(double zTilde, double beta) { return std::max(0.0, 1.0 - std::fabs(zTilde - 1.0) / beta); }

double DiffusingTransfer(double zTilde, double beta, double sigma) {
  if (!(sigma > 0.0)) return TriangleTransfer(zTilde, beta);
  const double s = std::numbers::sqrt2 * sigma;
  return sigma / (std::numbers::sqrt2 * beta) *
         (Eps((zTilde - (1.0 + beta)) / s) + Eps((zTilde - (1.0 - beta)) / s) - 2.0 * Eps((zTilde - 1.0) / s));
}

double TriangleLogIntegral(double beta) {
  return ((1.0 + beta) * std::log1p(beta) + (1.0 - beta) * std::log1p(-beta)) / beta;
}

double DiffusingLogIntegral(double beta, double sigma) {
  if (!(sigma > 0.0)) return TriangleLogIntegral(beta);
  // Simpson's rule over Z/Z* on 1 -/+ (beta + 8 sigma), in pieces no wider
  // than a tenth of the narrower of beta and sigma near the kinks.
  const double reach = beta + 8.0 * sigma;
  const double a = std::max(kLowestZ, 1.0 - reach), b = 1.0 + reach;
  const double step = 0.1 * std::min(beta, sigma);
  int intervals = static_cast<int>(std::ceil((b - a) / step));
  intervals = std::clamp(intervals + intervals % 2, 64, 4000);
  const double h = (b - a) / intervals;
  double sum = 0.0;
  for (int i = 0; i <= intervals; ++i) {
    const double z = a + i * h;
    const double w = (i == 0 || i == intervals) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
    sum += w * DiffusingTransfer(z, beta, sigma) / z;
  }
  return sum * h / 3.0;
}

}  // namespace inversion
