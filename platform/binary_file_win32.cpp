#include "platform/binary_file.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/win32_support.h"

// The file handle is kept in fd_: Windows handles carry only 32 significant
// bits (so that 32- and 64-bit programs can share them), and -1 is
// INVALID_HANDLE_VALUE, the same "nothing open" mark as on Linux.

namespace platform {
namespace {

constexpr DWORD kMaxTransfer = 1u << 30;  // ReadFile and WriteFile take 32-bit counts

HANDLE HandleOf(int fd) { return LongToHandle(fd); }

// Reads and writes go to the handle's own file pointer, moved there first:
// a read or write given its position in an OVERLAPPED structure costs one
// more round trip inside the system for every call (the completion it
// reports), which Wine makes a request to its server.
bool MoveTo(HANDLE h, std::uint64_t pos) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(pos);
  return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

bool BinaryFile::Open(const std::string& path, OpenMode mode, Share share, std::string* error) {
  if (fd_ >= 0) Close();
  DWORD access = 0, disposition = 0;
  switch (mode) {
    case OpenMode::Read: access = GENERIC_READ; disposition = OPEN_EXISTING; break;
    case OpenMode::ReadWrite: access = GENERIC_READ | GENERIC_WRITE; disposition = OPEN_EXISTING; break;
    case OpenMode::Create: access = GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
  }
  // The sharing restrictions are about reading and writing; removing or
  // renaming an open file stays allowed, as on Linux.
  DWORD shareMode = 0;
  switch (share) {
    case Share::DenyNone: shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE; break;
    case Share::DenyWrite: shareMode = FILE_SHARE_READ | FILE_SHARE_DELETE; break;
    case Share::Exclusive: shareMode = FILE_SHARE_DELETE; break;
  }
  auto fail = [&](DWORD code, int err) {
    lastErrno_ = err;
    if (mode == OpenMode::Create) NoteWriteFailure();
    if (error) *error = win32::SystemErrorText(code);
    return false;
  };
  std::wstring widePath = win32::FilePathForSystem(path);
  if (widePath.empty()) return fail(ERROR_INVALID_NAME, EINVAL);
  HANDLE h = CreateFileW(widePath.c_str(), access, shareMode, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // A folder is refused with "access denied"; tell it apart from a
    // read-only file, whose open the readers may retry for reading.
    DWORD attributes = GetFileAttributesW(widePath.c_str());
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return fail(code, EISDIR);
    }
    return fail(code, win32::ErrnoOfSystemError(code));
  }
  // A data file must be a file on a disk: a device ("CON", "NUL", a pipe)
  // is refused.
  LARGE_INTEGER size{};
  bool onDisk = GetFileType(h) == FILE_TYPE_DISK;
  if ((mode != OpenMode::Create && !onDisk) || (onDisk && !GetFileSizeEx(h, &size))) {
    CloseHandle(h);
    return fail(ERROR_INVALID_NAME, EINVAL);
  }
  // No views are made here, so none is kept: the file needs no identity.
  SetOpened(HandleToLong(h), mode, mode == OpenMode::Create ? 0 : static_cast<std::uint64_t>(size.QuadPart),
            std::nullopt);
  return true;
}

bool BinaryFile::Close() {
  if (fd_ < 0) return false;
  const bool wrote = writable_;
  BOOL ok = CloseHandle(HandleOf(fd_));
  SetClosed();
  if (!ok) {
    lastErrno_ = win32::ErrnoOfSystemError(GetLastError());
    if (wrote) NoteWriteFailure();
    return false;
  }
  return true;
}

std::size_t BinaryFile::ReadAt(std::uint64_t position, void* buffer, std::size_t count) {
  if (position > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) return 0;
  DWORD got = 0;
  const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(count, kMaxTransfer));
  if (!MoveTo(HandleOf(fd_), position) || !ReadFile(HandleOf(fd_), buffer, ask, &got, nullptr)) {
    if (readErrno_ == 0) readErrno_ = win32::ErrnoOfSystemError(GetLastError());
    return 0;
  }
  return got;
}

bool BinaryFile::Write(const void* buffer, std::size_t count) {
  if (fd_ < 0 || !writable_) return false;
  // Whatever the read-ahead buffer holds may now be stale.
  bufLen_ = 0;
  const auto* in = static_cast<const unsigned char*>(buffer);
  if (pos_ > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max()) || !MoveTo(HandleOf(fd_), pos_)) {
    lastErrno_ = EINVAL;
    NoteWriteFailure();
    return false;
  }
  std::size_t done = 0;
  while (done < count) {
    DWORD put = 0;
    DWORD ask = static_cast<DWORD>(std::min<std::size_t>(count - done, kMaxTransfer));
    if (!WriteFile(HandleOf(fd_), in + done, ask, &put, nullptr)) {
      lastErrno_ = win32::ErrnoOfSystemError(GetLastError());
      NoteWriteFailure();
      return false;
    }
    if (put == 0) {
      lastErrno_ = ENOSPC;
      NoteWriteFailure();
      return false;
    }
    done += put;
    pos_ += put;
  }
  if (pos_ > length_) length_ = pos_;
  return true;
}

// A read-only file or medium refuses write access; a sharing violation (a
// file that another program holds open) gives EBUSY and is no such refusal.
// Files are read through the read-ahead buffer.
const unsigned char* BinaryFile::MapWhole(std::uint64_t /*length*/, const std::atomic<bool>*& /*lost*/) {
  return nullptr;
}
void BinaryFile::Unmap(const unsigned char* /*view*/, std::uint64_t /*length*/) {}

bool BinaryFile::WriteAccessRefused() const { return lastErrno_ == EACCES || lastErrno_ == EROFS; }

}  // namespace platform
