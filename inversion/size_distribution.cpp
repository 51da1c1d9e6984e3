#include "inversion/size_distribution.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

#include "inversion/tikhonov.h"
#include "inversion/transport.h"
#include "platform/large_block.h"
#include "smpscalc/smps_calc.h"

namespace inversion {

bool BinValues::operator==(const BinValues& other) const {
  return std::equal(begin(), end(), other.begin(), other.end());
}

// Room for the values of the distributions of one call, handed out in order.
class BinValuesBlock {
 public:
  explicit BinValuesBlock(std::size_t capacity)
      : block_(platform::AllocateLargeBlock(capacity * sizeof(double))),
        next_(static_cast<double*>(block_.get())),
        left_(capacity) {}
  // The next `n` values: where to write them, and the view of them.
  std::pair<double*, BinValues> Take(std::size_t n) {
    if (n > left_) throw std::logic_error("more bin values than the block holds");
    double* at = next_;
    if (n > 0) {
      next_ += n;
      left_ -= n;
    }
    return {at, BinValues(block_, at, n)};
  }

 private:
  std::shared_ptr<void> block_;
  double* next_;
  std::size_t left_;
};

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kBinSeconds = 0.1;       // one raw-data bin of the counter
constexpr double kCm3PerM3 = 1e6;
// Relative step of the numerical derivative dlnZ/dlnDp of the mobility.
constexpr double kSlopeStep = 1e-4;
// Beyond 20 charges the fractions of submicron particles are nil.
constexpr int kMostCharges = 20;
// Nodes of the regularised inversion over a scan.
constexpr std::size_t kNodes = 32;

bool Positive(double x) { return x > 0.0 && std::isfinite(x); }

// Counter efficiency at `diameterNm`: linear in log diameter between the
// points, the end values beyond them, 1 without a curve.
double Efficiency(const std::vector<EfficiencyPoint>& curve, double diameterNm) {
  if (curve.empty()) return 1.0;
  if (diameterNm <= curve.front().diameterNm) return curve.front().efficiency;
  if (diameterNm >= curve.back().diameterNm) return curve.back().efficiency;
  const auto next = std::upper_bound(curve.begin(), curve.end(), diameterNm,
                                     [](double d, const EfficiencyPoint& p) { return d < p.diameterNm; });
  const auto prev = next - 1;
  const double w = std::log(diameterNm / prev->diameterNm) / std::log(next->diameterNm / prev->diameterNm);
  return prev->efficiency + w * (next->efficiency - prev->efficiency);
}

bool ValidCurve(const std::vector<EfficiencyPoint>& curve) {
  for (std::size_t i = 0; i < curve.size(); ++i) {
    const EfficiencyPoint& p = curve[i];
    if (!Positive(p.diameterNm) || !(p.efficiency >= 0.0 && p.efficiency <= 1.0)) return false;
    if (i > 0 && !(p.diameterNm > curve[i - 1].diameterNm)) return false;
  }
  return true;
}

struct Finding {
  Problem problem;
  std::string message;
};

// A contribution of multiply charged particles to a bin: the distribution
// interpolated linearly between bins `low` and `low + 1`, times the bins'
// response; the two factors are folded into one weight per bin.
struct Contribution {
  std::uint32_t low;
  double weightLow;
  double weightHigh;
};

// Everything of a sample's inversion that does not depend on its counts:
// its bins in range and how each responds to dN/dlogDp. Samples with the
// same scan axis and settings share one.
struct ScanResponse {
  std::vector<Finding> findings;  // problems of the settings; values are NaN when any
  bool settingsOk = false;
  std::size_t firstBin = 0;
  SharedArray<double> diameters, lowerBounds, upperBounds;
  std::vector<double> dlog, logDiameter;
  // dN/dlogDp per unit number concentration of singly charged particles at
  // the counter; NaN where the counter efficiency is 0.
  std::vector<double> toDensity;
  bool everyBinHasValue = false;  // no NaN in toDensity
  // Number concentration at the counter per count, for one scan.
  double concentrationPerCount = kNaN;
  std::vector<std::uint32_t> contributionStart;  // per bin, into contributions; one extra at the end
  std::vector<Contribution> contributions;
  // The regularised inversion: the distribution at the bins `nodes`, linear
  // in the bin index between them; each bin's counts go to the group of its
  // nearest node; `kernel` (groups x nodes, row-major): number
  // concentration at the counter of a group per unit dN/dlogDp at a node.
  bool regularized = false;
  std::vector<std::uint32_t> nodes, groupOf;
  std::vector<double> kernel;
};

// The nodes' weights at bin t: node `first` and the next one.
struct Hat {
  std::size_t first;
  double next;  // weight of node first + 1; node first has 1 - next
};
Hat HatAt(const std::vector<std::uint32_t>& nodes, std::size_t step, std::size_t t) {
  std::size_t i = std::min(t / step, nodes.size() - 2);
  return {i, static_cast<double>(t - nodes[i]) / static_cast<double>(nodes[i + 1] - nodes[i])};
}

void BuildKernel(ScanResponse& r, const std::vector<double>& single) {
  const std::size_t n = r.diameters.size();
  if (n < 3) return;
  const std::size_t step = std::max<std::size_t>(1, (n - 1 + kNodes - 2) / (kNodes - 1));
  for (std::size_t p = 0; p < n - 1; p += step) r.nodes.push_back(static_cast<std::uint32_t>(p));
  r.nodes.push_back(static_cast<std::uint32_t>(n - 1));
  const std::size_t m = r.nodes.size();
  r.groupOf.resize(n);
  r.kernel.assign(m * m, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    const Hat h = HatAt(r.nodes, step, j);
    const std::size_t g = h.next > 0.5 ? h.first + 1 : h.first;
    r.groupOf[j] = static_cast<std::uint32_t>(g);
    double* row = &r.kernel[g * m];
    auto add = [&](std::size_t t, double w) {
      if (t >= n || w == 0.0) return;
      const Hat at = HatAt(r.nodes, step, t);
      row[at.first] += w * (1.0 - at.next);
      row[at.first + 1] += w * at.next;
    };
    add(j, single[j]);
    for (std::uint32_t e = r.contributionStart[j]; e < r.contributionStart[j + 1]; ++e) {
      add(r.contributions[e].low, r.contributions[e].weightLow);
      add(r.contributions[e].low + 1, r.contributions[e].weightHigh);
    }
  }
  r.regularized = true;
}

// The bins whose diameters lie between the lower and upper size, with their
// bounds. False when there are none or they do not rise.
bool FindBins(const ScanInputs& scan, ScanResponse& r) {
  const std::span<const double> d = scan.binDiameters;
  std::size_t k = 0;
  while (k < d.size() && !(d[k] >= scan.lowerSize && d[k] <= scan.upperSize)) ++k;
  if (k == d.size()) {
    r.findings.push_back({Problem::NoBinsInRange, "no bin diameter lies between the lower and upper size"});
    return false;
  }
  std::size_t end = k;
  while (end < d.size() && d[end] >= scan.lowerSize && d[end] <= scan.upperSize) ++end;
  for (std::size_t i = k + 1; i < end; ++i) {
    if (!(d[i] > d[i - 1])) {
      r.findings.push_back({Problem::DiametersNotRising, "the bin diameters between the lower and upper size do not rise"});
      return false;
    }
  }
  r.firstBin = k;
  std::vector<double> diameters(d.begin() + static_cast<std::ptrdiff_t>(k), d.begin() + static_cast<std::ptrdiff_t>(end));
  const std::size_t n = diameters.size();
  std::vector<double> lower(n), upper(n);
  LogBinBounds(diameters, lower, upper);
  // The outermost bins reach half a bin beyond their diameters, within the range.
  if (n == 1) {
    lower[0] = scan.lowerSize;
    upper[0] = scan.upperSize;
  } else {
    lower[0] = std::max(scan.lowerSize, lower[0]);
    upper[n - 1] = std::min(scan.upperSize, upper[n - 1]);
  }
  r.dlog.resize(n);
  r.logDiameter.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    r.dlog[j] = std::log10(upper[j] / lower[j]);
    r.logDiameter[j] = std::log(diameters[j]);
  }
  r.diameters = std::move(diameters);
  r.lowerBounds = std::move(lower);
  r.upperBounds = std::move(upper);
  return true;
}

