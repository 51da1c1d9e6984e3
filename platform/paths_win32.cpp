/*
 * Splits, joins and checks paths by the Windows rules, where both slashes separate folders and a
 * drive can stand before a name without one. Splitting and joining share one notion of where the
 * name starts, so they agree on prefixes such as "C:". Texts are UTF-8 here and are converted only
 * at the calls to the system.
 */
#include "platform/paths.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/win32_support.h"

namespace platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Position just after the drive-and-folder prefix of `path`: after its last
// "\" or "/", or after a drive "C:" that no separator follows.
std::size_t NameStart(const std::string& path) {
  // "C:\data\a.S80" gives 8 and "C:a.S80" gives 2; a bare "a.S80" gives 0.
  auto cut = path.find_last_of("\\/");
  if (cut != std::string::npos) return cut + 1;
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) return 2;
  return 0;
}

// Device names that open a device in every folder, with any extension.
bool IsDeviceName(const std::string& name) {
  // Only the part before the first dot counts, without trailing blanks and in capitals: "nul .txt"
  // is tested as "NUL".
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  std::transform(base.begin(), base.end(), base.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* d : kDevices) {
    if (base == d) return true;
  }
  if (base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
      std::isdigit(static_cast<unsigned char>(base[3]))) {
    return true;
  }
  return false;
}

}  // namespace

std::string ProgramFilePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A path that does not fit is cut and its length reported as the full buffer size, so only a
    // smaller value is a whole path.
    if (n < buf.size()) return win32::Narrow(buf.data(), n);
    // The buffer doubles from 260 to 33280 characters, which is the last size tried.
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

std::string DriveAndFolder(const std::string& path) { return path.substr(0, NameStart(path)); }

std::string FileNamePart(const std::string& path) { return path.substr(NameStart(path)); }

std::string JoinPath(const std::string& driveAndFolder, const std::string& fileName) {
  // A prefix that is only a drive gets no separator: "C:" and "a.S80" give "C:a.S80", in the
  // drive's current folder, where "C:\a.S80" would name its root.
  if (driveAndFolder.empty() || IsSeparator(driveAndFolder.back()) || NameStart(driveAndFolder) == driveAndFolder.size()) {
    return driveAndFolder + fileName;
  }
  return driveAndFolder + kFolderSeparator + fileName;
}

bool IsBareFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\:<>\"|?*") != std::string::npos) return false;
  for (unsigned char c : name) {
    if (c < 32) return false;
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !IsDeviceName(name);
}

// The file system ignores letter case: the name opens whatever the case of
// the file's own name.
std::vector<std::string> FileNamesIgnoringCase(const std::string& driveAndFolder, const std::string& name) {
  if (!IsBareFileName(name)) return {};
  const DWORD attributes = GetFileAttributesW(win32::Widen(JoinPath(driveAndFolder, name)).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  return {name};
}

}  // namespace platform
