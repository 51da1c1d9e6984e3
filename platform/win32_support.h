#pragma once
// Helpers of the Windows side of the platform layer, for the *_win32.cpp
// files only: the programs keep UTF-8 texts inside and talk to the system
// through its wide-character interface.

#include <string>

namespace platform::win32 {

// UTF-8 to UTF-16 and back. Bytes that are not valid UTF-8 are taken as
// characters of the ANSI code page, so a path typed in an old console still
// arrives.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const wchar_t* wide, std::size_t length);
inline std::string Narrow(const std::wstring& wide) { return Narrow(wide.data(), wide.size()); }

// The wide form of a path for the file functions: "/" becomes "\", and a
// path longer than the classic limit of 260 characters gets the long-path
// prefix ("\\?\C:\..." or "\\?\UNC\server\share\...") after it has been made
// full, so that such paths open instead of failing.
std::wstring FilePathForSystem(const std::string& utf8);

// The system's text for an error number of GetLastError (one line, no
// trailing line end).
std::string SystemErrorText(unsigned long error);

// The errno value of a GetLastError number, as the file readers compare it:
// write access refused (a read-only file or medium) gives EACCES or EROFS, a
// file that another program holds open in a conflicting way gives EBUSY.
int ErrnoOfSystemError(unsigned long error);

}  // namespace platform::win32
