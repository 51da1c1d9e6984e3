#include "tests/inversion/forward_model.h"

#include <cmath>
#include <numbers>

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

}  // namespace

std::vector<std::uint32_t> ScanCounts(const ScanSettings& s, const std::vector<Mode>& modes) {
  const double tf = calc::TransitTime(s.sheathFlow, s.aerosolFlow, s.innerRadius, s.outerRadius, s.length);
  const double beta = s.aerosolFlow / s.sheathFlow;
  const std::uint32_t bins = (static_cast<std::uint32_t>(s.scanUpTime) + s.retraceTime) * 10u;
  // Sampled volume per bin, cm^3: the counter draws the classifier's outlet flow.
  const double volume = s.aerosolFlow * 1e6 * 0.1;
  std::vector<std::uint32_t> counts(bins);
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
        const double omega = std::max(0.0, 1.0 - std::fabs(ratio - 1.0) / beta);
        return DensityLn(modes, d) * inversion::ChargeFraction(d, charges) * omega;
      };
      // The triangle from Z*(1 + beta) (small particles) over its peak to Z*(1 - beta).
      const double a = std::log(DiameterOf(zStar * (1.0 + beta), q, s));
      const double m = std::log(DiameterOf(zStar, q, s));
      const double b = std::log(DiameterOf(zStar * (1.0 - beta), q, s));
      concentration += Simpson(integrand, a, m, 32) + Simpson(integrand, m, b, 32);
    }
    counts[k] = static_cast<std::uint32_t>(std::llround(concentration * volume));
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
