#pragma once
// Paths of the platform: the running program's folder, and the split and join
// that chain links and companion files need.

#include <string>
#include <vector>

namespace platform {

// The folder separator of this platform. Windows also takes "/" between
// folders, and a drive ("C:") ends a drive-and-folder prefix as well.
#ifdef _WIN32
inline constexpr char kFolderSeparator = '\\';
#else
inline constexpr char kFolderSeparator = '/';
#endif

// Full path of the running program file (empty when it cannot be found).
std::string ProgramFilePath();

// Drive and folder of `path`, up to and including its last folder separator
// (empty for a bare file name).
std::string DriveAndFolder(const std::string& path);

// The file name part of `path`: everything after its last folder separator.
std::string FileNamePart(const std::string& path);

// Joins a drive-and-folder prefix (as DriveAndFolder gives it) and a file name.
std::string JoinPath(const std::string& driveAndFolder, const std::string& fileName);

// True when `name` is a bare file name that stays inside the folder it is
// resolved against: no folder separator of any platform, no drive, and not
// "." or "..". On Windows also not a device name ("CON", "NUL", "COM1",
// "LPT1.txt", ...), nor a name the system would change (trailing dot or
// blank, characters that file names cannot hold).
bool IsBareFileName(const std::string& name);

// The files (not folders) of the folder `driveAndFolder` whose names equal
// `name` with the ASCII letters compared ignoring case, as bare names in
// sorted order; `name` itself among them when it exists. Files copied from
// systems that ignore letter case often arrive renamed in another case.
// Where the file system itself ignores case (Windows), `name` alone when it
// exists. Empty when the folder cannot be read or `name` is no bare file name.
std::vector<std::string> FileNamesIgnoringCase(const std::string& driveAndFolder, const std::string& name);

}  // namespace platform
