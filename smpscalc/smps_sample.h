#pragma once
// SMPSSample: everything the SMPS CSV prints about one sample of a mobility
// sizer file (".S80" or ".S82"): the scan settings, flows, gas and DMA values
// and instrument texts copied from the reader, the transit time, impactor cut
// size and bin diameters computed for it, and its raw counts and dead times.
// The records live in the sample array only while one export runs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/calendar.h"

// An immutable array that several records may hold at once. Samples of one
// measurement often have identical bin diameters (same scan settings and
// gas) or identical zero dead times; they then share one array instead of
// each keeping a copy. Nothing changes an array once it is made, so sharing
// is invisible to the readers of a record.
template <class T>
class SharedArray {
 public:
  SharedArray() = default;
  SharedArray(std::vector<T> values) {  // NOLINT: implicit, like the vector it wraps
    if (!values.empty()) values_ = std::make_shared<const std::vector<T>>(std::move(values));
  }
  SharedArray(std::initializer_list<T> values) : SharedArray(std::vector<T>(values)) {}

  std::size_t size() const { return values_ ? values_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](std::size_t k) const { return (*values_)[k]; }
  const std::vector<T>& values() const { return values_ ? *values_ : Empty(); }
  // True when both hold the very same array (not merely equal contents).
  bool SharesWith(const SharedArray& other) const { return values_ == other.values_; }
  void clear() { values_.reset(); }

 private:
  static const std::vector<T>& Empty() {
    static const std::vector<T> empty;
    return empty;
  }
  std::shared_ptr<const std::vector<T>> values_;
};

// One sample of the export. A record starts empty: texts empty, numbers 0,
// arrays empty; what the driver does not fill for a file kind stays so.
struct SMPSSample {
  // False for a sample whose record could not be read: the CSV prints its
  // number and leaves every value cell empty.
  bool readable = true;

  // Instrument identification (".S82" file header; "NA"/-1/0 for ".S80").
  std::string softwareVersion;
  std::string classifierSerial;
  std::string neutralizerSerial;
  std::string dmaSerial;
  std::string detectorSerial;
  std::int32_t neutralizerModel = 0;
  double delayTimeAdjust = 0.0;   // s
  double tubeLength = 0.0;        // as stored
  double relativeHumidity = 0.0;  // as stored
  std::int32_t purgeTime = 0;     // as stored; printed as unsigned 32-bit

  // Per raw-data time bin. The three lengths need not agree: the CSV prints
  // "-1.0" where an array is shorter than the longest counts array.
  SharedArray<std::uint32_t> rawCounts;
  SharedArray<std::uint32_t> deadTimes;
  SharedArray<double> binDiameters;  // nm

  // Bin count of ".S82" samples: sum of the phase durations (ms) x data rate.
  std::array<std::uint32_t, 4> phaseDurations{};
  std::uint16_t dataRate = 0;  // bins per second

  std::uint16_t scanUpTime = 0;   // s
  std::uint16_t retraceTime = 0;  // s
  std::uint16_t scansPerSample = 0;
  std::uint16_t hvPolarity = 0;  // 2 = positive
  double sheathTemperature = 0.0;
  double sheathPressure = 0.0;
  double viscosity = 0.0;        // Pa s, of the sample gas; 0 = not recorded
  double meanFreePath = 0.0;     // m, of the sample gas; 0 = not recorded
  double refViscosity = 0.0;     // Pa s, file header
  double refMeanFreePath = 0.0;  // m, file header
  double sheathFlow = 0.0;       // m^3/s
  double aerosolFlow = 0.0;      // m^3/s
  double dmaInnerRadius = 0.0;
  double dmaOuterRadius = 0.0;
  double dmaLength = 0.0;
  double density = 0.0;  // g/cm^3
  std::uint16_t impactorType = 0;  // 1 = none; 71, 457, 508 = nozzle code
  double transitTime = 0.0;  // s, computed
  double impactorD50 = 0.0;  // nm, computed
  double delayTime = 0.0;    // s
  double lowerSize = 0.0;    // nm
  double upperSize = 0.0;    // nm
  platform::CalendarTime startTime = 0;
  std::int32_t downScanFirst = 0;
  std::string title;
  std::string comment;
  double cpcInletFlow = 0.0;   // L/min, always 0
  double cpcSampleFlow = 0.0;  // L/min, always 0
  double lowVoltage = 0.0;     // V
  double highVoltage = 0.0;    // V
  std::int16_t statusFlag = 0;  // meaning depends on the counter model
};

// The sample array of one export, in sample order.
using SmpsSampleArray = std::vector<SMPSSample>;

// The gas value a sample's calculations use: the sample's own when it
// recorded one (greater than 0), else the file header's reference value.
// NaN counts as not recorded.
inline double GasValue(double own, double reference) { return own > 0.0 ? own : reference; }
inline double SampleViscosity(const SMPSSample& s) { return GasValue(s.viscosity, s.refViscosity); }
inline double SampleMeanFreePath(const SMPSSample& s) { return GasValue(s.meanFreePath, s.refMeanFreePath); }
