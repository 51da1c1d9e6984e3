/*
 * Takes both paths from the parsed arguments or, without arguments, from the path file, and trims
 * them. A missing file or line leaves its path empty and raises no error.
 */
#include "shell/path_intake.h"

#include <fstream>

#include "platform/paths.h"
#include "shell/custom_command_line_info.h"

namespace {

// One line of the path file without its line end (CR LF or LF alone).
std::string ReadPathLine(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return {};
  // The stream is binary and getline drops only the LF, so a CR can remain.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string PathFileName() {
  return platform::DriveAndFolder(platform::ProgramFilePath()) + "FileNames.txt";
}

std::string TrimBlanks(const std::string& text) {
  std::size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  std::size_t e = text.find_last_not_of(' ');
  // For "  a b " b is 2 and e is 4: three characters stay, the inner blank among them.
  return text.substr(b, e - b + 1);
}

ConverterPaths TakeConverterPaths(int argc, const char* const* argv) {
  CustomCommandLineInfo info;
  platform::ParseCommandLine(argc, argv, info);
  ConverterPaths paths;
  if (info.argumentCount > 0) {
    paths.input = info.firstPath;
    paths.output = info.secondPath;
  } else {
    std::ifstream in(PathFileName(), std::ios::binary);
    if (in) {
      paths.input = ReadPathLine(in);
      paths.output = ReadPathLine(in);
    }
  }
  paths.input = TrimBlanks(paths.input);
  paths.output = TrimBlanks(paths.output);
  return paths;
}
