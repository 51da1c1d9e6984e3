#include "platform/binary_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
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
    if (mode == OpenMode::Create) NoteWriteFailure();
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
  SetOpened(fd, mode, mode == OpenMode::Create ? 0 : static_cast<std::uint64_t>(st.st_size),
            FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
  return true;
}

bool BinaryFile::Close() {
  if (fd_ < 0) return false;
  const bool wrote = writable_;
  int rc = ::close(fd_);
  SetClosed();
  if (rc != 0 && errno != EINTR) {
    lastErrno_ = errno;
    if (wrote) NoteWriteFailure();
    return false;
  }
  return true;
}

std::size_t BinaryFile::ReadAt(std::uint64_t position, void* buffer, std::size_t count) {
  if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  for (;;) {
    ssize_t got = ::pread(fd_, buffer, count, static_cast<off_t>(position));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && readErrno_ == 0) readErrno_ = errno;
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
      NoteWriteFailure();
      return false;
    }
    done += static_cast<std::size_t>(put);
    pos_ += static_cast<std::uint64_t>(put);
  }
  if (pos_ > length_) length_ = pos_;
  return true;
}

namespace {

// The views of files open now, for the bus error handler: the system stops
// a program that touches a page of a view beyond the end of its file, which
// happens when another program cuts the file short while it is read. The
// handler gives such a view zero pages in place of the lost ones and marks
// it lost; the file object then reads from the file itself. A view that
// finds no free slot is not made (the file is read through the buffer).
struct ViewSlot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> lost{false};
  std::atomic<bool> taken{false};
};
constexpr std::size_t kViewSlots = 64;
ViewSlot g_views[kViewSlots];
struct sigaction g_previousBusError {};
std::uintptr_t g_pageSize = 4096;

void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (ViewSlot& slot : g_views) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
    if (begin == 0 || at < begin || at >= end) continue;
    // Every page from the one touched to the end of the view lies beyond
    // the file's new end: zeros from here on.
    const std::uintptr_t page = at & ~(g_pageSize - 1);
    const std::uintptr_t from = std::max(page, begin);
    if (::mmap(reinterpret_cast<void*>(from), end - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
               0) == MAP_FAILED) {
      break;  // no way to go on: as if there were no handler
    }
    slot.lost.store(true, std::memory_order_release);
    return;
  }
  // Not a view's page: what the program did before this handler was set.
  if (g_previousBusError.sa_flags & SA_SIGINFO) {
    g_previousBusError.sa_sigaction(signal, info, context);
  } else if (g_previousBusError.sa_handler != SIG_DFL && g_previousBusError.sa_handler != SIG_IGN) {
    g_previousBusError.sa_handler(signal);
  } else {
    // The default action. A faulting access runs again and stops the
    // program as it would have without this handler; a signal that was
    // sent is sent again, to be taken when this handler returns.
    ::signal(signal, SIG_DFL);
    if (info->si_code <= 0) ::raise(signal);
  }
}

bool InstallBusErrorHandler() {
  static const bool installed = [] {
    if (const long size = ::sysconf(_SC_PAGESIZE); size > 0) g_pageSize = static_cast<std::uintptr_t>(size);
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &g_previousBusError) == 0;
  }();
  return installed;
}

ViewSlot* TakeSlot() {
  for (ViewSlot& slot : g_views) {
    bool expected = false;
    if (slot.taken.compare_exchange_strong(expected, true)) return &slot;
  }
  return nullptr;
}

ViewSlot* SlotOf(const unsigned char* view) {
  for (ViewSlot& slot : g_views) {
    if (slot.begin.load(std::memory_order_acquire) == reinterpret_cast<std::uintptr_t>(view)) return &slot;
  }
  return nullptr;
}

}  // namespace

const unsigned char* BinaryFile::MapWhole(std::uint64_t length, const std::atomic<bool>*& lost) {
  if (!InstallBusErrorHandler()) return nullptr;
  ViewSlot* slot = TakeSlot();
  if (!slot) return nullptr;
  void* view = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, fd_, 0);
  if (view == MAP_FAILED) {
    slot->taken.store(false);
    return nullptr;
  }
  slot->lost.store(false, std::memory_order_relaxed);
  slot->end.store(reinterpret_cast<std::uintptr_t>(view) + static_cast<std::size_t>(length), std::memory_order_release);
  slot->begin.store(reinterpret_cast<std::uintptr_t>(view), std::memory_order_release);
  lost = &slot->lost;
  return static_cast<const unsigned char*>(view);
}

void BinaryFile::Unmap(const unsigned char* view, std::uint64_t length) {
  ViewSlot* slot = SlotOf(view);
  if (slot) {
    slot->begin.store(0, std::memory_order_release);
    slot->end.store(0, std::memory_order_release);
  }
  ::munmap(const_cast<unsigned char*>(view), static_cast<std::size_t>(length));
  if (slot) slot->taken.store(false);
}

bool BinaryFile::WriteAccessRefused() const {
  return lastErrno_ == EACCES || lastErrno_ == EROFS || lastErrno_ == EPERM || lastErrno_ == ETXTBSY;
}

}  // namespace platform
