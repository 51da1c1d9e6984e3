#include "platform/file_identity.h"

#include <windows.h>

#include "platform/win32_support.h"

namespace platform {

std::optional<FileIdentity> IdentifyFile(const std::string& path) {
  const std::wstring widePath = win32::FilePathForSystem(path);
  if (widePath.empty()) return std::nullopt;
  // No access right is asked for and every sharing is allowed, so a
  // read-only file and a file another program holds open (even one that
  // shares nothing) answer too; the backup flag lets a folder answer as
  // well. Symbolic links are followed, as no reparse-point flag is given.
  HANDLE h = CreateFileW(widePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  const std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  // A device ("NUL", "CON") tells nothing; some network shares give every
  // file the index 0, which would make all their files one.
  if (!known || index == 0) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, index};
}

}  // namespace platform
