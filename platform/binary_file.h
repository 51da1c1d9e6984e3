#pragma once
// Binary file object: the one way the converters touch data files and write
// their outputs. Reads are served from a small read-ahead buffer, or, for a
// large file on a platform that gives one, from a view of the whole file, so
// walking a file record by record costs few system calls.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.h"

namespace platform {

enum class OpenMode {
  Read,       // existing file, reading only
  ReadWrite,  // existing file, reading and writing
  Create,     // created new or truncated, writing only
};

// Sharing restrictions as the instrument software asks for them: what other
// programs may do with the file while it is open here. Windows enforces them
// (an open that conflicts fails with a sharing violation); Linux has no
// mandatory sharing modes, so they are accepted there, not enforced.
enum class Share { DenyNone, DenyWrite, Exclusive };

enum class SeekFrom { Start, Current };

class BinaryFile {
 public:
  BinaryFile();
  virtual ~BinaryFile();
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;

  // Opens `path`. On failure returns false and, when `error` is given, stores
  // the system's text for the failure.
  bool Open(const std::string& path, OpenMode mode, Share share = Share::DenyNone,
            std::string* error = nullptr);
  // Closes the file; false when the close reported an error (a write that
  // did not reach the disk) or nothing was open.
  bool Close();
  bool IsOpen() const { return fd_ >= 0; }
  bool CanWrite() const { return writable_; }
  // The errno of the last failed open, write or close (0 when none failed).
  // On Windows: EACCES or EROFS when write access is refused (a read-only
  // file or medium), EBUSY when another program holds the file open in a
  // conflicting way (a sharing violation).
  int LastErrorNumber() const { return lastErrno_; }
  // True when the last open failed because write access was refused: a
  // read-only file, folder or storage. A file that another program holds
  // open (a sharing violation where the platform enforces sharing) is not
  // such a refusal.
  bool WriteAccessRefused() const;
  // The errno of the first read since the open that the system refused (a
  // failing disk or network share: EIO), 0 when none. Such a read returns
  // less than asked, as the end of the file does; this tells them apart.
  int ReadErrorNumber() const { return readErrno_; }
  // The errno of the last creation, write or close of a file for writing
  // that failed on the calling thread (0 when none): why an output is
  // incomplete, for the message that names it.
  static int LastWriteErrorNumber();

  // Reads up to `count` bytes at the current position; returns the number read
  // (less than `count` only at the end of the file or on an error).
  std::size_t Read(void* buffer, std::size_t count) {
    // The small reads of a record's fields are served from the read-ahead
    // buffer right here.
    if (count != 0 && pos_ >= bufStart_ && count <= bufLen_ && pos_ - bufStart_ <= bufLen_ - count && !ViewLost()) {
      std::memcpy(buffer, data_ + (pos_ - bufStart_), count);
      pos_ += count;
      return count;
    }
    return ReadThroughBuffer(buffer, count);
  }
  // Reads `count` bytes at the current position where the read-ahead buffer
  // holds them, without copying: returns their address, valid until the
  // next call on this object, and moves past them. Nothing (the position
  // unchanged) when fewer than `count` bytes are left, or when `count` is
  // larger than the read-ahead buffer.
  const unsigned char* ReadInPlace(std::size_t count);
  // Asks the processor to bring `count` bytes from `position` towards its
  // caches, ahead of their reading, where the file is read through a view;
  // nothing otherwise. Never faults, whatever the position.
  void Prefetch(std::uint64_t position, std::size_t count) const {
    if (!view_ || position >= viewLen_) return;
    const std::uint64_t end = std::min<std::uint64_t>(position + count, viewLen_);
    for (std::uint64_t p = position; p < end; p += 64) __builtin_prefetch(view_ + p);
  }
  // Writes all `count` bytes at the current position; false on any failure.
  bool Write(const void* buffer, std::size_t count);
  // Moves the position; a position before the start of the file is refused.
  // Positions beyond the end are allowed (a following read returns nothing).
  bool Seek(std::int64_t offset, SeekFrom from);
  std::uint64_t Position() const { return pos_; }
  // Length of the file as of the open, grown by this object's own writes.
  std::uint64_t Length() const { return length_; }
  // Bytes between the position and the end of the file (0 when beyond it).
  std::uint64_t Remaining() const;

