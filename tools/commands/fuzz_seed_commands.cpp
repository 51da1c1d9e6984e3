// datagen fuzz-seeds: the seed corpora of the reader fuzz targets, valid
// files of every format and version, chains, and damaged files, each packed
// as the targets unpack their input.

#include <filesystem>
#include <stdexcept>

#include "tools/commands/command.h"
#include "tools/datagen/byte_builder.h"
#include "tools/datagen/fuzz_seed.h"
#include "tools/datagen/n10_writer.h"
#include "tools/datagen/o30_writer.h"
#include "tools/datagen/smps_writer.h"

namespace {

using Seeds = std::vector<std::pair<std::string, std::string>>;

// Creates the folder with any missing parents. A seed file that has the same name is overwritten,
// while other files already there stay, so a renamed seed leaves its old file in the corpus.
void WriteSeeds(const std::string& folder, const Seeds& seeds) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : seeds) {
    if (!datagen::WriteFile(folder + "/" + name, bytes)) throw std::runtime_error("cannot write " + folder);
  }
}

// Builds one three-record file and derives the other seeds from copies of it. The "cut" seed ends
// inside the first record: the signature takes 60 bytes and the header 9112, so records start at
// 9172 and byte 9300 lies 128 bytes into the 520-byte fixed part.
Seeds O30Seeds() {
  datagen::O30File one;
  one.channelsEnabled = 4;
  one.tableLength = 2;
  one.tableColumn1 = {1, 2};
  one.tableColumn2 = {3, 4};
  for (int j = 0; j < 3; ++j) one.records.push_back(datagen::SampleO30Record(j, 4));
  // BuildO30 writes secondValues only when secondCount is within 1 to 2048, so both have to be
  // set.
  one.records[1].secondCount = 2;
  one.records[1].secondValues = {5, 6};
  // The record still holds four channel values, so this count and the array's own count disagree.
  one.records[2].channelCount = 17;
  datagen::O30File a = one, b = one;
  a.nextFile = "chain_2.O30";
  b.previousFile = "chain_1.O30";
  datagen::O30File shortLength = one;
  // Only the stored length changes; the record keeps its full set of bytes.
  shortLength.records[0].recordLength = 8;
  return {
      {"single", datagen::PackChainSeed({datagen::BuildO30(one)})},
      {"chain", datagen::PackChainSeed({datagen::BuildO30(a), datagen::BuildO30(b)})},
      {"short-record-length", datagen::PackChainSeed({datagen::BuildO30(shortLength)})},
      {"cut", datagen::PackChainSeed({datagen::BuildO30(one).substr(0, 9300)})},
  };
}

// Small samples keep the seeds short: a few seconds of scan.
datagen::SmpsRecord SmallSample(int j) {
  // SampleSmpsRecord sizes both arrays from the default scan times, so shortening the times here
  // does not shrink them. They are resized by hand, and to the same length.
  datagen::SmpsRecord r = datagen::SampleSmpsRecord(j);
  r.scanUpTime = 3;
  r.retraceTime = 1;
  r.phaseDurations = {3000, 1000, 0, 0};
  r.counts.resize(40);
  r.deadTimes.resize(40);
  return r;
}

// Gives each version a single file and a linked pair, then adds one damaged file of the last
// version. The list must not be empty, because versions.back() is read.
Seeds SmpsSeeds(const std::string& ext, const std::vector<std::uint32_t>& versions) {
  Seeds seeds;
  for (std::uint32_t v : versions) {
    datagen::SmpsFileContents f;
    f.version = v;
    for (int j = 0; j < 2; ++j) f.records.push_back(SmallSample(j));
    f.records[1].delayTimeFixed = 0;
    // DefaultModelsDelayTime gives more than 2.0 for a positive flow, so 1.0 makes this record
    // depart from the default delay.
    f.records[1].delayTime = 1.0;
    seeds.push_back({"v" + std::to_string(v), datagen::PackChainSeed({datagen::BuildSmps(f)})});
    datagen::SmpsFileContents a = f, b = f;
    a.nextFile = "chain_2" + ext;
    b.previousFile = "chain_1" + ext;
    seeds.push_back({"chain-v" + std::to_string(v), datagen::PackChainSeed({datagen::BuildSmps(a), datagen::BuildSmps(b)})});
  }
  datagen::SmpsFileContents damaged;
  damaged.version = versions.back();
  damaged.records.push_back(SmallSample(0));
  // ArrayCount writes this as 0xFFFF and a 32-bit count, yet just the 40 values of SmallSample
  // follow.
  damaged.records[0].countsCount = 0xFFFFFFF0u;
  seeds.push_back({"huge-count", datagen::PackChainSeed({datagen::BuildSmps(damaged)})});
  return seeds;
}

Seeds N10Seeds() {
  Seeds seeds;
  // BuildN10Record adds the second array for flag 1 alone, so flag 2 gives a nonzero flag with no
  // array behind it.
  for (std::uint8_t flag : {0, 1, 2}) {
    datagen::N10File f;
    f.secondArrayFlag = flag;
    for (int j = 0; j < 2; ++j) f.records.push_back(datagen::SampleN10Record(j));
    seeds.push_back({"flag" + std::to_string(flag), datagen::PackChainSeed({datagen::BuildN10(f)})});
  }
  datagen::N10File a, b;
  for (int j = 0; j < 2; ++j) {
    a.records.push_back(datagen::SampleN10Record(j));
    b.records.push_back(datagen::SampleN10Record(j + 2));
  }
  // One less than the 13 channels written, whereas the resized record below gets a matching point
  // count of 5 by default.
  a.records[1].pointCount = 12;
  b.records[0].channels.resize(5);
  a.nextFile = "chain_2.N10";
  b.previousFile = "chain_1.N10";
  seeds.push_back({"chain", datagen::PackChainSeed({datagen::BuildN10(a), datagen::BuildN10(b)})});
  return seeds;
}

int FuzzSeeds(const std::vector<std::string>& args) {
  if (args.size() != 1) throw std::invalid_argument("fuzz-seeds needs CORPUS_ROOT");
  WriteSeeds(args[0] + "/ropc_fuzz", O30Seeds());
  WriteSeeds(args[0] + "/smps_fuzz", SmpsSeeds(".S80", {262, 263, 266}));
  WriteSeeds(args[0] + "/smps2_fuzz", SmpsSeeds(".S82", {262, 263, 266, 267, 268}));
  WriteSeeds(args[0] + "/dvm_fuzz", N10Seeds());
  return 0;
}

datagen::Registrar fuzzSeeds("fuzz-seeds", {"CORPUS_ROOT  (seed corpora of the reader fuzz targets)", FuzzSeeds});

}  // namespace
