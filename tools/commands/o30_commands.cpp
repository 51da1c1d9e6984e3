// datagen commands for optical sizer files (".O30").

#include <cstdio>

#include "tools/commands/command.h"
#include "tools/datagen/fuzz_seed.h"
#include "tools/datagen/o30_writer.h"
#include "tools/datagen/byte_builder.h"

namespace {

int O30Chain(const std::vector<std::string>& args) {
  if (args.size() < 3) throw std::invalid_argument("o30-chain needs FOLDER BASE RECORDS...");
  std::vector<int> records;
  for (std::size_t i = 2; i < args.size(); ++i) records.push_back(static_cast<int>(datagen::ParseCount(args[i])));
  for (const auto& name : datagen::WriteO30Chain(args[0], args[1], records)) {
    std::printf("%s/%s\n", args[0].c_str(), name.c_str());
  }
  return 0;
}

datagen::Registrar o30Chain("o30-chain", {"FOLDER BASE RECORDS_FILE1 [RECORDS_FILE2 ...]", O30Chain});

}  // namespace

namespace {

// Seeds of the ".O30" fuzz target: a valid file, a two-file chain, and
// damaged variants.
int O30FuzzSeeds(const std::vector<std::string>& args) {
  if (args.size() != 1) throw std::invalid_argument("o30-fuzz-seeds needs FOLDER");
  auto small = [](int j, int channels) {
    datagen::O30Record r = datagen::SampleO30Record(j, channels);
    return r;
  };
  datagen::O30File one;
  one.channelsEnabled = 4;
  one.tableLength = 2;
  one.tableColumn1 = {1, 2};
  one.tableColumn2 = {3, 4};
  for (int j = 0; j < 3; ++j) one.records.push_back(small(j, 4));
  one.records[1].secondCount = 2;
  one.records[1].secondValues = {5, 6};
  one.records[2].channelCount = 17;
  datagen::O30File a = one, b = one;
  a.nextFile = "chain_2.O30";
  b.previousFile = "chain_1.O30";
  datagen::O30File shortLength = one;
  shortLength.records[0].recordLength = 8;
  const std::pair<const char*, std::string> seeds[] = {
      {"single", datagen::PackChainSeed({datagen::BuildO30(one)})},
      {"chain", datagen::PackChainSeed({datagen::BuildO30(a), datagen::BuildO30(b)})},
      {"short-record-length", datagen::PackChainSeed({datagen::BuildO30(shortLength)})},
      {"cut", datagen::PackChainSeed({datagen::BuildO30(one).substr(0, 9300)})},
  };
  for (const auto& [name, bytes] : seeds) {
    if (!datagen::WriteFile(args[0] + "/" + name, bytes)) throw std::runtime_error("cannot write seeds");
  }
  return 0;
}

datagen::Registrar o30Seeds("o30-fuzz-seeds", {"FOLDER", O30FuzzSeeds});

}  // namespace
