// datagen commands for mobility sizer files (".S80", ".S82").

#include <cstdio>

#include "tools/commands/command.h"
#include "tools/datagen/smps_writer.h"

namespace {

// Shared body of the two chain commands, which differ in the extension and in the name shown in
// the error text. VERSION is passed on unchecked, and BuildSmps gives a number it has no case for
// the version 266 layout.
int SmpsChain(const std::vector<std::string>& args, const std::string& extension, const char* name) {
  if (args.size() < 4) throw std::invalid_argument(std::string(name) + " needs FOLDER BASE VERSION SAMPLES...");
  auto version = static_cast<std::uint32_t>(datagen::ParseCount(args[2]));
  std::vector<int> samples;
  for (std::size_t i = 3; i < args.size(); ++i) {
    long n = datagen::ParseCount(args[i]);
    // The header holds the sample count in 16 bits, so 65536 samples would be stored as 0.
    if (n > 65535) throw std::invalid_argument("at most 65535 samples per file: " + args[i]);
    samples.push_back(static_cast<int>(n));
  }
  for (const auto& file : datagen::WriteSmpsChain(args[0], args[1], extension, version, samples)) {
    std::printf("%s/%s\n", args[0].c_str(), file.c_str());
  }
  return 0;
}

// These wrappers bind the extension, because Command::run takes the argument list alone.
int S80Chain(const std::vector<std::string>& args) { return SmpsChain(args, ".S80", "s80-chain"); }
int S82Chain(const std::vector<std::string>& args) { return SmpsChain(args, ".S82", "s82-chain"); }

int SmpsDamaged(const std::vector<std::string>& args) {
  if (args.size() != 1) throw std::invalid_argument("smps-damaged needs FOLDER");
  for (const auto& file : datagen::WriteDamagedSmpsFiles(args[0])) std::printf("%s/%s\n", args[0].c_str(), file.c_str());
  return 0;
}

int SmpsBenchmarkChain(const std::vector<std::string>& args) {
  // The size test comes first so that args[4] exists when it is read. The word is checked here
  // because the call below compares it with "own-gas" only, and a misspelling would otherwise
  // count as "shared".
  if (args.size() != 5 || (args[4] != "shared" && args[4] != "own-gas")) {
    throw std::invalid_argument("smps-benchmark-chain needs FOLDER BASE EXTENSION VERSION shared|own-gas");
  }
  auto version = static_cast<std::uint32_t>(datagen::ParseCount(args[3]));
  for (const auto& file : datagen::WriteSmpsBenchmarkChain(args[0], args[1], args[2], version, args[4] == "own-gas")) {
    std::printf("%s/%s\n", args[0].c_str(), file.c_str());
  }
  return 0;
}

// A pointer to a literal is initialised at compile time, so it is ready when the registrars below
// copy it.
const char* const kChainUsage =
    "FOLDER BASE VERSION SAMPLES_FILE1 [SAMPLES_FILE2 ...]  (one file: BASE.ext, more: BASE_1.ext ...)";
datagen::Registrar s80Chain("s80-chain", {kChainUsage, S80Chain});
datagen::Registrar s82Chain("s82-chain", {kChainUsage, S82Chain});
datagen::Registrar smpsBenchmarkChain(
    "smps-benchmark-chain",
    {"FOLDER BASE EXTENSION VERSION shared|own-gas  (the 3000-sample, 1350-bin chain of the SMPS benchmarks)",
     SmpsBenchmarkChain});
datagen::Registrar smpsDamaged("smps-damaged", {"FOLDER  (damaged .S80/.S82 files for manual runs)", SmpsDamaged});

}  // namespace
