#pragma once
// The framing every data file of the instrument manager software shares: a
// signature (an archive string), a fixed-size header block, then records that
// each open with their own length. A measurement that outgrew one file goes
// on in further files, each naming its predecessor and its successor; the
// reader presents the whole chain as one numbered sequence of records.
//
// DataFile holds that machinery once for every format. A format's reader
// derives from it and supplies the hooks: how the header block and the fixed
// record part are laid out and checked, and what the variable part holds.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/binary_file.h"

namespace datafile {

// One entry of the record index: where a record starts, and in which file of
// the chain.
struct RecordIndexEntry {
  std::uint32_t recordOffset = 0;
  std::uint32_t fileNumber = 0;
};

// The record index of a chain: the entry of every record, kept compact. It
// is the largest memory a conversion of a long chain fills, and every new
// page of memory costs the process a page fault: offsets are kept in 32
// bits, file numbers as runs of records in the same file.
class RecordIndex {
 public:
  std::size_t size() const { return offsets_.size(); }
  bool empty() const { return offsets_.empty(); }
  std::size_t capacity() const { return offsets_.capacity(); }
  RecordIndexEntry operator[](std::size_t n) const;
  std::uint32_t Offset(std::size_t n) const { return offsets_[n]; }
  // The first record after those of record n's file (its run of records).
  std::size_t RunEnd(std::size_t n) const;
  // The entries in record order (each made when it is reached).
  class Iterator {
   public:
    Iterator(const RecordIndex* index, std::size_t n) : index_(index), n_(n) {}
    RecordIndexEntry operator*() const { return (*index_)[n_]; }
    Iterator& operator++() {
      ++n_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return n_ == other.n_; }

   private:
    const RecordIndex* index_;
    std::size_t n_;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }
  void clear();
  void reserve(std::size_t n);
  void push_back(const RecordIndexEntry& entry);

 private:
  struct FileRun {
    std::size_t first;  // the run's first record
    std::uint32_t fileNumber;
  };
  std::vector<std::uint32_t> offsets_;
  std::vector<FileRun> files_;
};

// A problem a reader or an exporter met, as a value: the reader keeps them in
// the order it met them and tells a listener its caller set (see
// DataFile::SetProblemListener); it shows nothing itself. The converters turn
// each into the message box or result code of their protocol, the Python
// package into a warning or an exception.
struct FileProblem {
  enum class Kind {
    // Faults of a chain's files, read past.
    EndsInsideRecord,  // the file ends inside a record (its fixed or its variable part)
    FewerRecords,      // the file ends after fewer whole records than its header counts
    MissingFile,       // a file of the chain cannot be opened (or its name is not clear)
    ReadFailed,        // the system refused a read of the file (a failing disk or share)
    ChainLoops,        // a file links back to one already in the chain: the chain ends there
    TooManyRecords,    // the chain holds more records than the reader can number
    NoRecordLayout,    // no record layout is known for the file's version: it adds no samples
    // Faults of a record, read past.
    BadChannelCount,      // a record's channel count is out of range: it has no channel values
    RecordHeaderDamaged,  // a selected record's fixed part could not be read
    RecordDataDamaged,    // a selected record's values could not be read
    DelayTimeNotWritten,  // a recomputed delay time could not be written back to the file
    // Why the input is refused, told the user at once.
    EmptyFile,         // the file holds no byte
    OldFormat,         // a format version the reader does not take
    NotThisFormat,     // not a file of the reader's instrument
    OtherInstrument,   // a file of another instrument that shares the format
    HeaderUnreadable,  // the header block is cut short or damaged
    // Why the input is refused, kept as the reader's reason.
    NotValid,          // no valid signature and header: `text` is the reason (the system's, when a read failed)
    NoRecords,         // the header counts no record
    OpenFailed,        // the system refused to open the file (`errorNumber`)
    InputNameUnclear,  // the file is missing and several names differ from it in letter case only
    // Outputs.
    NoReader,          // no reader could be made (out of memory)
    OutputFailed,      // the output could not be created or written completely
    CompanionFailed,   // the same for the companion file of an output
    SecondArray,       // the records hold a second value array, which the output cannot hold
  };
  Kind kind = Kind::EndsInsideRecord;
  std::string path;             // the file at fault (the missing file's path; an output's path)
  std::uint64_t fileEnd = 0;    // where the file ends: its length in bytes (ReadFailed: where the read failed)
  std::uint32_t record = 0;     // EndsInsideRecord: the record it ends inside, from 1 within the file;
                                // record faults: the record of the chain, from 1
  std::uint64_t recordStart = 0;  // EndsInsideRecord: where that record begins
  std::uint32_t held = 0;       // the whole records the file holds
  std::uint32_t counted = 0;    // the records its header counts
  int errorNumber = 0;          // the system's error number behind it, where one is
  std::string text;             // what went wrong, in words

