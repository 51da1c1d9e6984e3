/*
 * Finds the running program through /proc, splits and joins paths at "/", and looks up the files
 * of a folder by name with ASCII case ignored. The split leaves the separator on the folder part,
 * so folder and name put together give the path back. The lookup applies the bare-name test to the
 * name asked for and to the entries that match it.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace platform {
namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

}  // namespace

std::string ProgramFilePath() {
  std::vector<char> buf(4096);
  for (;;) {
    // readlink cuts a long target short without an error and adds no terminator. A result that
    // fills the buffer may be cut, so only a shorter one is taken; otherwise the link is read
    // again into twice the room.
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

std::vector<std::string> FileNamesIgnoringCase(const std::string& driveAndFolder, const std::string& name) {
  std::vector<std::string> found;
  if (!IsBareFileName(name)) return found;
  DIR* folder = ::opendir(driveAndFolder.empty() ? "." : driveAndFolder.c_str());
  if (folder == nullptr) return found;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string entryName = entry->d_name;
    if (!EqualIgnoringAsciiCase(entryName, name) || !IsBareFileName(entryName)) continue;
    struct stat status {};
    // stat follows links: a link to a file is kept, one that leads nowhere fails here and is
    // skipped.
    if (::stat(JoinPath(driveAndFolder, entryName).c_str(), &status) != 0 || S_ISDIR(status.st_mode)) continue;
    found.push_back(entryName);
  }
  ::closedir(folder);
  // readdir promises no order.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace platform