ScanResponse BuildResponse(const ScanInputs& scan, const InversionOptions& options) {
  ScanResponse r;
  if (!scan.readable) {
    r.findings.push_back({Problem::UnreadableRecord, "the sample's record could not be read"});
    return r;
  }
  bool ok = true;
  if (!ValidCurve(options.counterEfficiency)) {
    r.findings.push_back({Problem::BadOptions,
                          "the counter efficiency curve needs rising positive diameters and efficiencies from 0 to 1"});
    ok = false;
  }
  if (options.maxCharges < 1 || options.maxCharges > kMostCharges) {
    r.findings.push_back({Problem::BadOptions, "the highest number of charges must lie between 1 and 20"});
    ok = false;
  }
  if (!Positive(options.chargingTemperature)) {
    r.findings.push_back({Problem::BadOptions, "the charging temperature must be positive"});
    ok = false;
  }
  if (!(options.tubeLength >= 0.0 && std::isfinite(options.tubeLength)) ||
      !(options.equivalentLength >= 0.0 && std::isfinite(options.equivalentLength))) {
    r.findings.push_back({Problem::BadOptions, "the tube and equivalent lengths must be 0 or positive"});
    ok = false;
  }
  const bool diffusing = options.transfer == InversionOptions::Transfer::Diffusing;
  if (diffusing && !(Positive(scan.dmaInnerRadius) && Positive(scan.dmaLength) &&
                     scan.dmaOuterRadius > scan.dmaInnerRadius && std::isfinite(scan.dmaOuterRadius))) {
    r.findings.push_back({Problem::BadDma, "the diffusing transfer function needs the DMA's radii (inner below "
                                           "outer) and length, which the sample does not record"});
    ok = false;
  }
  double tubeLength = options.tubeLength;
  if (options.tubeLengthFromFile) {
    if (Positive(scan.tubeLength)) {
      tubeLength = scan.tubeLength;
    } else {
      r.findings.push_back({Problem::NoTubeLength, "the sample records no tube length; no sampling-line losses "
                                                   "are corrected"});
    }
  }
  if (!Positive(scan.sheathFlow) || !Positive(scan.aerosolFlow) || !(scan.aerosolFlow < scan.sheathFlow)) {
    r.findings.push_back({Problem::BadFlows, "the sheath and aerosol flows must be positive, the aerosol flow below the sheath flow"});
    ok = false;
  }
  const bool rangeOk = Positive(scan.lowerSize) && Positive(scan.upperSize) && scan.lowerSize < scan.upperSize;
  if (!rangeOk) {
    r.findings.push_back({Problem::BadSizeRange, "the lower size must be positive and below the upper size"});
    ok = false;
  }
  if (!Positive(scan.viscosity) || !Positive(scan.meanFreePath)) {
    r.findings.push_back({Problem::BadGas, "the gas viscosity and mean free path must be positive"});
    ok = false;
  }
  if (scan.dataRate != 0 && scan.dataRate != 10) {
    r.findings.push_back({Problem::BadDataRate, "the bin diameters assume ten bins per second, the sample records " +
                                                    std::to_string(scan.dataRate)});
    ok = false;
  }
  double tau = kNaN;
  if (ok) {
    tau = smpscalc::detail::ScanTimeConstant(scan.scanUpTime, scan.transitTime, scan.lowerSize, scan.upperSize,
                                             scan.viscosity, scan.meanFreePath);
    if (!Positive(tau)) {
      r.findings.push_back({Problem::BadScan, "the scan does not run from the lower to the upper size (up-scan time not above tf)"});
      ok = false;
    }
  }
  if (!rangeOk || !FindBins(scan, r) || !ok) return r;

  const std::size_t n = r.diameters.size();
  const int maxCharges = options.maxCharges;
  const int sign = static_cast<int>(ClassifiedSign(scan.hvPolarity));
  const double beta = scan.aerosolFlow / scan.sheathFlow;
  const double transfer = TriangleLogIntegral(beta);
  const bool losses = tubeLength > 0.0 || options.equivalentLength > 0.0;
  // The sample's temperature to the nearest 0.5 K (D changes by 0.1 % at
  // most), so that samples whose readings differ by a little share a response.
  const double temperature =
      Positive(scan.temperature) ? std::round(scan.temperature * 2.0) / 2.0 : kReferenceTemperature;
  const double slopeSpan = std::log((1.0 + kSlopeStep) / (1.0 - kSlopeStep));

  // response[q - 1][j]: number concentration at the counter per unit
  // dN/dlogDp of particles with q charges at bin j's diameter.
  std::vector<std::vector<double>> response(static_cast<std::size_t>(maxCharges), std::vector<double>(n));
  r.toDensity.resize(n);
  bool zeroEfficiency = false;
  for (std::size_t j = 0; j < n; ++j) {
    const double d = r.diameters[j];
    // |dlnZ/dlnDp| from the calculator's mobility.
    const double zUp = smpscalc::detail::Mobility(d * (1.0 + kSlopeStep), 1.0, scan.viscosity, scan.meanFreePath);
    const double zDown = smpscalc::detail::Mobility(d * (1.0 - kSlopeStep), 1.0, scan.viscosity, scan.meanFreePath);
    const double slope = std::fabs(std::log(zUp / zDown)) / slopeSpan;
    double penetration = 1.0;
    double diffusion = kNaN;
    if (losses || diffusing) diffusion = DiffusionCoefficient(d, temperature, scan.viscosity, scan.meanFreePath);
    if (losses) {
      penetration = TubePenetration(diffusion, tubeLength, scan.aerosolFlow) *
                    TubePenetration(diffusion, options.equivalentLength, scan.aerosolFlow);
    }
    // The width of the diffusing transfer function depends on the
    // particles' diffusion coefficient alone, so particles of this diameter
    // with q charges, classified at 1/q of the voltage, share it.
    const double binTransfer =
        diffusing ? DiffusingLogIntegral(beta, TransferSigma(diffusion, scan.dmaInnerRadius, scan.dmaOuterRadius,
                                                             scan.dmaLength, scan.sheathFlow, scan.aerosolFlow))
                  : transfer;
    const double common =
        Efficiency(options.counterEfficiency, d) * penetration * binTransfer / (slope * std::numbers::ln10);
    for (int q = 1; q <= maxCharges; ++q) {
      response[static_cast<std::size_t>(q - 1)][j] = ChargeFraction(d, sign * q, options.chargingTemperature) * common;
    }
    const double single = response[0][j];
    // A response so small that its inverse overflows (a counter efficiency
    // of 1e-310, say) counts as none: the bin would otherwise be infinite.
    if (single > 0.0 && std::isfinite(single) && std::isfinite(1.0 / single)) {
      r.toDensity[j] = 1.0 / single;
    } else {
      r.toDensity[j] = kNaN;
      zeroEfficiency = true;
    }
  }
  r.everyBinHasValue = !zeroEfficiency;
  if (zeroEfficiency) {
    r.findings.push_back({Problem::ZeroEfficiency, "the counter efficiency is 0 at bins in range; they get no value"});
  }

  // Particles with q charges classified at bin j have the mobility of singly
  // charged ones at Z_j / q. The scan lowers the mobility exponentially with
  // time constant tau, so they sit tau ln q later on the same axis.
  r.contributionStart.assign(n + 1, 0);
  for (std::size_t j = 0; j < n; ++j) {
    r.contributionStart[j] = static_cast<std::uint32_t>(r.contributions.size());
    for (int q = 2; q <= maxCharges; ++q) {
      double p = static_cast<double>(j) + tau * std::log(static_cast<double>(q)) / kBinSeconds;
      if (p > static_cast<double>(n - 1)) break;  // beyond the upper size: not measured
      // Scans so fast that this falls within one bin take the next bin.
      p = std::max(p, static_cast<double>(j + 1));
      const auto low = static_cast<std::uint32_t>(p);
      const double frac = p - low;
      const std::vector<double>& resp = response[static_cast<std::size_t>(q - 1)];
      const double weight = frac > 0.0 ? resp[low] * (1.0 - frac) + resp[low + 1] * frac : resp[low];
      // At the last bin frac is 0 and bin low + 1 is the zero past the end.
      r.contributions.push_back({low, weight * (1.0 - frac), weight * frac});
    }
  }
  r.contributionStart[n] = static_cast<std::uint32_t>(r.contributions.size());
  r.concentrationPerCount = 1.0 / (scan.aerosolFlow * kCm3PerM3 * kBinSeconds);
  if (options.method == InversionOptions::Method::Regularized) {
    std::vector<double> single(n);
    for (std::size_t j = 0; j < n; ++j) single[j] = std::isfinite(response[0][j]) ? response[0][j] : 0.0;
    BuildKernel(r, single);
  }
  r.settingsOk = true;
  return r;
}

