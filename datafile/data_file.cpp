#include "datafile/data_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "datafile/archive.h"
#include "platform/message_box.h"
#include "platform/paths.h"

namespace datafile {

using platform::BoxButtons;
using platform::BoxIcon;

RecordIndexEntry RecordIndex::operator[](std::size_t n) const {
  RecordIndexEntry entry;
  entry.recordOffset = offsets_[n];
  // The last run that starts at or before n.
  auto run = std::upper_bound(files_.begin(), files_.end(), n,
                              [](std::size_t record, const FileRun& r) { return record < r.first; });
  entry.fileNumber = std::prev(run)->fileNumber;
  return entry;
}

std::size_t RecordIndex::RunEnd(std::size_t n) const {
  auto run = std::upper_bound(files_.begin(), files_.end(), n,
                              [](std::size_t record, const FileRun& r) { return record < r.first; });
  return run == files_.end() ? offsets_.size() : run->first;
}

void RecordIndex::clear() {
  offsets_.clear();
  files_.clear();
}

void RecordIndex::reserve(std::size_t n) { offsets_.reserve(n); }

void RecordIndex::push_back(const RecordIndexEntry& entry) {
  const std::size_t n = offsets_.size();
  if (files_.empty() || files_.back().fileNumber != entry.fileNumber) files_.push_back({n, entry.fileNumber});
  offsets_.push_back(entry.recordOffset);
}

DataFile::DataFile(const ReaderTraits& traits) : traits_(traits) {}

DataFile::~DataFile() { CloseDataFile(); }

bool DataFile::ReadSignature() {
  std::string text;
  return ReadArchiveString(*this, text) && text == traits_.signature;
}

bool DataFile::ReadHeaderBlock() {
  MarkOpen();
  if (!ReadSignature()) {
    CloseDataFile();
    return false;
  }
  headerOffset_ = static_cast<std::uint32_t>(Position());
  headerBlock_.assign(traits_.headerSize, 0);
  // A file that ends inside its header block is not a valid data file.
  if (Read(headerBlock_.data(), headerBlock_.size()) != headerBlock_.size() || !AcceptHeaderBlock()) {
    CloseDataFile();
    return false;
  }
  return true;
}

bool DataFile::AcceptExactVersion(std::int64_t version, std::int64_t expected) {
  if (version == expected) return true;
  platform::ShowMessageBox("Cannot open the file because it is an old format.", "File Error", BoxIcon::Information);
  return false;
}

bool DataFile::CloseDataFile() {
  if (!isOpen_ && !IsOpen()) return false;
  Close();
  isOpen_ = false;
  openFileNumber_ = -1;
  return true;
}

bool DataFile::OpenChainFile(const std::string& path, platform::OpenMode mode, platform::Share share,
                             std::string* error) {
  Close();
  isOpen_ = false;
  openFileNumber_ = -1;
  // A reader set to read only asks for nothing more.
  if (readOnly_) mode = platform::OpenMode::Read;
  if (Open(path, mode, share, error)) return true;
  // The readers only ask for write access; data archived on read-only
  // storage or as read-only files still converts, and the reader then only
  // reads. A file that another program holds open is still refused.
  if (mode == platform::OpenMode::ReadWrite && WriteAccessRefused()) {
    return Open(path, platform::OpenMode::Read, share, error);
  }
  return false;
}

void DataFile::ShowFileMissing(const std::string& missingPath, const std::string& callerPath,
                               const std::vector<std::string>& candidates) {
  FileProblem problem;
  problem.kind = FileProblem::Kind::MissingFile;
  problem.path = missingPath;
  problem.text = candidates.empty() ? platform::FileMissingText(missingPath, callerPath)
                                    : platform::FileNameUnclearText(missingPath, callerPath, candidates);
  Report(std::move(problem));
}

void DataFile::Report(FileProblem problem) {
  const char* caption = problem.kind == FileProblem::Kind::MissingFile ? "File Missing" : "File Error";
  problems_.push_back(std::move(problem));
  platform::ShowMessageBox(problems_.back().text, caption, BoxIcon::Warning);
}

DataFile::LinkResult DataFile::OpenLink(const std::string& name, const std::vector<std::string>& known,
                                        std::string& linkPath, std::vector<std::string>& candidates) {
  // A link is a bare file name in the same folder; anything else would let a
  // file steer the reader elsewhere, and counts as missing.
  if (!platform::IsBareFileName(name)) return LinkResult::Missing;
  if (OpenChainFile(linkPath, traits_.firstOpenMode, traits_.firstOpenShare)) return LinkResult::Opened;
  if (LastErrorNumber() != ENOENT) return LinkResult::Missing;
  // Files copied from a system that ignores letter case may carry their
  // names in another case than the links inside them.
  const std::string folder = platform::DriveAndFolder(linkPath);
  std::vector<std::string> names = platform::FileNamesIgnoringCase(folder, name);
  if (names.size() != 1) {
    for (const auto& n : names) candidates.push_back(platform::JoinPath(folder, n));
    return LinkResult::Missing;
  }
  std::string found = platform::JoinPath(folder, names.front());
  if (std::find(known.begin(), known.end(), found) != known.end()) {
    linkPath = found;
    return LinkResult::Known;
  }
  if (!OpenChainFile(found, traits_.firstOpenMode, traits_.firstOpenShare)) return LinkResult::Missing;
  linkPath = found;
  return LinkResult::Opened;
}

bool DataFile::OpenDataFile(std::string& path) {
  if (isOpen_ || IsOpen()) return false;
  // A conversion reads the records in a second walk over the chain's files:
  // the views of the files closed on this one are kept for it.
  ReleaseKeptViews();
  KeepClosedViews(keepViewsForConversion_);
  const bool opened = OpenAndIndexChain(path);
  KeepClosedViews(false);
  return opened;
}

bool DataFile::OpenAndIndexChain(std::string& path) {
  problems_.clear();
  std::string error;
  if (!OpenChainFile(path, traits_.firstOpenMode, traits_.firstOpenShare, &error)) {
    const int errorNumber = LastErrorNumber();
    std::vector<std::string> names;
    if (findInputIgnoringCase_ && errorNumber == ENOENT) {
      names = platform::FileNamesIgnoringCase(platform::DriveAndFolder(path), platform::FileNamePart(path));
    }
    if (names.size() > 1) {
      for (auto& n : names) n = platform::JoinPath(platform::DriveAndFolder(path), n);
      lastError_ = platform::InputNameUnclearText(path, names);
      return false;
    }
    const std::string found =
        names.empty() ? std::string() : platform::JoinPath(platform::DriveAndFolder(path), names.front());
    if (found.empty() || !OpenChainFile(found, traits_.firstOpenMode, traits_.firstOpenShare, &error)) {
      lastError_ = error;
      return false;
    }
    path = found;
  }
  if (traits_.emptyFileCheck && Length() == 0) {
    platform::ShowMessageBox("File " + path + " is empty.", "", BoxIcon::Warning);
    CloseDataFile();
    return false;
  }
  MarkOpen();
  if (!ReadSignature()) {
    CloseDataFile();
    lastError_ = HeaderFailureText();
    return false;
  }
  Seek(0, platform::SeekFrom::Start);
  currentPath_ = path;
  if (!ReadHeaderBlock()) {
    lastError_ = HeaderFailureText();
    return false;
  }
  if (HeaderRecordCount() == 0) {
    CloseDataFile();
    lastError_ = kNoRecords;
    return false;
  }

  bool singleFile = false;
  if (traits_.asksChainQuestion && (!HeaderPreviousName().empty() || !HeaderNextName().empty())) {
    auto answer = platform::ShowMessageBox(platform::ChainQuestionText(), "File Question?", BoxIcon::Question,
                                           BoxButtons::YesNo);
    singleFile = answer != platform::BoxAnswer::Yes;
  }

  // Walk back to the chain's first file. Paths already visited end the walk,
  // so previous-file links that loop cannot hold the reader.
  if (!singleFile) {
    std::vector<std::string> visited{currentPath_};
    for (;;) {
      std::string previous = HeaderPreviousName();
      if (previous.empty()) break;
      std::string previousPath = platform::JoinPath(platform::DriveAndFolder(currentPath_), previous);
      if (std::find(visited.begin(), visited.end(), previousPath) != visited.end()) break;
      const std::string linkedPath = previousPath;
      std::vector<std::string> candidates;
      const LinkResult link = OpenLink(previous, visited, previousPath, candidates);
      if (link != LinkResult::Opened) {
        if (link == LinkResult::Missing) ShowFileMissing(linkedPath, path, candidates);
        if (OpenChainFile(currentPath_, traits_.firstOpenMode, traits_.firstOpenShare)) ReadHeaderBlock();
        break;
      }
      currentPath_ = previousPath;
      visited.push_back(previousPath);
      if (!ReadHeaderBlock()) {
        lastError_ = HeaderFailureText();
        return false;
      }
      path = currentPath_;
    }
  }

  // Index the chain forward.
  fileList_.clear();
  index_.clear();
  unreadable_.clear();
  limitReported_ = false;
  for (;;) {
    auto fileNumber = static_cast<std::uint32_t>(fileList_.size());
    fileList_.push_back(currentPath_);
    openFileNumber_ = IsOpen() ? fileNumber : -1;
    IndexOpenFile(fileNumber);
    openRunEnd_ = index_.size();
    if (singleFile) break;
    std::string next = HeaderNextName();
    if (next.empty()) break;
    std::string nextPath = platform::JoinPath(platform::DriveAndFolder(currentPath_), next);
    const std::string linkedPath = nextPath;
    std::vector<std::string> candidates;
    const bool known = std::find(fileList_.begin(), fileList_.end(), nextPath) != fileList_.end();
    const LinkResult link = known ? LinkResult::Known : OpenLink(next, fileList_, nextPath, candidates);
    if (link == LinkResult::Known) {
      platform::ShowMessageBox("The file chain links back to " + nextPath + "; the chain ends at " +
                                   currentPath_ + ".",
                               "File Error", BoxIcon::Warning);
      break;
    }
    if (link == LinkResult::Missing) {
      ShowFileMissing(linkedPath, path, candidates);
      CloseDataFile();
      break;
    }
    currentPath_ = nextPath;
    if (!ReadHeaderBlock()) {
      lastError_ = HeaderFailureText();
      return false;
    }
  }

  currentRecord_ = index_.empty() ? 0 : static_cast<std::uint32_t>(index_.size() - 1);
  SelectRecord(0);
  currentPath_ = path;
  return true;
}

namespace {
// How far ahead the index pass asks for fixed parts, in records.
constexpr std::uint64_t kIndexPrefetchRecords = 6;
}  // namespace

void DataFile::IndexOpenFile(std::uint32_t fileNumber) {
  if (headersOnly_ || !IsOpen() || !BeginIndexingFile()) return;
  const std::uint32_t count = HeaderRecordCount();
  // Room for the records the file can hold (a count its bytes cannot back
  // reserves nothing more), so the index does not grow by doubling through
  // every record of a long chain. The files of a chain are mostly alike:
  // when the index must grow, it makes room for a few more files like this
  // one, so that a chain's index is not copied (into fresh memory, at the
  // cost of a page fault per page) once for every file. Room the chain does
  // not fill is never touched and costs no memory.
  const std::uint64_t left = traits_.maxRecords - std::min<std::uint64_t>(index_.size(), traits_.maxRecords);
  const std::uint64_t fits = std::min<std::uint64_t>(
      {count, Remaining() / std::max<std::uint32_t>(FixedPartFileSize(), 1u), left});
  if (index_.size() + fits > index_.capacity()) {
    constexpr std::uint64_t kMostRoomAhead = 1u << 18;  // entries
    const std::uint64_t ahead = std::min<std::uint64_t>({3 * fits, kMostRoomAhead, left - fits});
    index_.reserve(index_.size() + static_cast<std::size_t>(fits + ahead));
  }
  const std::uint64_t fileEnd = Length();
  for (std::uint32_t i = 0; i < count; ++i) {
    if (index_.size() >= traits_.maxRecords) {
      if (!limitReported_) {
        limitReported_ = true;
        platform::ShowMessageBox("The file chain holds more than " + std::to_string(traits_.maxRecords) +
                                     " records; only the first " + std::to_string(traits_.maxRecords) +
                                     " are converted.",
                                 "File Error", BoxIcon::Warning);
      }
      return;
    }
    std::uint64_t position = Position();
    if (position > 0xFFFFFFFFu) return;
    if (!ReadIndexPart()) {
      if (ReportReadFailed(position)) return;
      // The file ends inside this record's fixed part, or right after the
      // records before it. (A fixed part the format refuses, or a position
      // that a damaged record length moved past the end, is no cut.)
      if (position < fileEnd && fileEnd - position < FixedPartFileSize()) {
        ReportCut(i, position, fileEnd, count);
      } else if (position == fileEnd) {
        ReportFewerRecords(i, fileEnd, count);
      }
      return;
    }
    RecordIndexEntry entry;
    entry.recordOffset = static_cast<std::uint32_t>(position);
    entry.fileNumber = fileNumber;
    // The distance is unsigned 32-bit: a record length below the fixed part
    // size moves far past the end, and the next fixed part cannot be read.
    const std::uint32_t recordLength = FixedRecordLength();
    std::uint32_t skip = recordLength - FixedPartFileSize();
    Seek(static_cast<std::int64_t>(skip), platform::SeekFrom::Current);
    // Each fixed part is read from memory the caches do not hold, and where
    // the next one lies is known only once this one is read: the one a few
    // records on is asked for now, where it lies when the records are as
    // long as this one (as they mostly are).
    Prefetch(Position() + kIndexPrefetchRecords * static_cast<std::uint64_t>(recordLength), 64);
    index_.push_back(entry);
    // A record whose length reaches past the end of the file was cut inside
    // its variable part: it keeps its place (it cannot be selected), and no
    // record can follow it.
    if (recordLength >= FixedPartFileSize() && position + recordLength > fileEnd) {
      ReportCut(i, position, fileEnd, count);
      return;
    }
  }
}

void DataFile::ReportCut(std::uint32_t record, std::uint64_t recordStart, std::uint64_t fileEnd,
                         std::uint32_t counted) {
  FileProblem problem;
  problem.kind = FileProblem::Kind::EndsInsideRecord;
  problem.path = currentPath_;
  problem.fileEnd = fileEnd;
  problem.record = record + 1;
  problem.recordStart = recordStart;
  problem.held = record;
  problem.counted = counted;
  problem.text = "The file " + currentPath_ + " ends at byte " + std::to_string(fileEnd) + ", inside its record " +
                 std::to_string(record + 1) + " (which begins at byte " + std::to_string(recordStart) +
                 "): the file was cut short. It holds " + std::to_string(record) + " whole record" +
                 (record == 1 ? "" : "s") + "; its header counts " + std::to_string(counted) + ".";
  Report(std::move(problem));
}

bool DataFile::ReportReadFailed(std::uint64_t position) {
  if (ReadErrorNumber() == 0) return false;
  for (const FileProblem& p : problems_) {
    if (p.kind == FileProblem::Kind::ReadFailed && p.path == currentPath_) return true;
  }
  FileProblem problem;
  problem.kind = FileProblem::Kind::ReadFailed;
  problem.path = currentPath_;
  problem.fileEnd = position;
  problem.errorNumber = ReadErrorNumber();
  problem.text = "The file " + currentPath_ + " could not be read from byte " + std::to_string(position) + ": " +
                 std::strerror(ReadErrorNumber()) + ". The records from there on are not converted.";
  Report(std::move(problem));
  return true;
}

const char* DataFile::HeaderFailureText() const {
  return ReadErrorNumber() != 0 ? std::strerror(ReadErrorNumber()) : kNotValid;
}

void DataFile::ReportFewerRecords(std::uint32_t held, std::uint64_t fileEnd, std::uint32_t counted) {
  FileProblem problem;
  problem.kind = FileProblem::Kind::FewerRecords;
  problem.path = currentPath_;
  problem.fileEnd = fileEnd;
  problem.held = held;
  problem.counted = counted;
  problem.text = "The file " + currentPath_ + " holds " + std::to_string(held) + " record" + (held == 1 ? "" : "s") +
                 ", but its header counts " + std::to_string(counted) + ": it ends at byte " +
                 std::to_string(fileEnd) + ", where the next record should begin.";
  Report(std::move(problem));
}

namespace {
// How much of the next record is asked for ahead of its reading: the fixed
// parts and the first values of the records served.
constexpr std::size_t kPrefetchBytes = 1024;
}  // namespace

bool DataFile::SelectRecord(std::uint32_t n) {
  if (n >= index_.size()) return false;
  if (!LoadRecord(n)) {
    if (unreadable_.size() < index_.size()) unreadable_.resize(index_.size(), false);
    unreadable_[n] = true;
    return false;
  }
  if (n < unreadable_.size()) unreadable_[n] = false;
  return true;
}

std::uint32_t DataFile::GetUnreadableRecordCount() const {
  return static_cast<std::uint32_t>(std::count(unreadable_.begin(), unreadable_.end(), true));
}

bool DataFile::LoadRecord(std::uint32_t n) {
  const RecordIndexEntry entry = index_[n];
  // Keep the open file only when it is the one that holds record n.
  if (!(isOpen_ && IsOpen() && openFileNumber_ == static_cast<std::int64_t>(entry.fileNumber))) {
    CloseDataFile();
    currentPath_ = fileList_[entry.fileNumber];
    if (!OpenChainFile(currentPath_, traits_.reopenMode, traits_.reopenShare)) return false;
    if (!ReadHeaderBlock()) {
      ReportReadFailed(0);
      return false;
    }
    openFileNumber_ = entry.fileNumber;
    openRunEnd_ = index_.RunEnd(n);
  }
  if (!Seek(entry.recordOffset, platform::SeekFrom::Start) || !ReadFixedPart()) {
    ReportReadFailed(entry.recordOffset);
    OnSelectFailed(SelectFailure::FixedPart);
    return false;
  }
  OnFixedPartLoaded(n, entry);
  if (!ReadVariablePart()) {
    ReportReadFailed(entry.recordOffset);
    OnSelectFailed(SelectFailure::VariablePart);
    return false;
  }
  currentRecord_ = n;
  // Records are mostly selected in turn: the next one's bytes are on their
  // way while this one is converted.
  if (n + 1 < openRunEnd_) Prefetch(index_.Offset(n + 1), kPrefetchBytes);
  return true;
}

}  // namespace datafile
