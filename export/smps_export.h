#pragma once
// The SMPS export: an opened mobility sizer file chain (".S80" or ".S82")
// becomes the SMPS CSV. Every sample of the chain's record index is selected
// in turn and copied into the sample array with its DMA transit time,
// impactor cut size and the diameter classified at each 0.1 s bin; then the
// sample table is written from the array, which is emptied again.

#include <array>
#include <cstdint>
#include <string>

#include "export/smps_sample.h"
#include "shell/result_codes.h"

namespace datafile {
class SmpsFile;
class Smps2File;
}  // namespace datafile

// Exports the chain `reader` has open to `outputPath`. False only when there
// is no reader. When the CSV cannot be created or not every byte reaches it,
// `resultCode` becomes 3; the samples are selected all the same. `samples`
// is the application's sample array: empty before and after.
bool ExportSmpsCsv(datafile::SmpsFile* reader, const std::string& outputPath, SmpsSampleArray& samples,
                   char separator, int& resultCode);
bool ExportSmps2Csv(datafile::Smps2File* reader, const std::string& outputPath, SmpsSampleArray& samples,
                    char separator, int& resultCode);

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

// The diameter arrays computed last, by their exact inputs (bit patterns,
// so -0.0 and 0.0 or two NaN payloads count as different inputs). Samples
// that share their scan settings and gas share one array, which is what the
// iteration gives for them anyway.
class BinDiameterCache {
 public:
  // The array computed for exactly these inputs, if it is still held.
  const SharedArray<double>* Find(const BinDiameterInputs& inputs);
  void Insert(const BinDiameterInputs& inputs, SharedArray<double> diameters);
  std::uint64_t hits() const { return hits_; }
  std::uint64_t misses() const { return misses_; }

 private:
  static constexpr std::size_t kSlots = 16;
  struct Slot {
    std::array<std::uint64_t, 8> key{};
    SharedArray<double> diameters;
    std::uint64_t lastUse = 0;
    bool used = false;
  };
  static std::array<std::uint64_t, 8> Key(const BinDiameterInputs& inputs);
  std::array<Slot, kSlots> slots_{};
  std::uint64_t clock_ = 0;
  std::uint64_t hits_ = 0;
  std::uint64_t misses_ = 0;
};