// Total number, geometric mean diameter and standard deviation of `out`'s
// values, and their uncertainties: `variance(g)` is the variance of the sum
// of g_j x dN/dlogDp_j.
template <class Variance>
void Totals(const ScanResponse& r, SizeDistribution& out, Variance variance) {
  const std::size_t n = r.diameters.size();
  double total = 0.0, sumLog = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const double dn = out.dNdlogDp[j] * r.dlog[j];
    total += dn;
    sumLog += dn * r.logDiameter[j];
  }
  out.totalNumber = total;
  out.totalNumberUncertainty = std::sqrt(variance(r.dlog));
  if (!(total > 0.0)) return;
  const double meanLog = sumLog / total;
  double sumSq = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const double dev = r.logDiameter[j] - meanLog;
    sumSq += out.dNdlogDp[j] * r.dlog[j] * dev * dev;
  }
  out.geometricMeanDiameter = std::exp(meanLog);
  const double s = std::sqrt(sumSq / total);
  out.geometricStdDev = std::exp(s);
  // First order: d(mean log)/dn_j = dlog_j (lnD_j - mean) / N and
  // d(s^2)/dn_j = dlog_j ((lnD_j - mean)^2 - s^2) / N.
  std::vector<double> gMean(n), gSq(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double dev = r.logDiameter[j] - meanLog;
    gMean[j] = r.dlog[j] * dev / total;
    gSq[j] = r.dlog[j] * (dev * dev - s * s) / total;
  }
  out.geometricMeanDiameterUncertainty = out.geometricMeanDiameter * std::sqrt(variance(gMean));
  out.geometricStdDevUncertainty = s > 0.0 ? out.geometricStdDev * std::sqrt(variance(gSq)) / (2.0 * s) : kNaN;
}

