#pragma once
// Which file a path names, as the system tells it. Every spelling of a path
// ("..", a doubled separator, another letter case where names ignore it), a
// symbolic link and a hard link name a file of one identity, so the
// converters compare identities, not texts, to find an output path that
// names one of their input files.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The device (on Windows the volume's serial number) and the number of the
// file on it (the inode; on Windows the file index).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names, following symbolic links; nothing
// when no file of that name exists (a path not created yet is no file at all)
// or the system does not tell. Needs no access to the file itself: a
// read-only file, or one another program holds open, is identified as well.
std::optional<FileIdentity> IdentifyFile(const std::string& path);

}  // namespace platform