  // A fault of one file of a chain (the first seven kinds).
  bool IsChainFileFault() const { return kind <= Kind::NoRecordLayout; }
  // A reason the reader gives for refusing the input (NotValid to
  // InputNameUnclear; the refusals told at once come before it, if at all).
  bool IsRefusalReason() const { return kind >= Kind::NotValid && kind <= Kind::InputNameUnclear; }
};

// Tells the caller of a reader each problem as it is met.
using ProblemListener = std::function<void(const FileProblem&)>;
// Answers whether the files that continue a measurement are read with the
// one given (true) or that file alone (false).
using ChainQuestion = std::function<bool()>;

// What an export returns: whether the output is whole, and the problems
// that stopped it.
struct ExportStatus {
  bool complete = true;
  std::vector<FileProblem> problems;

  static ExportStatus Stopped() { return {false, {}}; }
  static ExportStatus Failed(FileProblem::Kind kind, std::string path) {
    FileProblem problem;
    problem.kind = kind;
    problem.path = std::move(path);
    return {false, {std::move(problem)}};
  }
};

// What differs between the formats in the common algorithms.
struct ReaderTraits {
  const char* signature;                  // the archive string every file starts with
  std::size_t headerSize;                 // bytes of the header block
  bool emptyFileCheck;                    // "File %s is empty." for a 0-byte file
  bool asksChainQuestion;                 // asks whether to follow a file chain
  platform::OpenMode firstOpenMode;       // first open and the chain walk
  platform::Share firstOpenShare;
  platform::OpenMode reopenMode;          // reopen in SelectRecord
  platform::Share reopenShare;
  std::uint32_t maxRecords;               // the largest record index the reader can number
};

class DataFile {
 public:
  explicit DataFile(const ReaderTraits& traits);
  virtual ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Opens every file of the chain for reading only, whatever the format's
  // open modes ask for (set before OpenDataFile). Such a reader never writes:
  // a ".S80" delay time it recomputes is kept in memory only.
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  bool IsReadOnly() const { return readOnly_; }
  // Walks the chain and reads every file's header, but indexes no record
  // (set before OpenDataFile): GetFileList is then the chain's files, found
  // at the cost of their headers alone. No record can be selected.
  void SetHeadersOnly(bool headersOnly) { headersOnly_ = headersOnly; }

  // Asks OpenDataFile to keep the views of the files it closes (up to
  // BinaryFile::kKeptViewBytes) for a conversion that then reads every
  // record once in order: the files' pages are mapped once, not twice. Off
  // by default, as the views count as the process's memory while kept.
  void SetKeepViewsForConversion(bool keep) { keepViewsForConversion_ = keep; }
  // Who hears of each problem as the reader meets it (none by default: the
  // problems are kept all the same, see GetProblems).
  void SetProblemListener(ProblemListener listener) { listener_ = std::move(listener); }
  // Who is asked, for a given file that names a predecessor or a successor,
  // whether the chain is read (none by default: the whole chain is read).
  void SetChainQuestion(ChainQuestion question) { chainQuestion_ = std::move(question); }
  // Opens `path`, validates it, finds the chain's first file, indexes every
  // record of the chain and selects record 0. On success `path` names the
  // chain's first file; on failure GetRefusal says why.
  bool OpenDataFile(std::string& path);
  // Makes record n of the chain current and loads it.
  bool SelectRecord(std::uint32_t n);
  // The records whose last selection failed.
  std::uint32_t GetUnreadableRecordCount() const;
  // Closes the open file; false when none was open.
  bool CloseDataFile();