template <class Report>
void ReportOutOfRange(Report& report) {
  report(Problem::OutOfRange,
         "values beyond the range of numbers at bins in range (an efficiency, a penetration or a flow near 0); "
         "they get no value");
}

// Totals of finite values can still overflow (or a bin's width in log
// diameter, between a subnormal lower size and the next bin): then the
// sample has no totals.
template <class Report>
void KeepTotalsInRange(SizeDistribution& out, Report& report) {
  const double all[] = {out.totalNumber, out.totalNumberUncertainty, out.geometricMeanDiameter,
                        out.geometricMeanDiameterUncertainty, out.geometricStdDev, out.geometricStdDevUncertainty};
  // The total always has a value once computed (0 x an infinite bin width
  // is NaN); the others are NaN where the total is 0.
  bool finite = std::isfinite(out.totalNumber);
  for (double v : all) finite = finite && (std::isnan(v) || std::isfinite(v));
  if (finite) return;
  report(Problem::OutOfRange, "the sample's totals lie beyond the range of numbers; it gets no totals");
  out.totalNumber = out.totalNumberUncertainty = kNaN;
  out.geometricMeanDiameter = out.geometricMeanDiameterUncertainty = kNaN;
  out.geometricStdDev = out.geometricStdDevUncertainty = kNaN;
}

