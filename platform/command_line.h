#pragma once
// Command-line information object of the application framework: hands the
// program's arguments, one at a time and in order, to ParseParam. A leading
// switch marker is removed first: "-" on every platform, and "/" only where
// absolute paths do not begin with it (not on Linux).

#include <string>

namespace platform {

class CommandLineInfo {
 public:
  virtual ~CommandLineInfo() = default;
  // `param` is the argument without its switch marker; `isFlag` tells that
  // one was removed; `isLast` marks the last argument.
  virtual void ParseParam(const std::string& param, bool isFlag, bool isLast) = 0;
};

// Feeds argv[1..argc-1] to `info`.
void ParseCommandLine(int argc, const char* const* argv, CommandLineInfo& info);

}  // namespace platform
