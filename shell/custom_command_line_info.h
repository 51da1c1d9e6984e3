#pragma once
// The converters' command line: an input path and an output path separated
// by "??", in one argument or spread over several. Pieces of a path that was
// split at blanks are joined again with single blanks.

#include <cstdint>
#include <string>

#include "platform/command_line.h"

class CustomCommandLineInfo : public platform::CommandLineInfo {
 public:
  void ParseParam(const std::string& param, bool isFlag, bool isLast) override;

  std::uint16_t argumentCount = 0;
  std::string firstPath;
  std::string secondPath;
  bool separatorSeen = false;
};