// `values` and `uncertainties` are out's bins, to be written; they hold NaN.
template <class Report>
void ApplyRegularized(const ScanResponse& r, const ScanInputs& scan, Report report, double perCount,
                      SizeDistribution& out, double* values, double* uncertainties) {
  const std::size_t n = r.diameters.size();
  const std::size_t m = r.nodes.size();
  const std::size_t step = m > 1 ? r.nodes[1] - r.nodes[0] : 1;
  bool complete = r.everyBinHasValue;
  if (r.firstBin + n > scan.counts.size()) {
    report(Problem::CountsMissing, "the counts end before the upper size; bins without counts get no value");
    complete = false;
  }
  // Each group's concentration and its Poisson variance; groups with a bin
  // without counts are left out.
  std::vector<double> y(m, 0.0), variance(m, 0.0);
  std::vector<char> measured(m, 1);
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t k = r.firstBin + j;
    const std::size_t g = r.groupOf[j];
    if (k >= scan.counts.size()) {
      measured[g] = 0;
      continue;
    }
    y[g] += scan.counts[k] * perCount;
    variance[g] += scan.counts[k] * perCount * perCount;
  }
  std::vector<double> b, d;
  std::size_t rows = 0;
  for (std::size_t g = 0; g < m; ++g) {
    if (!measured[g]) continue;
    // At least one count's variance: an empty group still says "few".
    const double w = 1.0 / std::sqrt(std::max(variance[g], perCount * perCount));
    for (std::size_t i = 0; i < m; ++i) b.push_back(r.kernel[g * m + i] * w);
    d.push_back(y[g] * w);
    ++rows;
  }
  const TikhonovSolution x = NonNegativeTikhonov(b, rows, m, d);
  if (!x.solved) return;
  // The nodes' weights of each bin, for its value and its uncertainty.
  std::vector<Hat> hats(n);
  bool outOfRange = false;
  for (std::size_t j = 0; j < n; ++j) {
    const Hat h = HatAt(r.nodes, step, j);
    hats[j] = h;
    const std::size_t i = h.first;
    const double a = 1.0 - h.next, c = h.next;
    const bool counted = r.firstBin + j < scan.counts.size() && !std::isnan(r.toDensity[j]);
    if (!counted) continue;
    const double value = a * x.x[i] + c * x.x[i + 1];
    const double v = a * a * x.covariance[i * m + i] + 2.0 * a * c * x.covariance[i * m + i + 1] +
                     c * c * x.covariance[(i + 1) * m + i + 1];
    const double u = std::sqrt(std::max(0.0, v));
    if (!(std::isfinite(value) && std::isfinite(u))) {
      outOfRange = true;
      continue;
    }
    values[j] = value;
    uncertainties[j] = u;
  }
  if (outOfRange) ReportOutOfRange(report);
  if (!complete || outOfRange) return;
  Totals(r, out, [&](const std::vector<double>& g) {
    std::vector<double> onNodes(m, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
      onNodes[hats[j].first] += g[j] * (1.0 - hats[j].next);
      onNodes[hats[j].first + 1] += g[j] * hats[j].next;
    }
    double v = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t k = 0; k < m; ++k) v += onNodes[i] * x.covariance[i * m + k] * onNodes[k];
    }
    return std::max(0.0, v);
  });
  KeepTotalsInRange(out, report);
}

