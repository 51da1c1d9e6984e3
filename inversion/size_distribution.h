#pragma once
// Particle number size distribution (dN/dlogDp) of mobility sizer samples,
// inverted from the raw counts of their voltage scans.
//
// The distribution of a sample lies on the sample's own time bins: every
// 0.1 s bin whose diameter (the one the CSV prints, from the mobility
// classified at that bin) lies between the sample's lower and upper size.
// For each bin, from the largest diameter down:
//   1. counts -> number concentration at the counter: counts / (aerosol flow
//      x 0.1 s x scans per sample);
//   2. minus what particles with 2, 3, ... charges of larger diameters, whose
//      distribution is already known, add at the bin's mobility;
//   3. divided by what one unit of dN/dlogDp of singly charged particles
//      gives at the bin: charge fraction x counter efficiency x penetration
//      x the integral of the transfer function over the distribution,
//      integral of Omega over ln(Z/Z*) / (|dlnZ/dlnDp| ln 10).
// The transfer function is by default the non-diffusing triangle (Knutson
// and Whitby 1975), on request Stolzenburg's diffusing one (inversion/
// transport.h); the penetration is 1 unless lengths of tube are given for
// diffusion losses (Gormley and Kennedy 1949, the sampling line and an
// equivalent length for the instrument, in series at the aerosol flow).
// Multiply charged particles go through the same kernel at their own
// diameters. Negative results of step 2 are set to 0.
//
// Each bin also gets its standard uncertainty from Poisson counting
// statistics, carried to first order through steps 1 to 3 (the subtracted
// multiple-charge terms add their own variance, taken as independent).
//
// Everything here is a pure function of its arguments: no global state, no
// output; problems are returned as diagnostics. Calls may run in parallel,
// also on the same samples, which are only read.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "inversion/charging.h"
#include "smpscalc/smps_sample.h"

namespace inversion {

// A point of a counter detection-efficiency curve.
struct EfficiencyPoint {
  double diameterNm = 0.0;
  double efficiency = 0.0;  // 0..1
};

struct InversionOptions {
  // Highest number of charges considered, 1 to 20; 1 switches the
  // multiple-charge correction off.
  int maxCharges = 6;
  // Counter detection efficiency by diameter, interpolated linearly in log
  // diameter and held at the end values beyond the first and last point.
  // Empty: every particle that reaches the counter is counted.
  std::vector<EfficiencyPoint> counterEfficiency;
  // Temperature of Gunn's formula (3 charges and more), K.
  double chargingTemperature = kChargingTemperature;
  // Diffusion losses: the length of the sampling line (m) and the
  // equivalent length (m) that stands for the losses inside the
  // instrument; 0 for none. With `tubeLengthFromFile` the sampling line is
  // the length the sample records (".S82" headers) where it is positive.
  double tubeLength = 0.0;
  bool tubeLengthFromFile = false;
  double equivalentLength = 0.0;
  enum class Transfer { Triangle, Diffusing };
  Transfer transfer = Transfer::Triangle;
  // Sequential: bin by bin from the largest diameter down (above).
  // Regularized: the whole kernel (every charge, the transfer function, the
  // losses and the counter efficiency) inverted at once by non-negative
  // Tikhonov regularisation (inversion/tikhonov.h), the distribution
  // piecewise linear between nodes every few bins (about 32 over the scan),
  // the counts of the bins nearest each node summed and weighted by their
  // Poisson standard deviations.
  enum class Method { Sequential, Regularized };
  Method method = Method::Sequential;
};

// What the inversion reads of one sample. The views must outlive the call.
struct ScanInputs {
  bool readable = true;  // false: the sample's record could not be read
  std::span<const std::uint32_t> counts;  // per 0.1 s bin
  std::span<const double> binDiameters;   // nm, per bin, as the CSV prints them
  double sheathFlow = 0.0;   // m^3/s
  double aerosolFlow = 0.0;  // m^3/s
  double lowerSize = 0.0;    // nm
  double upperSize = 0.0;    // nm
  double delayTime = 0.0;    // s
  double transitTime = 0.0;  // s
  std::uint16_t scanUpTime = 0;  // s
  std::uint16_t scansPerSample = 1;  // 0 counts as 1
  std::uint16_t dataRate = 0;  // bins per second as recorded (".S82"); 0 = not recorded (".S80"), taken as 10
  std::uint16_t hvPolarity = 0;  // 2 = positive rod
  double viscosity = 0.0;     // Pa s, the gas values the diameters were computed with
  double meanFreePath = 0.0;  // m
  double temperature = 0.0;   // K, of the sample gas; 0 = not recorded (reference value)
  double tubeLength = 0.0;    // m, the sampling line as recorded; 0 = not recorded
  double dmaInnerRadius = 0.0, dmaOuterRadius = 0.0, dmaLength = 0.0;  // m
};

// The inputs of a filled sample record (its gas values as the export chose them).
// Bounds of size bins given by their diameters (any unit), the bounds every
// output of the package uses: between two neighbours their geometric mean,
// the first and last bin reaching half a bin (in log diameter) beyond their
// diameters. A lone bin reaches from `loneLower` to `loneUpper` times its
// diameter (NaN: no bounds). A missing diameter (NaN) makes the bounds that
// depend on it NaN. `lower` and `upper` hold as many values as `diameters`.
void LogBinBounds(std::span<const double> diameters, std::span<double> lower, std::span<double> upper,
                  double loneLower = std::numeric_limits<double>::quiet_NaN(),
                  double loneUpper = std::numeric_limits<double>::quiet_NaN());

ScanInputs ScanInputsOf(const SMPSSample& sample);

// What can be wrong with a sample's settings or data.
enum class Problem {
  UnreadableRecord,     // the sample's record could not be read from its file
  BadFlows,             // sheath or aerosol flow not positive, or the aerosol flow not below the sheath flow
  BadSizeRange,         // lower size not positive or not below the upper size
  BadGas,               // viscosity or mean free path not positive
  BadScan,              // the scan does not run from the lower to the upper size (up-scan time not above tf)
  BadDataRate,          // a data rate other than ten bins per second, which the bin diameters assume
  NoBinsInRange,        // no bin diameter lies between the lower and upper size
  DiametersNotRising,   // the bin diameters in range do not increase
  CountsMissing,        // the counts end before the last bin in range
  BadOptions,           // charges outside 1..20, a temperature not positive, an efficiency curve whose
                        // diameters do not rise or whose efficiencies leave 0..1
  ZeroEfficiency,       // the counter efficiency is 0 at a bin in range
  BadDma,               // the diffusing transfer function needs radii 0 < inner < outer and a positive length
  NoTubeLength,         // the tube length is to come from the sample, which records none: no line losses
  OutOfRange,           // a value or total beyond the range of doubles (an efficiency or a flow near 0)
};

struct Diagnostic {
  std::size_t sample = 0;  // index in the chain; 0 for a single sample
  Problem problem{};
  std::string message;     // one line of English, without the sample number
};

// The values of one sample's bins in range: a read-only view into a block of
// memory that all distributions of one call share (a chain's values in one
// allocation, not two per sample). The block lives as long as any view of it.
class BinValues {
 public:
  using value_type = double;
  using const_iterator = const double*;
  using iterator = const_iterator;
  BinValues() = default;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const double& operator[](std::size_t j) const { return data_[j]; }
  const double* data() const { return data_; }
  const double* begin() const { return data_; }
  const double* end() const { return data_ + size_; }
  operator std::span<const double>() const { return {data_, size_}; }  // NOLINT: a view, like the span
  // Equal values (as std::vector compares them: NaN equals nothing).
  bool operator==(const BinValues& other) const;

