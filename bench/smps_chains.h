#pragma once
// The SMPS benchmark inputs: 3-file chains holding 3000 samples of 1350
// raw-data bins (120 s up, 15 s retrace, ten bins per second), both kinds:
//   shared:  every sample has the same scan settings and no gas values of its
//            own, so all of them use the header's reference gas (the usual
//            case for files that record none);
//   own gas: every sample records its own viscosity and mean free path, so
//            each needs its own diameter iteration.
// The first file's header counts the whole measurement (3000), so a reader
// selects every sample of the chain, crossing into the second and third files.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/datagen/byte_builder.h"
#include "tools/datagen/smps_writer.h"

namespace bench {

inline constexpr int kChainFiles = 3;
inline constexpr int kChainSamplesPerFile = 1000;
inline constexpr int kChainSamples = kChainFiles * kChainSamplesPerFile;
inline constexpr std::uint64_t kChainBins = 1350;

// A folder of its own for the generated chains, removed when the program ends.
class ChainFolder {
 public:
  explicit ChainFolder(const std::string& prefix)
      : path_((std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))).string()) {
    std::filesystem::create_directories(path_);
  }
  ~ChainFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

  // Writes <base>_1..3<extension> once and returns the first file's path.
  std::string WriteChain(const std::string& base, const std::string& extension, std::uint32_t version,
                         bool ownGas) const {
    const std::string first = path_ + "/" + base + "_1" + extension;
    if (std::filesystem::exists(first)) return first;
    // The same chains as `datagen smps-benchmark-chain` writes for the Python
    // package's benchmark.
    return path_ + "/" + datagen::WriteSmpsBenchmarkChain(path_, base, extension, version, ownGas).front();
  }

 private:
  std::string path_;
};

}  // namespace bench
