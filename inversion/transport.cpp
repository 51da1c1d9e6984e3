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
  // The diffusing transfer function is the triangle shifted by a normal
  // deviate x of standard deviation sigma, so its integral over ln Z is the
  // mean over x of the shifted triangle's, which has a closed form:
  //   [(1 + beta + x) ln(1 + beta + x) + (1 - beta + x) ln(1 - beta + x) - 2 (1 + x) ln(1 + x)] / beta.
  // Gauss-Hermite quadrature of ten nodes (exact for polynomials of degree
  // 19) while its widest shift keeps the triangle's foot above Z/Z* = 0.02;
  // else Simpson's rule over x within 8 sigma, leaving out the shifts that
  // would take it below.
  auto xlogx = [](double v) { return v * std::log(v); };
  auto shifted = [&](double x) {
    return (xlogx(1.0 + beta + x) + xlogx(1.0 - beta + x) - 2.0 * xlogx(1.0 + x)) / beta;
  };
  static constexpr double kNode[5] = {0.3429013272237046, 1.0366108297895136, 1.7566836492998818,
                                     2.5327316742327897, 3.4361591188377376};
  static constexpr double kWeight[5] = {0.6108626337353258, 0.2401386110823147, 0.03387439445548106,
                                       0.0013436457467812327, 7.640432855232621e-06};
  if (std::numbers::sqrt2 * sigma * kNode[4] < 1.0 - beta - kLowestZ) {
    double sum = 0.0;
    for (int i = 0; i < 5; ++i) {
      const double x = std::numbers::sqrt2 * sigma * kNode[i];
      sum += kWeight[i] * (shifted(x) + shifted(-x));
    }
    return sum / std::sqrt(std::numbers::pi);
  }
  const double a = std::max(-8.0 * sigma, kLowestZ - (1.0 - beta)), b = 8.0 * sigma;
  constexpr int kIntervals = 96;
  const double h = (b - a) / kIntervals;
  double sum = 0.0;
  for (int i = 0; i <= kIntervals; ++i) {
    const double x = a + i * h;
    const double w = (i == 0 || i == kIntervals) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
    sum += w * shifted(x) * std::exp(-0.5 * x * x / (sigma * sigma));
  }
  return sum * h / 3.0 / (std::sqrt(2.0 * std::numbers::pi) * sigma);
}

}  // namespace inversion