  std::uint32_t GetTotalRecordCount() const { return static_cast<std::uint32_t>(index_.size()); }
  std::uint32_t GetCurrentRecord() const { return currentRecord_; }
  // The problems met since OpenDataFile began, in the order they were met:
  // those of opening the chain, then those of the records selected.
  const std::vector<FileProblem>& GetProblems() const { return problems_; }
  // The reason the last OpenDataFile refused the input (NotValid, NoRecords,
  // OpenFailed, InputNameUnclear); null when it gave none.
  const FileProblem* GetRefusal() const;
  // The text of GetRefusal, "No Error" when there is none.
  std::string GetLastError() const;
  // The current path: after OpenDataFile the chain's first file; SelectRecord
  // sets it to the file it reopens.
  const std::string& GetFileName() const { return currentPath_; }
  const std::vector<std::string>& GetFileList() const { return fileList_; }
  const RecordIndex& GetRecordIndex() const { return index_; }
  // When the given file is missing, OpenDataFile takes the one file of its
  // folder whose name equals the given name in another letter case (set
  // before OpenDataFile); with several such files the open fails and the
  // refusal names them.
  void SetFindInputIgnoringCase(bool find) { findInputIgnoringCase_ = find; }
  bool IsDataFileOpen() const { return isOpen_; }
  // Number of the chain file that is open (-1 when none is).
  std::int64_t GetOpenFileNumber() const { return openFileNumber_; }
  std::uint32_t GetHeaderOffset() const { return headerOffset_; }
  // The file the reader has open (for its identity and its errors).
  const platform::BinaryFile& GetFile() const { return file_; }

  static constexpr const char* kNotValid = "The file selected is not a valid data file.";
  static constexpr const char* kNoRecords = "The file selected does not contain any data records.";

 protected:
  // --- Format hooks ---
  // Reads the signature and the header block at the start of the open file
  // and applies the version rule. The default reads the traits' header size
  // and then calls AcceptHeaderBlock.
  virtual bool ReadHeaderBlock();
  // Decodes headerBlock_ and applies the version rule (reporting why a file
  // is refused); false rejects the file.
  virtual bool AcceptHeaderBlock() = 0;
  // Reads the fixed record part at the current position.
  virtual bool ReadFixedPart() = 0;
  // Reads the fixed record part while the record index is built: the same
  // bytes as ReadFixedPart, of which only what FixedRecordLength uses needs
  // decoding (the record is loaded again when it is
  // selected).
  virtual bool ReadIndexPart() { return ReadFixedPart(); }
  // Reads the variable record part right after the fixed part.
  virtual bool ReadVariablePart() = 0;
  // Header fields the chain walk needs.
  virtual std::uint32_t HeaderRecordCount() const = 0;
  virtual std::string HeaderPreviousName() const = 0;
  virtual std::string HeaderNextName() const = 0;
  // Of the fixed part read last: the record length and the bytes the fixed
  // part took in the file (the distance to the variable part).
  virtual std::uint32_t FixedRecordLength() const = 0;
  virtual std::uint32_t FixedPartFileSize() const = 0;
  // Called before the records of a chain file are indexed; false skips them
  // (the format reports why).
  virtual bool BeginIndexingFile() { return true; }
  // Called by SelectRecord after the fixed part of record n was read and
  // before its variable part is.
  virtual void OnFixedPartLoaded(std::uint32_t /*n*/, const RecordIndexEntry& /*entry*/) {}
  enum class SelectFailure { FixedPart, VariablePart };
  // Lets a format report that a selected record could not be read.
  virtual void OnSelectFailed(SelectFailure /*what*/) {}