// `known` is scratch space, kept between the samples of a chain; the bins'
// values go to `block`.
SizeDistribution Apply(const ScanResponse& r, const ScanInputs& scan, std::vector<Diagnostic>* diagnostics,
                       std::size_t sampleIndex, BinValuesBlock& block, std::vector<double>& known,
                       std::vector<double>& knownVariance) {
  auto report = [&](Problem problem, const std::string& message) {
    if (diagnostics != nullptr) diagnostics->push_back({sampleIndex, problem, message});
  };
  for (const Finding& f : r.findings) report(f.problem, f.message);

  SizeDistribution out;
  out.firstBin = r.firstBin;
  out.diameters = r.diameters;
  out.lowerBounds = r.lowerBounds;
  out.upperBounds = r.upperBounds;
  const std::size_t n = r.diameters.size();
  auto [values, valueView] = block.Take(n);
  auto [uncertainties, uncertaintyView] = block.Take(n);
  out.dNdlogDp = std::move(valueView);
  out.uncertainty = std::move(uncertaintyView);
  if (!r.settingsOk || r.regularized) {
    std::fill(values, values + n, kNaN);
    std::fill(uncertainties, uncertainties + n, kNaN);
  }
  if (!r.settingsOk) return out;

  const double perCount = r.concentrationPerCount / std::max<std::uint16_t>(scan.scansPerSample, 1);
  if (r.regularized) {
    ApplyRegularized(r, scan, report, perCount, out, values, uncertainties);
    return out;
  }
  // The distribution as the corrections of smaller bins use it: no value
  // counts as 0. One zero more past the last bin.
  known.assign(n + 1, 0.0);
  knownVariance.assign(n + 1, 0.0);
  bool complete = r.everyBinHasValue;
  if (r.firstBin + n > scan.counts.size()) {
    report(Problem::CountsMissing, "the counts end before the upper size; bins without counts get no value");
    complete = false;
  }
  bool outOfRange = false;
  for (std::size_t j = n; j-- > 0;) {
    const std::size_t k = r.firstBin + j;
    if (k >= scan.counts.size()) {
      values[j] = uncertainties[j] = kNaN;
      continue;
    }
    double c = scan.counts[k] * perCount;
    // Poisson: the variance of a count is the count.
    double variance = scan.counts[k] * perCount * perCount;
    for (std::uint32_t e = r.contributionStart[j]; e < r.contributionStart[j + 1]; ++e) {
      const Contribution& m = r.contributions[e];
      c -= m.weightLow * known[m.low] + m.weightHigh * known[m.low + 1];
      variance += m.weightLow * m.weightLow * knownVariance[m.low] + m.weightHigh * m.weightHigh * knownVariance[m.low + 1];
    }
    double v = std::max(0.0, c) * r.toDensity[j];
    double u = std::sqrt(variance) * r.toDensity[j];
    // A NaN factor is a bin without a value (reported already); anything
    // else not finite overflowed on the way.
    if (!std::isnan(r.toDensity[j]) && !(std::isfinite(c) && std::isfinite(v) && std::isfinite(u))) {
      v = u = kNaN;
      outOfRange = true;
    }
    values[j] = v;
    uncertainties[j] = u;
    if (!std::isnan(v)) {
      known[j] = v;
      knownVariance[j] = u * u;
    }
  }
  if (outOfRange) ReportOutOfRange(report);
  if (!complete || outOfRange) return out;
  Totals(r, out, [&](const std::vector<double>& g) {
    double v = 0.0;
    for (std::size_t j = 0; j < n; ++j) v += g[j] * out.uncertainty[j] * g[j] * out.uncertainty[j];
    return v;
  });
  KeepTotalsInRange(out, report);
  return out;
}

