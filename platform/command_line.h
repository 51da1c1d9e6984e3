#pragma once
// Command-line information object of the application framework: hands the
// program's arguments, one at a time and in order, to ParseParam. A leading
// switch marker is removed first: "-" on every platform, and "/" only where
// absolute paths do not begin with it (Windows, not Linux).

#include <string>
#include <vector>

namespace platform {

#ifdef _WIN32
inline constexpr bool kSlashIsSwitchMarker = true;
#else
inline constexpr bool kSlashIsSwitchMarker = false;
#endif

class CommandLineInfo {
 public:
  virtual ~CommandLineInfo() = default;
  // `param` is the argument without its switch marker; `isFlag` tells that
  // one was removed; `isLast` marks the last argument.
  virtual void ParseParam(const std::string& param, bool isFlag, bool isLast) = 0;
};

// Feeds argv[1..argc-1] to `info`.
void ParseCommandLine(int argc, const char* const* argv, CommandLineInfo& info);

// The program's own arguments as UTF-8 texts, for main() to hand on. On
// Linux they are main's argv as given; on Windows they are split from the
// wide-character command line, so paths in any script arrive intact.
// Made first in main(): on Linux it also sets the process up as the programs
// need it (a write past the file size limit fails, see ProgramArguments()).
class ProgramArguments {
 public:
  ProgramArguments(int argc, const char* const* argv);
  int Count() const { return static_cast<int>(pointers_.size()) - 1; }
  const char* const* Values() const { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<const char*> pointers_;  // texts_ and a closing null
};

}  // namespace platform