  // --- Helpers for the hooks ---
  // The open file, read through by the formats' layouts.
  platform::BinaryFile& File() { return file_; }
  // Reads the archive string at the current position and compares it with
  // the signature, byte for byte.
  bool ReadSignature();
  // Marks the reader open (the header read has begun).
  void MarkOpen() { isOpen_ = true; }
  // Keeps `problem` and tells the listener.
  void Report(FileProblem problem);
  // Reports a problem of `kind` told in `text`, of the current file.
  void Report(FileProblem::Kind kind, std::string text);
  // The version rule of formats that accept one version only: any other is
  // an old format, reported as such.
  bool AcceptExactVersion(std::int64_t version, std::int64_t expected);

  const ReaderTraits& traits_;
  std::vector<unsigned char> headerBlock_;
  std::uint32_t headerOffset_ = 0;

 private:
  bool OpenChainFile(const std::string& path, platform::OpenMode mode, platform::Share share,
                     std::string* error = nullptr);
  // How a chain link was followed.
  enum class LinkResult { Opened, Known, Missing };
  // Opens the chain file that the link `name` names, `linkPath` (the folder
  // of the current path joined with `name`), in the first-open mode. Where
  // no file has that exact name, the one file of the folder whose name
  // differs only in letter case is taken, and `linkPath` becomes its path;
  // with several such files, `candidates` names them and none is opened.
  // Known: the file taken is one of `known` (not opened). The current file
  // is closed unless Opened.
  LinkResult OpenLink(const std::string& name, const std::vector<std::string>& known, std::string& linkPath,
                      std::vector<std::string>& candidates);
  void ReportFileMissing(const std::string& missingPath, const std::string& callerPath,
                         const std::vector<std::string>& candidates);
  // Reports why the input is refused; the system's error number is taken
  // from the file for OpenFailed and for a header the system failed to read.
  void Refuse(FileProblem::Kind kind, std::string text);
  // Reports that the open file ends inside its record `record` (from 0),
  // which begins at `recordStart`.
  void ReportCut(std::uint32_t record, std::uint64_t recordStart, std::uint64_t fileEnd, std::uint32_t counted);
  // Reports that the open file ends after `held` whole records.
  void ReportFewerRecords(std::uint32_t held, std::uint64_t fileEnd, std::uint32_t counted);
  // Reports, once per file, that the system refused a read of the open file
  // at or after `position` (ReadErrorNumber()); the records from there on
  // are not converted. False when no read of the file failed.
  bool ReportReadFailed(std::uint64_t position);
  // Refuses a file whose signature or header could not be read: for the
  // system's reason when a read failed, else as not valid.
  void RefuseHeader();
  // OpenDataFile without its keeping of views.
  bool OpenAndIndexChain(std::string& path);
  // The parts of OpenAndIndexChain: opening the given file (or the one file
  // named like it in another letter case), reading its header, asking
  // whether the chain is read, walking back to the chain's first file and
  // indexing the chain forward from it.
  bool OpenInput(std::string& path);
  bool ReadInputHeader(const std::string& path);
  bool FollowChain();
  bool WalkBackToFirstFile(std::string& path);
  bool IndexChain(const std::string& path, bool singleFile);
  void IndexOpenFile(std::uint32_t fileNumber);
  // SelectRecord of a record of the index.
  bool LoadRecord(std::uint32_t n);

  platform::BinaryFile file_;
  bool isOpen_ = false;
  bool keepViewsForConversion_ = false;
  std::int64_t openFileNumber_ = -1;
  // The first record after those of the file SelectRecord has open.
  std::size_t openRunEnd_ = 0;
  std::string currentPath_;
  std::vector<std::string> fileList_;
  RecordIndex index_;
  std::uint32_t currentRecord_ = 0;
  bool limitReported_ = false;
  std::vector<FileProblem> problems_;
  ProblemListener listener_;
  ChainQuestion chainQuestion_;
  std::vector<bool> unreadable_;  // by record; empty until a selection fails
  bool findInputIgnoringCase_ = false;
  bool readOnly_ = false;
  bool headersOnly_ = false;
};

}  // namespace datafile
