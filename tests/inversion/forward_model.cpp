#include "tests/inversion/forward_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "inversion/charging.h"
#include "smpscalc/smps_calc.h"

namespace forward {
namespace {

namespace calc = smpscalc::detail;

// dN/dlnDp of the modes at `d` nm.
double DensityLn(const std::vector<Mode>& modes, double d) {
  double sum = 0.0;
  for (const Mode& m : modes) {
    const double s = std::log(m.gsd);
    const double u = std::log(d / m.gmdNm) / s;
    sum += m.number / (std::sqrt(2.0 * std::numbers::pi) * s) * std::exp(-0.5 * u * u);
  }
  return sum;
}

// The diameter (nm) at which particles with `charges` charges have mobility
// `z`, by bisection on the calculator's mobility (which falls with diameter).
double DiameterOf(double z, int charges, const ScanSettings& s) {
  double lo = std::log(0.1), hi = std::log(1e6);
  for (int i = 0; i < 80; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (calc::Mobility(std::exp(mid), charges, s.viscosity, s.meanFreePath) > z) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return std::exp(0.5 * (lo + hi));
}

// Simpson's rule over ln Dp from a to b.
template <class F>
double Simpson(F f, double a, double b, int intervals) {
  const double h = (b - a) / intervals;
  double sum = f(a) + f(b);
  for (int i = 1; i < intervals; ++i) sum += f(a + i * h) * (i % 2 == 1 ? 4.0 : 2.0);
  return sum * h / 3.0;
}

// Brownian diffusion coefficient (m^2/s) of a particle of `d` nm.
double Diffusion(double d, const ScanSettings& s) {
  const double m = d * 1e-9;
  return 1.380649e-23 * s.temperature * calc::SlipCorrection(m, s.meanFreePath) / (3.0 * std::numbers::pi * s.viscosity * m);
}

// Penetration of a laminar tube in the deposition parameter x = D L / Q.
double Penetration(double x) {
  if (x <= 0.0) return 1.0;
  if (x < 0.02 / std::numbers::pi) return 1.0 - 5.5047 * std::pow(x, 2.0 / 3.0) + 3.7699 * x + 0.8144 * std::pow(x, 4.0 / 3.0);
  return 0.819 * std::exp(-11.489 * x) + 0.0975 * std::exp(-70.058 * x) + 0.0325 * std::exp(-179.07 * x);
}

// Variance factor of the final dimensionless mobility: sigma^2 = G x 2 pi L D / Qsh.
double VarianceFactor(const ScanSettings& s) {
  const double b = s.aerosolFlow / s.sheathFlow;
  const double g = std::pow(s.innerRadius / s.outerRadius, 2);
  const double k = s.length * s.outerRadius / (s.outerRadius * s.outerRadius - s.innerRadius * s.innerRadius);
  const double l = std::log(g);
  const double top = (1 - g * g) * (1 - g) * (1 - g) / 4 + 5 * (1 - std::pow(g, 3)) * (1 - g) * l / 18 +
                     (1 - std::pow(g, 4)) * l * l / 12;
  const double bottom = (1 - g) * std::pow(-(1 + g) * l / 2 - (1 - g), 2);
  return 4 * (1 + b) * (1 + b) / (1 - g) * (top / bottom + 1 / std::pow(2 * (1 + b) * k, 2));
}

double Triangle(double z, double beta) { return std::max(0.0, 1.0 - std::fabs(z - 1.0) / beta); }

// The triangle convolved with a normal distribution of standard deviation
// `sigma`, by Simpson's rule over +/- 7 sigma.
double Smeared(double z, double beta, double sigma) {
  auto f = [&](double x) { return Triangle(z - x, beta) * std::exp(-0.5 * x * x / (sigma * sigma)); };
  return Simpson(f, -7.0 * sigma, 7.0 * sigma, 56) / (std::sqrt(2.0 * std::numbers::pi) * sigma);
}

}  // namespace

std::vector<std::uint32_t> ScanCounts(const ScanSettings& s, const std::vector<Mode>& modes) {
  const std::vector<double> expected = ExpectedCounts(s, modes);
  std::vector<std::uint32_t> counts(expected.size());
  for (std::size_t k = 0; k < counts.size(); ++k) counts[k] = static_cast<std::uint32_t>(std::llround(expected[k]));
  return counts;
}

std::vector<std::uint32_t> PoissonCounts(const std::vector<double>& expected, unsigned seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint32_t> counts(expected.size());
  for (std::size_t k = 0; k < counts.size(); ++k) {
    counts[k] = expected[k] > 0.0 ? static_cast<std::uint32_t>(std::poisson_distribution<long>(expected[k])(random)) : 0u;
  }
  return counts;
}

std::vector<double> ExpectedCounts(const ScanSettings& s, const std::vector<Mode>& modes) {
  const double tf = calc::TransitTime(s.sheathFlow, s.aerosolFlow, s.innerRadius, s.outerRadius, s.length);
  const double beta = s.aerosolFlow / s.sheathFlow;
  const std::uint32_t bins = (static_cast<std::uint32_t>(s.scanUpTime) + s.retraceTime) * 10u;
  // Sampled volume per bin, cm^3: the counter draws the classifier's outlet flow.
  const double volume = s.aerosolFlow * 1e6 * 0.1;
  const double g = VarianceFactor(s);
  auto sigmaOf = [&](double d) { return std::sqrt(g * 2.0 * std::numbers::pi * s.length * Diffusion(d, s) / s.sheathFlow); };
  std::vector<double> counts(bins);
  for (std::uint32_t k = 0; k < bins; ++k) {
    const double t = (k + 1) / 10.0;
    const double zStar = calc::ScanMobility(t, s.delayTime, s.scanUpTime, tf, s.lowerSize, s.upperSize,
                                            s.viscosity, s.meanFreePath);
    double concentration = 0.0;
    for (int q = 1; q <= s.maxCharges; ++q) {
      const int charges = s.particleSign * q;
      auto integrand = [&](double lnD) {
        const double d = std::exp(lnD);
        const double ratio = calc::Mobility(d, q, s.viscosity, s.meanFreePath) / zStar;
        const double omega = s.diffusing ? Smeared(ratio, beta, sigmaOf(d)) : Triangle(ratio, beta);
        double reach = 1.0;
        if (s.tubeLength > 0.0 || s.equivalentLength > 0.0) {
          const double diffusion = Diffusion(d, s);
          reach = Penetration(diffusion * s.tubeLength / s.aerosolFlow) *
                  Penetration(diffusion * s.equivalentLength / s.aerosolFlow);
        }
        return DensityLn(modes, d) * inversion::ChargeFraction(d, charges) * omega * reach;
      };
      // The triangle from Z*(1 + beta) (small particles) over its peak to
      // Z*(1 - beta); with diffusion 7 sigma further on either side.
      const double m = std::log(DiameterOf(zStar, q, s));
      const double wide = s.diffusing ? 7.0 * sigmaOf(std::exp(m)) : 0.0;
      const int pieces = s.diffusing ? 64 : 32;
      const double a = std::log(DiameterOf(zStar * (1.0 + beta + wide), q, s));
      const double b = std::log(DiameterOf(zStar * std::max(0.05, 1.0 - beta - wide), q, s));
      concentration += Simpson(integrand, a, m, pieces) + Simpson(integrand, m, b, pieces);
    }
    counts[k] = concentration * volume;
  }
  return counts;
}

Moments ModeMoments(const std::vector<Mode>& modes) {
  double n = 0.0, sumLog = 0.0;
  for (const Mode& m : modes) {
    n += m.number;
    sumLog += m.number * std::log(m.gmdNm);
  }
  const double meanLog = sumLog / n;
  double var = 0.0;
  for (const Mode& m : modes) {
    const double dev = std::log(m.gmdNm) - meanLog;
    const double s = std::log(m.gsd);
    var += m.number * (s * s + dev * dev);
  }
  return {n, std::exp(meanLog), std::exp(std::sqrt(var / n))};
}

}  // namespace forward
