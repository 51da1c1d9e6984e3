// datagen commands for scanning mobility sizer files (".N10").

#include <cstdio>

#include "tools/commands/command.h"
#include "tools/datagen/byte_builder.h"
#include "tools/datagen/n10_writer.h"

namespace {

// Each count after BASE makes one file, and 0 gives a file without records. The counts are parsed
// before anything is written, so a malformed one leaves no partial chain.
int N10Chain(const std::vector<std::string>& args) {
  if (args.size() < 3) throw std::invalid_argument("n10-chain needs FOLDER BASE RECORDS...");
  std::vector<int> records;
  for (std::size_t i = 2; i < args.size(); ++i) records.push_back(static_cast<int>(datagen::ParseCount(args[i])));
  for (const auto& name : datagen::WriteN10Chain(args[0], args[1], records)) {
    std::printf("%s/%s\n", args[0].c_str(), name.c_str());
  }
  return 0;
}

// One file with no chain links.
int N10File(const std::vector<std::string>& args) {
  if (args.size() != 2) throw std::invalid_argument("n10-file needs PATH RECORDS");
  // The qualifier is needed, since the plain name N10File means this function here.
  datagen::N10File f;
  long n = datagen::ParseCount(args[1]);
  for (long j = 0; j < n; ++j) f.records.push_back(datagen::SampleN10Record(static_cast<int>(j)));
  if (!datagen::WriteFile(args[0], datagen::BuildN10(f))) throw std::runtime_error("cannot write " + args[0]);
  std::printf("%s\n", args[0].c_str());
  return 0;
}

// The Registrar constructors run during static initialisation, so the commands are in the map
// before main looks for them.
datagen::Registrar n10Chain("n10-chain", {"FOLDER BASE RECORDS_FILE1 [RECORDS_FILE2 ...]", N10Chain});
datagen::Registrar n10File("n10-file", {"PATH RECORDS", N10File});

}  // namespace
