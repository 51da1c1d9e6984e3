#include "datafile/data_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "datafile/archive.h"
#include "platform/message_box.h"  // the texts of missing chain files
#include "platform/paths.h"

namespace datafile {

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
  return ReadArchiveString(file_, text) && text == traits_.signature;
}

bool DataFile::ReadHeaderBlock() {
  MarkOpen();
  if (!ReadSignature()) {
    CloseDataFile();
    return false;
  }
  headerOffset_ = static_cast<std::uint32_t>(file_.Position());
  headerBlock_.assign(traits_.headerSize, 0);
  // A file that ends inside its header block is not a valid data file.
  if (file_.Read(headerBlock_.data(), headerBlock_.size()) != headerBlock_.size() || !AcceptHeaderBlock()) {
    CloseDataFile();
    return false;
  }
  return true;
}

bool DataFile::AcceptExactVersion(std::int64_t version, std::int64_t expected) {
  if (version == expected) return true;
  Report(FileProblem::Kind::OldFormat, "Cannot open the file because it is an old format.");
  return false;
}

bool DataFile::CloseDataFile() {
  if (!isOpen_ && !file_.IsOpen()) return false;
  file_.Close();
  isOpen_ = false;
  openFileNumber_ = -1;
  return true;
}

bool DataFile::OpenChainFile(const std::string& path, platform::OpenMode mode, platform::Share share,
                             std::string* error) {
  file_.Close();
  isOpen_ = false;
  openFileNumber_ = -1;
  // A reader set to read only asks for nothing more.
  if (readOnly_) mode = platform::OpenMode::Read;
  if (file_.Open(path, mode, share, error)) return true;
  // The readers only ask for write access; data archived on read-only
  // storage or as read-only files still converts, and the reader then only
  // reads. A file that another program holds open is still refused.
  if (mode == platform::OpenMode::ReadWrite && file_.WriteAccessRefused()) {
    return file_.Open(path, platform::OpenMode::Read, share, error);
  }
  return false;
}

void DataFile::ReportFileMissing(const std::string& missingPath, const std::string& callerPath,
                                 const std::vector<std::string>& candidates) {
  FileProblem problem;
  problem.kind = FileProblem::Kind::MissingFile;
  problem.path = missingPath;
  problem.text = candidates.empty() ? platform::FileMissingText(missingPath, callerPath)
                                    : platform::FileNameUnclearText(missingPath, callerPath, candidates);
  Report(std::move(problem));
}

void DataFile::Report(FileProblem problem) {
  problems_.push_back(std::move(problem));
  if (listener_) listener_(problems_.back());
}

void DataFile::Report(FileProblem::Kind kind, std::string text) {
  FileProblem problem;
  problem.kind = kind;
  problem.path = currentPath_;
  problem.text = std::move(text);
  Report(std::move(problem));
}

void DataFile::Refuse(FileProblem::Kind kind, std::string text) {
  FileProblem problem;
  problem.kind = kind;
  problem.path = currentPath_;
  if (kind == FileProblem::Kind::OpenFailed || kind == FileProblem::Kind::InputNameUnclear ||
      (kind == FileProblem::Kind::NotValid && file_.ReadErrorNumber() != 0)) {
    problem.errorNumber = file_.LastErrorNumber() != 0 ? file_.LastErrorNumber() : file_.ReadErrorNumber();
  }
  problem.text = std::move(text);
  Report(std::move(problem));
}

void DataFile::RefuseHeader() {
  Refuse(FileProblem::Kind::NotValid,
         file_.ReadErrorNumber() != 0 ? std::strerror(file_.ReadErrorNumber()) : kNotValid);
}

const FileProblem* DataFile::GetRefusal() const {
  for (auto p = problems_.rbegin(); p != problems_.rend(); ++p) {
    if (p->IsRefusalReason()) return &*p;
  }
  return nullptr;
}

std::string DataFile::GetLastError() const {
  const FileProblem* refusal = GetRefusal();
  return refusal ? refusal->text : "No Error";
}