// What makes two samples' responses equal: the same diameter array (the
// export shares one between samples with equal scans and gas) and the same
// settings, bit for bit.
struct ResponseKey {
  const double* diameters = nullptr;
  std::size_t bins = 0;
  std::array<std::uint64_t, 14> settings{};
  std::uint16_t upTime = 0, polarity = 0, dataRate = 0;
  bool readable = true;
  bool operator==(const ResponseKey&) const = default;
};

ResponseKey KeyOf(const ScanInputs& s, const InversionOptions& options) {
  auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  // Values the response does not read under these options leave it alone.
  const bool diffusing = options.transfer == InversionOptions::Transfer::Diffusing;
  const bool usesTemperature = diffusing || options.tubeLength > 0.0 || options.equivalentLength > 0.0 ||
                               options.tubeLengthFromFile;
  auto used = [&](bool use, double x) { return use ? bits(x) : 0; };
  return {s.binDiameters.data(),
          s.binDiameters.size(),
          {bits(s.sheathFlow), bits(s.aerosolFlow), bits(s.lowerSize), bits(s.upperSize), bits(s.delayTime),
           bits(s.transitTime), bits(s.viscosity), bits(s.meanFreePath), used(usesTemperature, std::round(s.temperature * 2.0)),
           used(options.tubeLengthFromFile, s.tubeLength), used(diffusing, s.dmaInnerRadius),
           used(diffusing, s.dmaOuterRadius), used(diffusing, s.dmaLength), 0},
          s.scanUpTime,
          s.hvPolarity,
          s.dataRate,
          s.readable};
}

// The sheath gas temperature the sample records (degrees Celsius) in K;
// 0 (the reference value) where it records none: files write 0 or -100 then.
double SampleTemperature(const SMPSSample& s) {
  const double c = s.sheathTemperature;
  if (!(c > -60.0 && c < 100.0) || c == 0.0) return 0.0;
  return c + 273.15;
}

}  // namespace

