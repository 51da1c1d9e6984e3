// datagen command that writes the shipped example files (examples/).

#include <cstdio>

#include "tools/commands/command.h"
#include "tools/datagen/byte_builder.h"
#include "tools/datagen/n10_writer.h"
#include "tools/datagen/o30_writer.h"
#include "tools/datagen/smps_writer.h"

namespace {

// Status words of the counter 5230 (bits active-low): a normal scan, "Liquid
// Level Low" (bit 6), "Optics Temperature Error" and "Concentration Error"
// (bits 2 and 7), a normal scan again.
const std::vector<std::uint16_t> kCounterErrors = {0xFFFF, 0xFFBF, 0xFF7B, 0xFFFF};

int Examples(const std::vector<std::string>& args) {
  if (args.size() != 1) throw std::invalid_argument("examples needs FOLDER");
  const std::string& folder = args[0];
  std::vector<std::string> names = datagen::WriteO30Chain(folder, "optical", {5, 4});
  datagen::N10File n10;
  for (int j = 0; j < 24; ++j) n10.records.push_back(datagen::SampleN10Record(j));
  if (!datagen::WriteFile(folder + "/scan.N10", datagen::BuildN10(n10))) {
    throw std::runtime_error("cannot write " + folder + "/scan.N10");
  }
  names.push_back("scan.N10");
  for (const auto& name : datagen::WriteSmpsChain(folder, "scan", ".S80", 266, {2, 2, 2})) names.push_back(name);
  for (const auto& name : datagen::WriteSmpsChain(folder, "scan", ".S82", 268, {3})) names.push_back(name);
  for (const auto& name : datagen::WriteSmpsChain(folder, "counter_errors", ".S80", 266, {4}, kCounterErrors)) {
    names.push_back(name);
  }
  for (const auto& name : names) std::printf("%s/%s\n", folder.c_str(), name.c_str());
  return 0;
}

datagen::Registrar examples("examples",
                            {"FOLDER  (the shipped examples: every sample a normal scan but those of "
                             "counter_errors.S80)",
                             Examples});

}  // namespace