DataFile::LinkResult DataFile::OpenLink(const std::string& name, const std::vector<std::string>& known,
                                        std::string& linkPath, std::vector<std::string>& candidates) {
  // A link is a bare file name in the same folder; anything else would let a
  // file steer the reader elsewhere, and counts as missing.
  if (!platform::IsBareFileName(name)) return LinkResult::Missing;
  if (OpenChainFile(linkPath, traits_.firstOpenMode, traits_.firstOpenShare)) return LinkResult::Opened;
  if (file_.LastErrorNumber() != ENOENT) return LinkResult::Missing;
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
  if (isOpen_ || file_.IsOpen()) return false;
  // A conversion reads the records in a second walk over the chain's files:
  // the views of the files closed on this one are kept for it.
  file_.ReleaseKeptViews();
  file_.KeepClosedViews(keepViewsForConversion_);
  const bool opened = OpenAndIndexChain(path);
  file_.KeepClosedViews(false);
  return opened;
}

bool DataFile::OpenAndIndexChain(std::string& path) {
  problems_.clear();
  if (!OpenInput(path) || !ReadInputHeader(path)) return false;
  const bool singleFile = !FollowChain();
  if (!singleFile && !WalkBackToFirstFile(path)) return false;
  if (!IndexChain(path, singleFile)) return false;
  currentRecord_ = index_.empty() ? 0 : static_cast<std::uint32_t>(index_.size() - 1);
  SelectRecord(0);
  currentPath_ = path;
  return true;
}

bool DataFile::OpenInput(std::string& path) {
  std::string error;
  if (OpenChainFile(path, traits_.firstOpenMode, traits_.firstOpenShare, &error)) return true;
  const std::string folder = platform::DriveAndFolder(path);
  std::vector<std::string> names;
  if (findInputIgnoringCase_ && file_.LastErrorNumber() == ENOENT) {
    names = platform::FileNamesIgnoringCase(folder, platform::FileNamePart(path));
  }
  if (names.size() > 1) {
    for (auto& n : names) n = platform::JoinPath(folder, n);
    currentPath_ = path;
    Refuse(FileProblem::Kind::InputNameUnclear, platform::InputNameUnclearText(path, names));
    return false;
  }
  const std::string found = names.empty() ? std::string() : platform::JoinPath(folder, names.front());
  if (found.empty() || !OpenChainFile(found, traits_.firstOpenMode, traits_.firstOpenShare, &error)) {
    currentPath_ = path;
    Refuse(FileProblem::Kind::OpenFailed, error);
    return false;
  }
  path = found;
  return true;
}

bool DataFile::ReadInputHeader(const std::string& path) {
  if (traits_.emptyFileCheck && file_.Length() == 0) {
    currentPath_ = path;
    Report(FileProblem::Kind::EmptyFile, "File " + path + " is empty.");
    CloseDataFile();
    return false;
  }
  MarkOpen();
  if (!ReadSignature()) {
    CloseDataFile();
    currentPath_ = path;
    RefuseHeader();
    return false;
  }
  file_.Seek(0, platform::SeekFrom::Start);
  currentPath_ = path;
  if (!ReadHeaderBlock()) {
    RefuseHeader();
    return false;
  }
  if (HeaderRecordCount() == 0) {
    CloseDataFile();
    Refuse(FileProblem::Kind::NoRecords, kNoRecords);
    return false;
  }
  return true;
}

bool DataFile::FollowChain() {
  if (!traits_.asksChainQuestion || (HeaderPreviousName().empty() && HeaderNextName().empty())) return true;
  return !chainQuestion_ || chainQuestion_();
}

bool DataFile::WalkBackToFirstFile(std::string& path) {
  // Paths already visited end the walk, so previous-file links that loop
  // cannot hold the reader.
  std::vector<std::string> visited{currentPath_};
  for (;;) {
    std::string previous = HeaderPreviousName();
    if (previous.empty()) return true;
    std::string previousPath = platform::JoinPath(platform::DriveAndFolder(currentPath_), previous);
    if (std::find(visited.begin(), visited.end(), previousPath) != visited.end()) return true;
    const std::string linkedPath = previousPath;
    std::vector<std::string> candidates;
    const LinkResult link = OpenLink(previous, visited, previousPath, candidates);
    if (link != LinkResult::Opened) {
      if (link == LinkResult::Missing) ReportFileMissing(linkedPath, path, candidates);
      if (OpenChainFile(currentPath_, traits_.firstOpenMode, traits_.firstOpenShare)) ReadHeaderBlock();
      return true;
    }
    currentPath_ = previousPath;
    visited.push_back(previousPath);
    if (!ReadHeaderBlock()) {
      RefuseHeader();
      return false;
    }
    path = currentPath_;
  }
}

