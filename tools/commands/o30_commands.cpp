// datagen commands for optical sizer files (".O30").

#include <cstdio>

#include "tools/commands/command.h"
#include "tools/datagen/o30_writer.h"

namespace {

// Takes one record count per file. ParseCount runs over the whole list first, so a bad number
// throws before WriteO30Chain creates a file; a failed write throws from there and leaves the
// earlier files behind.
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