void LogBinBounds(std::span<const double> d, std::span<double> lower, std::span<double> upper, double loneLower,
                  double loneUpper) {
  const std::size_t n = std::min({d.size(), lower.size(), upper.size()});
  if (n == 0) return;
  if (n == 1) {
    lower[0] = d[0] * loneLower;
    upper[0] = d[0] * loneUpper;
    return;
  }
  for (std::size_t j = 0; j + 1 < n; ++j) {
    const double edge = std::sqrt(d[j] * d[j + 1]);
    upper[j] = edge;
    lower[j + 1] = edge;
  }
  lower[0] = d[0] * d[0] / upper[0];
  upper[n - 1] = d[n - 1] * d[n - 1] / lower[n - 1];
}

ScanInputs ScanInputsOf(const SMPSSample& s) {
  ScanInputs in;
  in.readable = s.readable;
  in.counts = s.rawCounts.values();
  in.binDiameters = s.binDiameters.values();
  in.sheathFlow = s.sheathFlow;
  in.aerosolFlow = s.aerosolFlow;
  in.lowerSize = s.lowerSize;
  in.upperSize = s.upperSize;
  in.delayTime = s.delayTime;
  in.transitTime = s.transitTime;
  in.scanUpTime = s.scanUpTime;
  in.scansPerSample = s.scansPerSample;
  in.dataRate = s.dataRate;
  in.hvPolarity = s.hvPolarity;
  in.viscosity = SampleViscosity(s);
  in.meanFreePath = SampleMeanFreePath(s);
  in.temperature = SampleTemperature(s);
  in.tubeLength = s.tubeLength > 0.0 && std::isfinite(s.tubeLength) ? s.tubeLength : 0.0;
  in.dmaInnerRadius = s.dmaInnerRadius;
  in.dmaOuterRadius = s.dmaOuterRadius;
  in.dmaLength = s.dmaLength;
  return in;
}

SizeDistribution InvertScan(const ScanInputs& scan, const InversionOptions& options,
                            std::vector<Diagnostic>* diagnostics, std::size_t sampleIndex) {
  std::vector<double> scratch, scratchVariance;
  BinValuesBlock block(2 * scan.binDiameters.size());
  return Apply(BuildResponse(scan, options), scan, diagnostics, sampleIndex, block, scratch, scratchVariance);
}

SizeDistribution InvertSample(const SMPSSample& sample, const InversionOptions& options,
                              std::vector<Diagnostic>* diagnostics, std::size_t sampleIndex) {
  return InvertScan(ScanInputsOf(sample), options, diagnostics, sampleIndex);
}

std::vector<SizeDistribution> InvertScans(std::span<const ScanInputs> scans, const InversionOptions& options,
                                          std::vector<Diagnostic>* diagnostics) {
  std::vector<SizeDistribution> out;
  out.reserve(scans.size());
  // The responses built last, by their samples' axis and settings. A chain
  // rarely has more than a few scan set-ups; an odd sample between samples
  // of one set-up leaves theirs in place.
  constexpr std::size_t kKept = 8;
  std::vector<std::pair<ResponseKey, ScanResponse>> kept;
  std::vector<double> scratch, scratchVariance;
  // A sample's bins in range are among its diameters.
  std::size_t capacity = 0;
  for (const ScanInputs& scan : scans) capacity += 2 * scan.binDiameters.size();
  BinValuesBlock block(capacity);
  for (std::size_t i = 0; i < scans.size(); ++i) {
    const ResponseKey key = KeyOf(scans[i], options);
    auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& entry) { return entry.first == key; });
    if (it == kept.end()) {
      if (kept.size() == kKept) kept.pop_back();
      kept.emplace(kept.begin(), key, BuildResponse(scans[i], options));
      it = kept.begin();
    } else if (it != kept.begin()) {
      std::rotate(kept.begin(), it, it + 1);  // most recent first
      it = kept.begin();
    }
    out.push_back(Apply(it->second, scans[i], diagnostics, i, block, scratch, scratchVariance));
  }
  return out;
}

std::vector<SizeDistribution> InvertSamples(std::span<const SMPSSample> samples, const InversionOptions& options,
                                            std::vector<Diagnostic>* diagnostics) {
  std::vector<ScanInputs> scans;
  scans.reserve(samples.size());
  for (const SMPSSample& s : samples) scans.push_back(ScanInputsOf(s));
  return InvertScans(scans, options, diagnostics);
}

}  // namespace inversion