bool DataFile::IndexChain(const std::string& path, bool singleFile) {
  fileList_.clear();
  index_.clear();
  unreadable_.clear();
  limitReported_ = false;
  for (;;) {
    auto fileNumber = static_cast<std::uint32_t>(fileList_.size());
    fileList_.push_back(currentPath_);
    openFileNumber_ = file_.IsOpen() ? fileNumber : -1;
    IndexOpenFile(fileNumber);
    openRunEnd_ = index_.size();
    if (singleFile) return true;
    std::string next = HeaderNextName();
    if (next.empty()) return true;
    std::string nextPath = platform::JoinPath(platform::DriveAndFolder(currentPath_), next);
    const std::string linkedPath = nextPath;
    std::vector<std::string> candidates;
    const bool known = std::find(fileList_.begin(), fileList_.end(), nextPath) != fileList_.end();
    const LinkResult link = known ? LinkResult::Known : OpenLink(next, fileList_, nextPath, candidates);
    if (link == LinkResult::Known) {
      Report(FileProblem::Kind::ChainLoops,
             "The file chain links back to " + nextPath + "; the chain ends at " + currentPath_ + ".");
      return true;
    }
    if (link == LinkResult::Missing) {
      ReportFileMissing(linkedPath, path, candidates);
      CloseDataFile();
      return true;
    }
    currentPath_ = nextPath;
    if (!ReadHeaderBlock()) {
      RefuseHeader();
      return false;
    }
  }
}

namespace {
// How far ahead the index pass asks for fixed parts, in records.
constexpr std::uint64_t kIndexPrefetchRecords = 6;
}  // namespace

void DataFile::IndexOpenFile(std::uint32_t fileNumber) {
  if (headersOnly_ || !file_.IsOpen() || !BeginIndexingFile()) return;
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
      {count, file_.Remaining() / std::max<std::uint32_t>(FixedPartFileSize(), 1u), left});
  if (index_.size() + fits > index_.capacity()) {
    constexpr std::uint64_t kMostRoomAhead = 1u << 18;  // entries
    const std::uint64_t ahead = std::min<std::uint64_t>({3 * fits, kMostRoomAhead, left - fits});
    index_.reserve(index_.size() + static_cast<std::size_t>(fits + ahead));
  }
  const std::uint64_t fileEnd = file_.Length();
  for (std::uint32_t i = 0; i < count; ++i) {
    if (index_.size() >= traits_.maxRecords) {
      if (!limitReported_) {
        limitReported_ = true;
        Report(FileProblem::Kind::TooManyRecords, "The file chain holds more than " +
                                                      std::to_string(traits_.maxRecords) + " records; only the first " +
                                                      std::to_string(traits_.maxRecords) + " are converted.");
      }
      return;
    }
    std::uint64_t position = file_.Position();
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
    file_.Seek(static_cast<std::int64_t>(skip), platform::SeekFrom::Current);
    // Each fixed part is read from memory the caches do not hold, and where
    // the next one lies is known only once this one is read: the one a few
    // records on is asked for now, where it lies when the records are as
    // long as this one (as they mostly are).
    file_.Prefetch(file_.Position() + kIndexPrefetchRecords * static_cast<std::uint64_t>(recordLength), 64);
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
  if (file_.ReadErrorNumber() == 0) return false;
  for (const FileProblem& p : problems_) {
    if (p.kind == FileProblem::Kind::ReadFailed && p.path == currentPath_) return true;
  }
  FileProblem problem;
  problem.kind = FileProblem::Kind::ReadFailed;
  problem.path = currentPath_;
  problem.fileEnd = position;
  problem.errorNumber = file_.ReadErrorNumber();
  problem.text = "The file " + currentPath_ + " could not be read from byte " + std::to_string(position) + ": " +
                 std::strerror(file_.ReadErrorNumber()) + ". The records from there on are not converted.";
  Report(std::move(problem));
  return true;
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
  if (!(isOpen_ && file_.IsOpen() && openFileNumber_ == static_cast<std::int64_t>(entry.fileNumber))) {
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
  if (!file_.Seek(entry.recordOffset, platform::SeekFrom::Start) || !ReadFixedPart()) {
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
  if (n + 1 < openRunEnd_) file_.Prefetch(index_.Offset(n + 1), kPrefetchBytes);
  return true;
}

}  // namespace datafile