 private:
  friend class BinValuesBlock;
  BinValues(std::shared_ptr<void> block, double* data, std::size_t size)
      : block_(std::move(block)), data_(data), size_(size) {}
  std::shared_ptr<void> block_;
  double* data_ = nullptr;
  std::size_t size_ = 0;
};

struct SizeDistribution {
  // The bins in range are bins firstBin .. firstBin + size - 1 of the sample.
  // Samples of a chain with the same scan axis share one set of bin arrays
  // (SharesWith tells), as the export's records share their diameters.
  std::size_t firstBin = 0;
  SharedArray<double> diameters;    // nm: the bins' CSV diameters
  SharedArray<double> lowerBounds;  // nm: geometric means of neighbouring diameters; the
  SharedArray<double> upperBounds;  //     outermost half a bin out, within lower and upper size
  BinValues dNdlogDp;     // cm^-3, one per bin
  BinValues uncertainty;  // cm^-3, standard uncertainty of each dN/dlogDp
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  double totalNumber = kNaN;            // cm^-3: sum of dN/dlogDp x log10(upper / lower bound)
  double geometricMeanDiameter = kNaN;  // nm
  double geometricStdDev = kNaN;
  // Standard uncertainties of the three, first order from the bins'.
  double totalNumberUncertainty = kNaN;
  double geometricMeanDiameterUncertainty = kNaN;
  double geometricStdDevUncertainty = kNaN;
};

// One sample. Problems are appended to `diagnostics` (may be null) with
// sample number `sampleIndex`; a sample with a problem in its settings gets
// NaN values and totals, never an exception.
SizeDistribution InvertScan(const ScanInputs& scan, const InversionOptions& options,
                            std::vector<Diagnostic>* diagnostics, std::size_t sampleIndex = 0);
SizeDistribution InvertSample(const SMPSSample& sample, const InversionOptions& options,
                              std::vector<Diagnostic>* diagnostics, std::size_t sampleIndex = 0);

// Every sample of a chain, in order. Samples that share their scan axis and
// settings (the usual case) share the work that does not depend on counts,
// so a chain costs little more than its counts.
std::vector<SizeDistribution> InvertSamples(std::span<const SMPSSample> samples, const InversionOptions& options,
                                            std::vector<Diagnostic>* diagnostics);
std::vector<SizeDistribution> InvertScans(std::span<const ScanInputs> scans, const InversionOptions& options,
                                          std::vector<Diagnostic>* diagnostics);

}  // namespace inversion
