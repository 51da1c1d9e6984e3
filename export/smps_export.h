#pragma once
// The SMPS export: an opened mobility sizer file chain (".S80" or ".S82")
// becomes the SMPS CSV. Every sample of the chain's record index is selected
// in turn and copied into the sample array with its DMA transit time,
// impactor cut size and the diameter classified at each 0.1 s bin; then the
// sample table is written from the array, which is emptied again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "smpscalc/smps_sample.h"

namespace datafile {
class SmpsFile;
class Smps2File;
}  // namespace datafile

// Exports the chain `reader` has open to `outputPath`. Stopped, with no
// problem, only when there is no reader. When the CSV cannot be created or
// not every byte reaches it, the status holds an OutputFailed problem; the
// samples are selected all the same. `samples` is the application's sample
// array: empty before and after.
datafile::ExportStatus ExportSmpsCsv(datafile::SmpsFile* reader, const std::string& outputPath,
                                     SmpsSampleArray& samples, char separator);
datafile::ExportStatus ExportSmps2Csv(datafile::Smps2File* reader, const std::string& outputPath,
                                      SmpsSampleArray& samples, char separator);

// Fills `samples` from the chain `reader` has open exactly as the export
// does before it writes the sample table (the same samples, values, transit
// times, cut sizes and bin diameters; a record that cannot be read has
// `readable` false), and writes nothing. False only when there is no reader.
bool ReadSmpsSamples(datafile::SmpsFile* reader, SmpsSampleArray& samples);
bool ReadSmps2Samples(datafile::Smps2File* reader, SmpsSampleArray& samples);

// The same, calling `filled(index, sample)` with each readable sample as soon
// as its record has been copied, in sample order, before the bin diameters
// are assigned. The caller may take the sample's dead times there (move them
// elsewhere and clear them), so a long chain's dead times need not all be
// held in the samples at once; nothing else of the sample may change.
using SampleFilled = std::function<void(std::size_t index, SMPSSample& sample)>;
bool ReadSmpsSamples(datafile::SmpsFile* reader, SmpsSampleArray& samples, const SampleFilled& filled);
bool ReadSmps2Samples(datafile::Smps2File* reader, SmpsSampleArray& samples, const SampleFilled& filled);

// What a sample's bin diameters depend on, besides their number: the scan,
// the delay and transit times and the gas properties the calculator used.
struct BinDiameterInputs {
  std::uint16_t scanUpTime = 0;
  std::uint32_t binCount = 0;
  double delayTime = 0.0;
  double transitTime = 0.0;
  double lowerSize = 0.0;
  double upperSize = 0.0;
  double viscosity = 0.0;
  double meanFreePath = 0.0;
};

// Which samples share one diameter array: the arrays computed last, by their
// exact inputs (bit patterns, so -0.0 and 0.0 or two NaN payloads count as
// different inputs). A sample whose inputs are still held shares the array
// computed for them, which is what the iteration gives for it anyway. The
// cache holds the number of the computation that makes an array, so the
// export can decide the sharing in sample order before it computes.
class BinDiameterCache {
 public:
  // The computation made for exactly these inputs, if it is still held.
  const std::size_t* Find(const BinDiameterInputs& inputs);
  void Insert(const BinDiameterInputs& inputs, std::size_t computation);
  std::uint64_t hits() const { return hits_; }
  std::uint64_t misses() const { return misses_; }

 private:
  static constexpr std::size_t kSlots = 16;
  struct Slot {
    std::array<std::uint64_t, 8> key{};
    std::size_t computation = 0;
    std::uint64_t lastUse = 0;
    bool used = false;
  };
  static std::array<std::uint64_t, 8> Key(const BinDiameterInputs& inputs);
  std::array<Slot, kSlots> slots_{};
  std::uint64_t clock_ = 0;
  std::uint64_t hits_ = 0;
  std::uint64_t misses_ = 0;
};

// The bin diameters of a chain's samples, decided but not yet computed: the
// distinct inputs in the order of their first sample, and which of them each
// sample takes (kNone for a sample that could not be read, which has none).
// Samples with the same computation share one array, as in the export.
struct BinDiameterPlan {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<BinDiameterInputs> computations;
  std::vector<std::size_t> computationOf;
  bool s82 = false;  // which calculator computes them
};

// Fills `samples` as ReadSmpsSamples does, calling `filled` as above, but
// leaves their bin diameters (and the zero dead times of ".S80" samples, one
// per bin of the plan) empty and says in `plan` how they are made.
// ComputeBinDiameters then makes exactly the arrays the export would give.
bool ReadSmpsSamples(datafile::SmpsFile* reader, SmpsSampleArray& samples, const SampleFilled& filled,
                     BinDiameterPlan& plan);
bool ReadSmps2Samples(datafile::Smps2File* reader, SmpsSampleArray& samples, const SampleFilled& filled,
                      BinDiameterPlan& plan);

// The arrays of every computation of `plan`, in its order, spread over the
// threads `threads` allows when there are enough of them (each the same
// whatever the number of threads).
std::vector<SharedArray<double>> ComputeBinDiameters(const BinDiameterPlan& plan, unsigned threads);

// Samples whose diameters need computing, below which the export computes
// them all on its own thread and starts none.
constexpr std::size_t kParallelDiameterSamples = 64;
// The environment variable that limits the threads of the diameter
// computation (1: the export's own thread only).
constexpr const char* kThreadsVariable = "SIZERCONV_THREADS";
