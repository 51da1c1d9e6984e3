#include "platform/paths.h"

#include <unistd.h>

#include <vector>

namespace platform {

std::string ProgramFilePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string DriveAndFolder(const std::string& path) {
  auto cut = path.find_last_of(kFolderSeparator);
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string FileNamePart(const std::string& path) {
  auto cut = path.find_last_of(kFolderSeparator);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string JoinPath(const std::string& driveAndFolder, const std::string& fileName) {
  if (driveAndFolder.empty() || driveAndFolder.back() == kFolderSeparator) return driveAndFolder + fileName;
  return driveAndFolder + kFolderSeparator + fileName;
}

bool IsBareFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string::npos;
}

}  // namespace platform
