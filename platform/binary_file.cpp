#include "platform/binary_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

// The part of the file object both platforms share: the read-ahead buffer
// over the platform's positioned reads, and the position arithmetic.

namespace platform {
namespace {
constexpr std::size_t kReadAhead = 128 * 1024;
constexpr std::uint64_t kViewFrom = 256 * 1024;
constexpr std::size_t kPage = 4096;
constexpr std::align_val_t kPageAlignment{kPage};

std::size_t WholePages(std::uint64_t bytes) {
  return static_cast<std::size_t>((bytes + kPage - 1) / kPage * kPage);
}
}

void BinaryFile::PageAlignedDelete::operator()(unsigned char* p) const { ::operator delete(p, kPageAlignment); }

const std::atomic<bool> BinaryFile::kNeverLost{false};

void BinaryFile::DropView() {
  if (!view_) return;
  Unmap(view_, viewLen_);
  view_ = nullptr;
  viewLen_ = 0;
  viewLost_ = &kNeverLost;
  data_ = buf_.get();
  bufStart_ = 0;
  bufLen_ = 0;
}

void BinaryFile::AllocateReadAhead(std::size_t atLeast) {
  // Bytes the view does not hold (beyond the file's length as of the open)
  // are read as a file without a view reads them.
  DropView();
  // No larger than the file needs: the small files of a batch then take
  // their buffers from memory the process already has, not from fresh pages
  // the system must map for every file.
  std::size_t want = length_ < kReadAhead ? std::max(kPage, WholePages(length_)) : kReadAhead;
  want = std::max(want, WholePages(atLeast));
  if (buf_ && bufCap_ >= want) return;
  buf_.reset(static_cast<unsigned char*>(::operator new(want, kPageAlignment)));
  data_ = buf_.get();
  bufCap_ = want;
  bufLen_ = 0;
}

BinaryFile::BinaryFile() = default;

BinaryFile::~BinaryFile() {
  Close();
  ReleaseKeptViews();
}

void BinaryFile::ReleaseKeptViews() {
  for (const KeptView& kept : keptViews_) Unmap(kept.view, kept.length);
  keptViews_.clear();
}

namespace {
thread_local int t_lastWriteErrno = 0;
}  // namespace

int BinaryFile::LastWriteErrorNumber() { return t_lastWriteErrno; }

void BinaryFile::NoteWriteFailure() const { t_lastWriteErrno = lastErrno_; }

void BinaryFile::SetOpened(int fd, OpenMode mode, std::uint64_t length, std::optional<FileIdentity> file) {
  fd_ = fd;
  file_ = file;
  writable_ = mode != OpenMode::Read;
  lastErrno_ = 0;
  readErrno_ = 0;
  pos_ = 0;
  length_ = length;
  bufStart_ = 0;
  bufLen_ = 0;
  data_ = buf_.get();
  // Large files are read through a view of the whole file: walking it twice
  // (indexing, then exporting) then copies nothing. Small files keep the
  // buffer, which costs less than setting up a view.
  if (mode != OpenMode::Create && length >= kViewFrom && length <= std::numeric_limits<std::size_t>::max() / 2) {
    // A kept view of this file, of its length now, is taken up again: it
    // shows the file as the system holds it now (a view shares the file's
    // pages), so it is as good as a new one. One whose file was cut short
    // meanwhile is not taken (a new length) or marks itself lost when read.
    const auto kept = std::find_if(keptViews_.begin(), keptViews_.end(), [&](const KeptView& k) {
      return file && k.file == *file && k.length == length && !k.lost->load(std::memory_order_relaxed);
    });
    if (kept != keptViews_.end()) {
      view_ = data_ = kept->view;
      viewLen_ = length;
      viewLost_ = kept->lost;
      bufLen_ = static_cast<std::size_t>(length);
      keptViews_.erase(kept);
    } else if (const unsigned char* view = MapWhole(length, viewLost_)) {
      view_ = data_ = view;
      viewLen_ = length;
      bufLen_ = static_cast<std::size_t>(length);
    }
  }
}

void BinaryFile::SetClosed() {
  if (keepViews_ && view_ && file_ && !ViewLost() && viewLen_ <= kKeptViewBytes) {
    std::uint64_t keptBytes = viewLen_;
    for (const KeptView& kept : keptViews_) keptBytes += kept.length;
    while (keptBytes > kKeptViewBytes) {  // the oldest views end first
      keptBytes -= keptViews_.front().length;
      Unmap(keptViews_.front().view, keptViews_.front().length);
      keptViews_.erase(keptViews_.begin());
    }
    keptViews_.push_back({*file_, view_, viewLen_, viewLost_});
    view_ = nullptr;
    viewLen_ = 0;
    viewLost_ = &kNeverLost;
    data_ = buf_.get();
  }
  DropView();
  file_.reset();
  fd_ = -1;
  writable_ = false;
  bufLen_ = 0;
  length_ = 0;
  pos_ = 0;
}

std::size_t BinaryFile::ReadThroughBuffer(void* buffer, std::size_t count) {
  if (fd_ < 0 || count == 0) return 0;
  if (ViewLost()) DropView();
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    // Serve from the read-ahead buffer when it holds the position.
    if (pos_ >= bufStart_ && pos_ < bufStart_ + bufLen_) {
      std::size_t offset = static_cast<std::size_t>(pos_ - bufStart_);
      std::size_t n = std::min(count - done, bufLen_ - offset);
      std::memcpy(out + done, data_ + offset, n);
      done += n;
      pos_ += n;
      continue;
    }
    const std::size_t want = count - done;
    if (want >= kReadAhead) {
      // Large reads go straight into the caller's memory.
      const std::size_t got = ReadAt(pos_, out + done, want);
      if (got == 0) break;
      done += got;
      pos_ += got;
      continue;
    }
    AllocateReadAhead(want);
    const std::size_t got = ReadAt(pos_, buf_.get(), bufCap_);
    if (got == 0) {
      bufLen_ = 0;
      break;
    }
    bufStart_ = pos_;
    bufLen_ = got;
  }
  return done;
}

const unsigned char* BinaryFile::ReadInPlace(std::size_t count) {
  if (fd_ < 0 || count > kReadAhead) return nullptr;
  if (ViewLost()) DropView();
  if (!(pos_ >= bufStart_ && count <= bufLen_ && pos_ - bufStart_ <= bufLen_ - count)) {
    // Refill the buffer from the position: until it holds `count` bytes or
    // the file ends.
    AllocateReadAhead(count);
    bufStart_ = pos_;
    bufLen_ = 0;
    while (bufLen_ < count) {
      const std::size_t got = ReadAt(pos_ + bufLen_, buf_.get() + bufLen_, bufCap_ - bufLen_);
      if (got == 0) return nullptr;
      bufLen_ += got;
    }
  }
  const unsigned char* at = data_ + (pos_ - bufStart_);
  pos_ += count;
  return at;
}

bool BinaryFile::Seek(std::int64_t offset, SeekFrom from) {
  if (fd_ < 0) return false;
  std::int64_t base = from == SeekFrom::Start ? 0 : static_cast<std::int64_t>(pos_);
  // Compared in unsigned arithmetic: the most negative offset has no
  // positive counterpart.
  if (offset < 0 && static_cast<std::uint64_t>(base) < 0 - static_cast<std::uint64_t>(offset)) return false;
  if (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) return false;
  pos_ = static_cast<std::uint64_t>(base + offset);
  return true;
}

std::uint64_t BinaryFile::Remaining() const {
  std::uint64_t len = Length();
  return pos_ < len ? len - pos_ : 0;
}

}  // namespace platform
