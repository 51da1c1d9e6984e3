/*
 * Passes each argument after the program name to ParseParam in order; a null entry arrives as an
 * empty non-flag, "--x" as flag "-x".
 */
#include "platform/command_line.h"

namespace platform {

void ParseCommandLine(int argc, const char* const* argv, CommandLineInfo& info) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i] ? argv[i] : "";
    bool isFlag = !arg.empty() && (arg[0] == '-' || (kSlashIsSwitchMarker && arg[0] == '/'));
    if (isFlag) arg.erase(0, 1);
    info.ParseParam(arg, isFlag, i == argc - 1);
  }
}

}  // namespace platform
