#include "platform/binary_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace platform {

bool BinaryFile::Open(const std::string& path, OpenMode mode, Share /*share*/, std::string* error) {
  if (fd_ >= 0) Close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    case OpenMode::Create: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    lastErrno_ = errno;
    if (error) *error = std::strerror(lastErrno_);
    return false;
  }
  // A data file must be a regular file: a folder or a device is refused.
  struct stat st {};
  const bool statFailed = ::fstat(fd, &st) != 0;
  if (statFailed || (mode != OpenMode::Create && !S_ISREG(st.st_mode))) {
    lastErrno_ = statFailed ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    if (error) *error = std::strerror(lastErrno_);
    return false;
  }
  SetOpened(fd, mode, mode == OpenMode::Create ? 0 : static_cast<std::uint64_t>(st.st_size));
  return true;
}

bool BinaryFile::Close() {
  if (fd_ < 0) return false;
  int rc = ::close(fd_);
  SetClosed();
  if (rc != 0 && errno != EINTR) {
    lastErrno_ = errno;
    return false;
  }
  return true;
}

std::size_t BinaryFile::ReadAt(std::uint64_t position, void* buffer, std::size_t count) {
  if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  for (;;) {
    ssize_t got = ::pread(fd_, buffer, count, static_cast<off_t>(position));
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

bool BinaryFile::Write(const void* buffer, std::size_t count) {
  if (fd_ < 0 || !writable_) return false;
  // Whatever the read-ahead buffer holds may now be stale.
  bufLen_ = 0;
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t put = ::pwrite(fd_, in + done, count - done, static_cast<off_t>(pos_));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      lastErrno_ = put < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(put);
    pos_ += static_cast<std::uint64_t>(put);
  }
  if (pos_ > length_) length_ = pos_;
  return true;
}

const unsigned char* BinaryFile::MapWhole(std::uint64_t length) {
  void* view = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, fd_, 0);
  if (view == MAP_FAILED) return nullptr;
  // Read front to back: the system may read ahead and drop pages behind.
  //::madvise(view, static_cast<std::size_t>(length), MADV_SEQUENTIAL);
  return static_cast<const unsigned char*>(view);
}

void BinaryFile::Unmap(const unsigned char* view, std::uint64_t length) {
  ::munmap(const_cast<unsigned char*>(view), static_cast<std::size_t>(length));
}

bool BinaryFile::WriteAccessRefused() const {
  return lastErrno_ == EACCES || lastErrno_ == EROFS || lastErrno_ == EPERM || lastErrno_ == ETXTBSY;
}

}  // namespace platform