  // While on, the view of a file this object closes is kept (up to
  // kKeptViewBytes of views in all, the oldest ended first), for a later
  // Open of the same file, of the same length, to take up again: its pages
  // are then not mapped and faulted in a second time. A reader that walks
  // the files of a chain twice (indexing, then converting) turns it on for
  // the first walk. A view not taken up ends with ReleaseKeptViews or this
  // object.
  void KeepClosedViews(bool keep) { keepViews_ = keep; }
  void ReleaseKeptViews();
  static constexpr std::uint64_t kKeptViewBytes = std::uint64_t{64} << 20;

 private:
  std::size_t ReadThroughBuffer(void* buffer, std::size_t count);
  // One read of up to `count` bytes at `position` by the platform; 0 at the
  // end of the file or on an error (which sets readErrno_ when it is the
  // first).
  std::size_t ReadAt(std::uint64_t position, void* buffer, std::size_t count);
  // The state after a successful open, and after a close. `file` is which
  // file is open, where the platform tells.
  void SetOpened(int fd, OpenMode mode, std::uint64_t length, std::optional<FileIdentity> file);
  void SetClosed();
  // Records lastErrno_ as the calling thread's last write failure.
  void NoteWriteFailure() const;
  // A read-only view of the whole file as of the open, where the platform
  // gives one: the bytes are then read where the system keeps them, not
  // copied into the read-ahead buffer. Nothing (and no view) on failure.
  // `lost` is set when the file shrinks under the view (another program
  // cuts it short): what the view held beyond the new end then reads as
  // zeros, where the platform would otherwise stop the program.
  const unsigned char* MapWhole(std::uint64_t length, const std::atomic<bool>*& lost);
  void Unmap(const unsigned char* view, std::uint64_t length);
  // Ends the view: reads go through the read-ahead buffer from here on.
  void DropView();
  // True once the file has shrunk under the view: reads then go to the
  // file itself, which ends where it now ends.
  bool ViewLost() const { return viewLost_->load(std::memory_order_relaxed); }
  static const std::atomic<bool> kNeverLost;

  int fd_ = -1;  // the descriptor; on Windows the file handle (32 significant bits)
  bool writable_ = false;
  int lastErrno_ = 0;
  int readErrno_ = 0;
  std::uint64_t pos_ = 0;
  std::uint64_t length_ = 0;
  // Read-ahead buffer: bytes [bufStart_, bufStart_ + bufLen_) of the file.
  // It starts on a memory page: the system copies file data fastest into
  // page-aligned memory.
  struct PageAlignedDelete {
    void operator()(unsigned char* p) const;
  };
  std::unique_ptr<unsigned char[], PageAlignedDelete> buf_;
  std::size_t bufCap_ = 0;
  // What the reads are served from: the read-ahead buffer, or the view of
  // the whole file (bytes [0, viewLen_)).
  const unsigned char* data_ = nullptr;
  const unsigned char* view_ = nullptr;
  std::uint64_t viewLen_ = 0;
  const std::atomic<bool>* viewLost_ = &kNeverLost;
  // Makes the buffer hold at least `atLeast` bytes (at most the read-ahead
  // size); a new buffer starts empty.
  void AllocateReadAhead(std::size_t atLeast);
  std::uint64_t bufStart_ = 0;
  std::size_t bufLen_ = 0;
  // The views of closed files kept for a later open (KeepClosedViews).
  struct KeptView {
    FileIdentity file;
    const unsigned char* view;
    std::uint64_t length;
    const std::atomic<bool>* lost;
  };
  std::optional<FileIdentity> file_;
  bool keepViews_ = false;
  std::vector<KeptView> keptViews_;
};

}  // namespace platform
