// aerosolconv._core: the converters' readers, calculator and CSV exporters for
// Python. The module converts and nothing else: every value comes from the
// same C++ code the converters run, and the Python layer (aerosolconv/*.py)
// turns what this module returns into data frames, warnings and exceptions.
//
// Every function reads its file chain with the interpreter released, on a
// reader of its own that opens files for reading only (nothing is ever
// written into a data file), so different files may be read on different
// threads at once. The problems the reader meets come back as values, each
// named by its kind; the chain question is never asked (the whole chain is
// read).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "datafile/chain_files.h"
#include "datafile/ropc_file.h"
#include "datafile/smps2_file.h"
#include "datafile/smps_file.h"
#include "export/cpc_status.h"
#include "export/ops_export.h"
#include "export/smps_csv.h"
#include "export/smps_export.h"
#include "inversion/size_distribution.h"
#include "mobiconv/dvm_export.h"
#include "mobiconv/dvm_file.h"
#include "platform/calendar.h"
#include "shell/problem_boxes.h"

namespace py = pybind11;

namespace {

constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- Texts ----

// Texts of the data files are 8-bit and carry no encoding: each byte becomes
// the character of the same number (Latin-1), so nothing is lost or refused
// and `text.encode("latin-1")` gives the bytes back.
py::str FileText(const std::string& text) {
  PyObject* s = PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

// Paths, and messages that name them, as Python decodes file names.
py::str PathText(const std::string& text) {
  PyObject* s = PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

// ---- Columns: C++ vectors handed to numpy without a copy ----

template <class T>
py::array_t<T> ToArray(std::vector<T>&& values, std::vector<py::ssize_t> shape = {}) {
  auto* owned = new std::vector<T>(std::move(values));
  py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  if (shape.empty()) shape = {static_cast<py::ssize_t>(owned->size())};
  return py::array_t<T>(shape, owned->data(), owner);
}

// A text column of a table: each distinct text once, and per row the number
// of its text. Texts mostly repeat from row to row (a status, a serial
// number), so a row costs 4 bytes whatever its text.
class TextColumn {
 public:
  void reserve(std::size_t rows) { codes_.reserve(rows); }
  void push_back(std::string_view text) {
    if (codes_.empty() || text != distinct_[codes_.back()]) {
      auto [it, added] = index_.try_emplace(std::string(text), static_cast<std::uint32_t>(distinct_.size()));
      if (added) distinct_.push_back(it->first);
      codes_.push_back(it->second);
    } else {
      codes_.push_back(codes_.back());
    }
  }
  void emplace_back() { push_back({}); }

  // A numpy array of Python strings (dtype object), one string per distinct
  // text shared by its rows: what a data frame holds for a text column,
  // without a list in between.
  py::array ToPython() const {
    std::vector<py::str> strings;
    strings.reserve(distinct_.size());
    for (const auto& text : distinct_) strings.push_back(FileText(text));
    py::array cells(py::dtype("object"), py::array::ShapeContainer{static_cast<py::ssize_t>(codes_.size())});
    auto** cell = static_cast<PyObject**>(cells.mutable_data());
    for (std::size_t i = 0; i < codes_.size(); ++i) {
      PyObject* text = strings[codes_[i]].ptr();
      Py_INCREF(text);
      Py_XDECREF(cell[i]);
      cell[i] = text;
    }
    return cells;
  }

 private:
  std::vector<std::uint32_t> codes_;
  std::vector<std::string> distinct_;
  std::unordered_map<std::string, std::uint32_t> index_;
};

// A table under construction, each column in the type its data frame column
// has (yes/no columns as bytes that numpy takes as bool), in the order the
// columns were added.
struct Table {
  std::vector<std::string> order;
  std::map<std::string, std::vector<double>> reals;
  std::map<std::string, std::vector<std::int64_t>> ints;
  std::map<std::string, std::vector<std::int8_t>> smallInts;
  std::map<std::string, std::vector<std::uint8_t>> flags;
  std::map<std::string, TextColumn> texts;

  std::vector<double>& Real(const std::string& name) { return Add(name, reals); }
  std::vector<std::int64_t>& Int(const std::string& name) { return Add(name, ints); }
  std::vector<std::int8_t>& SmallInt(const std::string& name) { return Add(name, smallInts); }
  std::vector<std::uint8_t>& Flag(const std::string& name) { return Add(name, flags); }
  TextColumn& Text(const std::string& name) { return Add(name, texts); }

  // Room for `rows` values in every column added so far.
  void Reserve(std::size_t rows) {
    for (auto& [name, column] : reals) column.reserve(rows);
    for (auto& [name, column] : ints) column.reserve(rows);
    for (auto& [name, column] : smallInts) column.reserve(rows);
    for (auto& [name, column] : flags) column.reserve(rows);
    for (auto& [name, column] : texts) column.reserve(rows);
  }

  // (name, array) pairs in column order.
  py::list ToPython() {
    py::list columns;
    for (const auto& name : order) {
      py::object values;
      if (auto r = reals.find(name); r != reals.end()) {
        values = ToArray(std::move(r->second));
      } else if (auto i = ints.find(name); i != ints.end()) {
        values = ToArray(std::move(i->second));
      } else if (auto k = smallInts.find(name); k != smallInts.end()) {
        values = ToArray(std::move(k->second));
      } else if (auto f = flags.find(name); f != flags.end()) {
        values = ToArray(std::move(f->second)).attr("view")(py::dtype::of<bool>());
      } else {
        values = texts[name].ToPython();
      }
      columns.append(py::make_tuple(name, values));
    }
    return columns;
  }

 private:
  template <class Map>
  typename Map::mapped_type& Add(const std::string& name, Map& map) {
    auto [it, added] = map.try_emplace(name);
    if (added) order.push_back(name);
    return it->second;
  }
};

// ---- Times ----

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool ValidFields(const platform::CalendarFields& f) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (f.year < 1 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 || f.hour < 0 || f.hour > 23 ||
      f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59) {
    return false;
  }
  const bool leap = (f.year % 4 == 0 && f.year % 100 != 0) || f.year % 400 == 0;
  return f.day <= (f.month == 2 && !leap ? 28 : kDays[f.month - 1]);
}

// datetime64[ns] spans the years 1678 to 2261.
bool InSpan(std::int64_t seconds) { return seconds >= -9223372036LL && seconds <= 9223372035LL; }

// Wall-clock fields as nanoseconds of a time-zone-less datetime64; NaT when
// they name no date or one beyond its span.
std::int64_t NaiveNs(const platform::CalendarFields& f) {
  if (!ValidFields(f)) return kNaT;
  const std::int64_t seconds = DaysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) *
                                   86400 +
                               f.hour * 3600 + f.minute * 60 + f.second;
  return InSpan(seconds) ? seconds * 1000000000 : kNaT;
}

std::int64_t InstantNs(std::optional<platform::CalendarTime> t) {
  if (!t || !InSpan(*t)) return kNaT;
  return *t * 1000000000;
}

// The local wall clock of an instant in the process's zone, as the CSV
// prints it.
std::int64_t LocalNs(const std::tm& tm) {
  return NaiveNs({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

std::int64_t LocalNs(std::optional<platform::CalendarTime> t) {
  if (!t) return kNaT;
  auto tm = platform::ToLocalTime(*t);
  if (!tm) return kNaT;
  return LocalNs(*tm);
}

// The calendar fields a record holds, as a time-zone-less datetime64 for
// the Python layer to read in the recording PC's zone; NaT when they name no
// time the process's calendar accepts either (year before 1900, a day its
// month lacks, ...).
bool NamesATime(const platform::CalendarFields& f) { return platform::FieldsInRange(f) && ValidFields(f); }

std::int64_t RecordedNs(const platform::CalendarFields& f) { return NamesATime(f) ? NaiveNs(f) : kNaT; }

// The forms of the times of a table.
struct Times {
  std::vector<std::int64_t> local;     // wall clock of the process's zone
  std::vector<std::int64_t> utc;       // the instant in the process's zone
  std::vector<std::int64_t> recorded;  // the record's own calendar fields, no zone
  void Add(std::optional<platform::CalendarTime> instant, std::int64_t localNs, std::int64_t recordedNs = kNaT) {
    utc.push_back(InstantNs(instant));
    local.push_back(localNs);
    recorded.push_back(recordedNs);
  }
  void Add(std::optional<platform::CalendarTime> instant) { Add(instant, LocalNs(instant)); }
  void Reserve(std::size_t rows) {
    local.reserve(rows);
    utc.reserve(rows);
    recorded.reserve(rows);
  }
  void ToPython(py::dict& d) {
    d["time_local"] = ToArray(std::move(local));
    d["time_utc"] = ToArray(std::move(utc));
    d["time_recorded"] = ToArray(std::move(recorded));
  }
};

// ---- Opening ----

// What every read returns besides its data.
struct Outcome {
  bool opened = false;
  std::vector<std::string> files;
  std::uint32_t version = 0;
  std::vector<datafile::FileProblem> problems;  // every problem met, in order
  std::int64_t unreadable = -1;                 // records that could not be read, where counted
};

// The name of each kind of problem in Python (aerosolconv/errors.py maps the
// names to the package's exception and warning classes).
const char* KindName(datafile::FileProblem::Kind kind) {
  using Kind = datafile::FileProblem::Kind;
  switch (kind) {
    case Kind::EndsInsideRecord: return "ends_inside_record";
    case Kind::FewerRecords: return "fewer_records";
    case Kind::MissingFile: return "missing_file";
    case Kind::ReadFailed: return "read_failed";
    case Kind::ChainLoops: return "chain_loops";
    case Kind::TooManyRecords: return "too_many_records";
    case Kind::NoRecordLayout: return "no_record_layout";
    case Kind::BadChannelCount: return "bad_channel_count";
    case Kind::RecordHeaderDamaged: return "record_header_damaged";
    case Kind::RecordDataDamaged: return "record_data_damaged";
    case Kind::DelayTimeNotWritten: return "delay_time_not_written";
    case Kind::EmptyFile: return "empty_file";
    case Kind::OldFormat: return "old_format";
    case Kind::NotThisFormat: return "not_this_format";
    case Kind::OtherInstrument: return "other_instrument";
    case Kind::HeaderUnreadable: return "header_unreadable";
    case Kind::NotValid: return "not_valid";
    case Kind::NoRecords: return "no_records";
    case Kind::OpenFailed: return "open_failed";
    case Kind::InputNameUnclear: return "input_name_unclear";
    case Kind::NoReader: return "no_reader";
    case Kind::OutputFailed: return "output_failed";
    case Kind::CompanionFailed: return "companion_failed";
    case Kind::SecondArray: return "second_array";
  }
  return "unknown";
}

template <class Reader>
bool OpenReadOnly(Reader& reader, const std::string& path, Outcome& outcome) {
  reader.SetReadOnly(true);
  // A file named in another letter case than the path given (files copied
  // from a system that ignores case) is taken when it is the only one.
  reader.SetFindInputIgnoringCase(true);
  // Every problem of the read, those of the records selected after the
  // open too, in the order the reader meets them.
  reader.SetProblemListener([&outcome](const datafile::FileProblem& p) { outcome.problems.push_back(p); });
  std::string opened = path;
  outcome.opened = reader.OpenDataFile(opened);
  if (outcome.opened) outcome.files = reader.GetFileList();
  return outcome.opened;
}

py::dict OutcomeToPython(Outcome& outcome) {
  using Kind = datafile::FileProblem::Kind;
  py::dict d;
  d["opened"] = outcome.opened;
  // Why the input was refused: the last reason the reader gave.
  const datafile::FileProblem* refusal = nullptr;
  for (const auto& p : outcome.problems) {
    if (p.IsRefusalReason()) refusal = &p;
  }
  d["refusal"] = refusal && !outcome.opened ? py::object(py::str(KindName(refusal->kind))) : py::none();
  d["errno"] = refusal && !outcome.opened ? refusal->errorNumber : 0;
  d["last_error"] = PathText(refusal ? refusal->text : "No Error");
  // The problems the converters show in a box, with its caption.
  py::list messages;
  for (const auto& p : outcome.problems) {
    if (auto box = ProblemBox(p)) {
      messages.append(py::make_tuple(KindName(p.kind), PathText(box->caption), PathText(p.text)));
    }
  }
  d["messages"] = messages;
  py::list files;
  for (const auto& f : outcome.files) files.append(PathText(f));
  d["files"] = files;
  d["version"] = outcome.version;
  // The faults of the chain's files, with where they lie.
  py::list problems;
  for (const auto& p : outcome.problems) {
    if (p.kind > Kind::ReadFailed) continue;
    py::dict problem;
    const bool missing = p.kind == Kind::MissingFile;
    const bool unread = p.kind == Kind::ReadFailed;
    problem["kind"] = KindName(p.kind);
    problem["file"] = PathText(p.path);
    problem["record"] = p.kind == Kind::EndsInsideRecord ? py::object(py::int_(p.record)) : py::none();
    problem["offset"] = missing ? py::none() : py::object(py::int_(p.fileEnd));
    problem["held"] = missing || unread ? py::none() : py::object(py::int_(p.held));
    problem["counted"] = missing || unread ? py::none() : py::object(py::int_(p.counted));
    problem["text"] = PathText(p.text);
    problems.append(problem);
  }
  d["problems"] = problems;
  d["unreadable"] = outcome.unreadable;
  return d;
}

// ---- The table of doubles of .O30 and .N10 records ----

// A rows x width table of doubles that numpy owns from the start: numpy asks
// the system for huge pages for large arrays, so filling it takes few page
// faults. Not filled: the reader writes every cell of every row once (NaN
// where a record has no value). Made with the interpreter held, from code
// that runs without it.
class DoubleTable {
 public:
  double* Make(std::size_t rows, std::size_t width) {
    py::gil_scoped_acquire acquire;
    py::array_t<double> table({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(width)});
    double* data = table.mutable_data();
    array_ = std::move(table);
    return data;
  }
  // The table (an empty one when none was made); with the interpreter held.
  py::array_t<double> Take(py::ssize_t width) {
    if (!array_) return py::array_t<double>(std::vector<py::ssize_t>{0, width});
    return py::reinterpret_borrow<py::array_t<double>>(array_);
  }

 private:
  py::object array_;
};

// ---- .O30 ----

// The readings of a record after its channels in the table of doubles.
constexpr const char* kOpsReadings[] = {"Deadtime (s)", "Temperature (C)", "Humidity (%)", "Ambient Pressure (kPa)"};

struct OpsResult {
  Outcome outcome;
  std::string serialNumber;
  std::int64_t sampleInterval = 0;
  int channelsEnabled = 0;
  std::vector<double> cutPoints;
  double alarmLevel = 0, density = 0, deadTimeCorrection = 0;
  std::int32_t concentrationUnits = 0;
  std::vector<double> table1, table2;
  std::int64_t records = 0;
  int channels = 0;  // channels in the table of doubles
  std::size_t width = 0;
  DoubleTable values;
  Table columns;
  Times times;
};

void ReadOps(const std::string& path, OpsResult& r) {
  datafile::RopcFile reader;
  if (OpenReadOnly(reader, path, r.outcome)) {
    r.outcome.version = static_cast<std::uint32_t>(reader.Header().formatVersion);
    reader.SelectRecord(0);
    r.serialNumber = reader.GetSerialNumber();
    r.sampleInterval = reader.GetSampleInterval();
    r.channelsEnabled = reader.GetChannelsEnabled();
    r.channels = std::clamp(r.channelsEnabled, 0, 17);
    // Channel k lies between cut points k and k + 1.
    for (int i = 0; i <= r.channels && i <= 16; ++i) r.cutPoints.push_back(reader.GetCutPoint(i));
    r.alarmLevel = reader.GetAlarmLevel();
    r.concentrationUnits = reader.GetConcentrationUnits();
    r.density = reader.Record().density;
    r.deadTimeCorrection = reader.GetDeadTimeCorrection();
    reader.GetPairedTable(r.table1, r.table2);

    const std::uint32_t records = reader.GetTotalRecordCount();
    r.records = records;
    // The channels and the record's readings in one table of doubles, which
    // becomes the data frame's one block of them without a copy.
    r.width = static_cast<std::size_t>(r.channels) + std::size(kOpsReadings);
    double* table = r.values.Make(records, r.width);
    auto& elapsed = r.columns.Int("Elapsed Time [s]");
    auto& alarms = r.columns.SmallInt("Alarms");
    auto& errors = r.columns.Text("Errors");
    auto& errorFlags = r.columns.Int("Error Flags");
    auto& readable = r.columns.Flag("Readable");
    r.columns.Reserve(records);
    r.times.Reserve(records);
    platform::LocalHourCalendar calendar;
    for (std::uint32_t j = 0; j < records; ++j) {
      elapsed.push_back(static_cast<std::int64_t>(j + 1) * r.sampleInterval);
      double* row = table + static_cast<std::size_t>(j) * r.width;
      if (!reader.SelectRecord(j)) {
        std::fill(row, row + r.width, kNaN);
        readable.push_back(0);
        alarms.push_back(0);
        errors.emplace_back();
        errorFlags.push_back(0);
        r.times.Add(std::nullopt, kNaT);
        continue;
      }
      readable.push_back(1);
      const auto& rec = reader.Record();
      const auto& values = reader.GetChannelValues();
      const auto channels = static_cast<std::size_t>(r.channels);
      const std::size_t given = std::min(channels, values.size());
      std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(given), row);
      std::fill(row + given, row + channels, kNaN);
      row += channels;
      row[0] = rec.deadTime;
      row[1] = rec.temperature;
      row[2] = rec.humidity;
      row[3] = rec.pressure;
      alarms.push_back(rec.alarmState == 1 ? 1 : 0);
      errors.push_back(DecodeOpsStatus(rec.errorFlags));
      errorFlags.push_back(rec.errorFlags);
      // The calendar fields as the local calendar normalises them.
      const platform::CalendarFields fields{rec.year, rec.month, rec.day, rec.hour, rec.minute, rec.second};
      std::optional<std::tm> local;
      const auto instant = calendar.Time(fields, local);
      r.times.Add(instant, local ? LocalNs(*local) : kNaT, RecordedNs(fields));
    }
  }
}

py::dict ReadO30(const std::string& path) {
  OpsResult r;
  {
    py::gil_scoped_release release;
    ReadOps(path, r);
  }
  py::dict d = OutcomeToPython(r.outcome);
  if (!r.outcome.opened) return d;
  py::dict header;
  header["Serial Number"] = FileText(r.serialNumber);
  header["Sample Interval (s)"] = r.sampleInterval;
  header["Number Channels Enabled"] = r.channelsEnabled;
  header["Alarm"] = r.alarmLevel;
  header["Alarm Units"] = r.concentrationUnits != 0 ? "#/cm3" : "ug/m3";
  header["Density"] = r.density;
  header["DeadTime Correction Factor"] = r.deadTimeCorrection;
  header["Number of Samples"] = r.records;
  d["header"] = header;
  d["cut_points"] = ToArray(std::move(r.cutPoints));
  std::vector<double> table;
  table.reserve(r.table1.size() * 2);
  for (std::size_t i = 0; i < r.table1.size(); ++i) {
    table.push_back(r.table1[i]);
    table.push_back(r.table2[i]);
  }
  const auto rows = static_cast<py::ssize_t>(r.table1.size());
  d["paired_table"] = ToArray(std::move(table), {rows, 2});
  d["values"] = r.values.Take(static_cast<py::ssize_t>(r.width));
  d["channel_count"] = r.channels;
  d["value_names"] = std::vector<std::string>(std::begin(kOpsReadings), std::end(kOpsReadings));
  d["columns"] = r.columns.ToPython();
  r.times.ToPython(d);
  return d;
}

// ---- .S80 and .S82 ----

// The dead times of a chain's samples, flat beside the counts (each sample's
// cut or padded with zeros to its number of counts): 16 bits a value while
// every value fits, as dead times per 0.1 s bin do, 32 bits from the first
// one that does not. Filled sample by sample while the chain is read, so the
// samples never hold them all at once.
class DeadTimeStore {
 public:
  void Reserve(std::size_t values) { narrow_.reserve(values); }
  void Append(std::span<const std::uint32_t> values, std::size_t length) {
    const std::size_t kept = std::min(values.size(), length);
    if (!wide_ && std::any_of(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(kept),
                              [](std::uint32_t v) { return v > 0xFFFFu; })) {
      wideValues_.reserve(narrow_.capacity());
      wideValues_.assign(narrow_.begin(), narrow_.end());
      std::vector<std::uint16_t>().swap(narrow_);
      wide_ = true;
    }
    if (wide_) {
      wideValues_.insert(wideValues_.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(kept));
      wideValues_.resize(wideValues_.size() + (length - kept), 0);
    } else {
      for (std::size_t k = 0; k < kept; ++k) narrow_.push_back(static_cast<std::uint16_t>(values[k]));
      narrow_.resize(narrow_.size() + (length - kept), 0);
    }
  }
  py::object ToPython() {
    if (wide_) return ToArray(std::move(wideValues_));
    return ToArray(std::move(narrow_));
  }

 private:
  bool wide_ = false;
  std::vector<std::uint16_t> narrow_;
  std::vector<std::uint32_t> wideValues_;
};

// The settings of a chain's samples, kept for their size distributions.
struct ScanSettings {
  std::vector<inversion::ScanInputs> scans;
};

struct SmpsResult {
  Outcome outcome;
  SmpsHeaderValues header;
  std::uint16_t cpcModel = 0;
  SmpsSampleArray samples;
  Table columns;
  Times times;
  // Per raw-data bin, every sample's array one after the other (flat, by
  // the sample's offset): sizes follow the data, never a product of two
  // counts a damaged file may claim. Dead times stand beside the counts
  // (zero where a sample has fewer), their own lengths told apart.
  std::vector<std::uint32_t> counts;
  DeadTimeStore deadTimes;
  std::vector<std::int64_t> countOffsets{0}, deadTimeLengths;
  // The distinct diameter arrays, flat, and the set of each sample.
  std::vector<double> diameterSets;
  std::vector<std::int64_t> diameterOffsets{0}, diameterSetOfSample;
  // What the size distribution reads of each sample besides its counts and
  // diameters (their views are left empty: the flat arrays above hold them).
  std::vector<inversion::ScanInputs> scans;
  // Per sample: the format version of its file, its start time as an
  // instant, and the date and time fields its record holds (NaT for layouts
  // without them, and for a time beyond the span of datetime64, where
  // `fieldsNameATime` tells them apart); NaT and 0 for samples that could
  // not be read.
  std::vector<std::int64_t> versions, startTimes, recordedFields;
  std::vector<std::uint8_t> fieldsNameATime;
};

template <class Reader>
void CopyHeader(const Reader& reader, SmpsResult& r) {
  auto& h = r.header;
  h.sampleFile = reader.GetFileName();
  h.classifierModel = reader.GetClassifierModel();
  h.dmaModel = reader.GetDmaModel();
  h.dmaInnerRadius = reader.GetDmaInnerRadius();
  h.dmaOuterRadius = reader.GetDmaOuterRadius();
  h.dmaLength = reader.GetDmaLength();
  h.cpcModel = reader.GetCpcModel();
  h.refViscosity = reader.GetRefViscosity();
  h.refMeanFreePath = reader.GetRefMeanFreePath();
  h.refTemperature = reader.GetRefTemperature();
  h.refPressure = reader.GetRefPressure();
  r.cpcModel = reader.GetCpcModel();
  r.outcome.version = reader.GetFormatVersion();
}

// The sample table's rows as columns, under the CSV's labels.
void SampleColumns(SmpsResult& r) {
  Table& t = r.columns;
  const std::size_t n = r.samples.size();
  auto& number = t.Int("Sample #");
  auto& scanUp = t.Int("Scan Up Time(s)");
  auto& retrace = t.Int("Retrace Time(s)");
  auto& downScan = t.Flag("Down Scan First");
  auto& scans = t.Int("Scans Per Sample");
  auto& impactor = t.Text("Impactor Type(cm)");
  auto& sheathFlow = t.Real("Sheath Flow(lpm)");
  auto& aerosolFlow = t.Real("Aerosol Flow(lpm)");
  auto& lowVoltage = t.Real("Low Voltage");
  auto& highVoltage = t.Real("High Voltage");
  auto& lowerSize = t.Real("Lower Size(nm)");
  auto& upperSize = t.Real("Upper Size(nm)");
  auto& density = t.Real("Density(g/cc)");
  auto& title = t.Text("Title");
  auto& status = t.Text("Status Flag");
  auto& statusWord = t.Int("Status Word");
  auto& td = t.Real("td(s)");
  auto& tf = t.Real("tf(s)");
  auto& d50 = t.Real("D50(nm)");
  auto& comment = t.Text("Comment");
  auto& software = t.Text("QEV Version");
  auto& polarity = t.Text("HV Polarity");
  auto& sheathTemperature = t.Real("Sheath Temp.");
  auto& sheathPressure = t.Real("Sheath Pressure");
  auto& humidity = t.Real("Relative Humidity");
  auto& tubeLength = t.Real("Tube Length");
  auto& delayAdjust = t.Real("Delay Time Adj.");
  auto& purge = t.Int("Purge Time");
  auto& classifierSn = t.Text("Classifier SN");
  auto& neutralizerSn = t.Text("Neutralizer SN");
  auto& dmaSn = t.Text("DMA SN");
  auto& detectorSn = t.Text("Detector SN");
  auto& neutralizerModel = t.Int("Neutralizer Model");
  auto& viscosity = t.Real("Viscosity (Pa*s)");
  auto& meanFreePath = t.Real("Mean Free Path (m)");
  auto& readable = t.Flag("Readable");
  t.Reserve(n);
  r.times.Reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const SMPSSample& s = r.samples[i];
    number.push_back(static_cast<std::int64_t>(i + 1));
    // An unreadable sample's values are empty (the Python layer shows them
    // missing); its place and number stay.
    readable.push_back(s.readable ? 1 : 0);
    r.times.Add(s.startTime);
    scanUp.push_back(s.scanUpTime);
    retrace.push_back(s.retraceTime);
    downScan.push_back(s.downScanFirst != 0);
    scans.push_back(s.scansPerSample);
    impactor.push_back(ImpactorTypeText(s.impactorType));
    sheathFlow.push_back(s.sheathFlow * 60000.0);
    aerosolFlow.push_back(s.aerosolFlow * 60000.0);
    lowVoltage.push_back(s.lowVoltage);
    highVoltage.push_back(s.highVoltage);
    lowerSize.push_back(s.lowerSize);
    upperSize.push_back(s.upperSize);
    density.push_back(s.density);
    title.push_back(s.title);
    status.push_back(DecodeStatusFlag(r.cpcModel, static_cast<std::uint16_t>(s.statusFlag)));
    statusWord.push_back(static_cast<std::uint16_t>(s.statusFlag));
    td.push_back(s.delayTime);
    tf.push_back(s.transitTime);
    d50.push_back(s.impactorD50);
    comment.push_back(s.comment);
    software.push_back(s.softwareVersion);
    polarity.push_back(s.hvPolarity == 2 ? "POS" : "NEG");
    sheathTemperature.push_back(s.sheathTemperature);
    sheathPressure.push_back(s.sheathPressure);
    humidity.push_back(s.relativeHumidity);
    tubeLength.push_back(s.tubeLength);
    delayAdjust.push_back(s.delayTimeAdjust);
    purge.push_back(static_cast<std::uint32_t>(s.purgeTime));
    classifierSn.push_back(s.classifierSerial);
    neutralizerSn.push_back(s.neutralizerSerial);
    dmaSn.push_back(s.dmaSerial);
    detectorSn.push_back(s.detectorSerial);
    neutralizerModel.push_back(s.neutralizerModel);
    // The gas values the calculator used: the sample's own when recorded.
    viscosity.push_back(s.viscosity > 0.0 ? s.viscosity : s.refViscosity);
    meanFreePath.push_back(s.meanFreePath > 0.0 ? s.meanFreePath : s.refMeanFreePath);
  }
}

// Gives the heap pages of freed arrays back to the system (glibc keeps
// them otherwise), so copying the samples' arrays into the flat ones does not
// hold both at once.
void ReleaseFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// The per-bin arrays, flat; each sample's arrays are released as they are
// copied, and their memory given back every few hundred samples, so the
// samples and the flat arrays are not held twice. ".S80" files record no dead
// times: of the export's zeros only their number is kept (`recordsDeadTimes`
// false); ".S82" dead times were taken while the samples were read.
void BinArrays(SmpsResult& r, bool recordsDeadTimes) {
  std::size_t total = 0;
  for (const auto& s : r.samples) total += s.rawCounts.size();
  r.counts.reserve(total);
  // Only the last sets are compared with a sample's; older ones are let go.
  constexpr std::size_t kRecentSets = 16;
  std::vector<SharedArray<double>> recent;
  std::size_t setCount = 0;
  std::size_t copied = 0;
  for (SMPSSample& s : r.samples) {
    const auto& counts = s.rawCounts.values();
    r.counts.insert(r.counts.end(), counts.begin(), counts.end());
    r.countOffsets.push_back(static_cast<std::int64_t>(r.counts.size()));
    if (!recordsDeadTimes) {
      r.deadTimeLengths.push_back(static_cast<std::int64_t>(std::min(s.deadTimes.size(), counts.size())));
    }
    // Samples that share an array share a set; the export gives equal inputs
    // one array (among its last sixteen), and equal values in a row are taken
    // together too.
    std::size_t set = setCount;
    for (std::size_t k = 0; k < recent.size(); ++k) {
      if (recent[k].SharesWith(s.binDiameters)) {
        set = setCount - recent.size() + k;
        break;
      }
    }
    if (set == setCount && !recent.empty() && recent.back().values() == s.binDiameters.values()) set = setCount - 1;
    if (set == setCount) {
      const auto& d = s.binDiameters.values();
      r.diameterSets.insert(r.diameterSets.end(), d.begin(), d.end());
      r.diameterOffsets.push_back(static_cast<std::int64_t>(r.diameterSets.size()));
      ++setCount;
      if (recent.size() == kRecentSets) recent.erase(recent.begin());
      recent.push_back(s.binDiameters);
    }
    r.diameterSetOfSample.push_back(static_cast<std::int64_t>(set));
    copied += counts.size() + s.binDiameters.size();
    s.rawCounts.clear();
    s.deadTimes.clear();
    s.binDiameters.clear();
    if (copied > (1u << 20)) {
      ReleaseFreedMemory();
      copied = 0;
    }
  }
  ReleaseFreedMemory();
}

template <class Reader, bool (*ReadSamples)(Reader*, SmpsSampleArray&, const SampleFilled&), bool kRecordsDeadTimes>
void ReadSmpsChain(const std::string& path, SmpsResult& r) {
  {
    Reader reader;
    if (OpenReadOnly(reader, path, r.outcome)) {
      CopyHeader(reader, r);
      const std::size_t records = reader.GetTotalRecordCount();
      r.versions.assign(records, 0);
      r.startTimes.assign(records, kNaT);
      r.recordedFields.assign(records, kNaT);
      r.fieldsNameATime.assign(records, 0);
      SampleFilled filled = [&r, &reader](std::size_t i, SMPSSample&) {
        if (i >= r.versions.size()) return;
        const auto& sample = reader.Sample();
        r.versions[i] = reader.GetFormatVersion();
        r.startTimes[i] = InstantNs(platform::CalendarTime{sample.startTime});
        if (reader.GetFormatVersion() < 266) return;
        platform::CalendarFields fields{sample.year, sample.month, sample.day, sample.hour, sample.minute, sample.second};
        // ".S82" version-266 records: their fields, before the reader
        // replaced them.
        if constexpr (std::is_same_v<Reader, datafile::Smps2File>) fields = sample.recordedDate;
        r.recordedFields[i] = RecordedNs(fields);
        r.fieldsNameATime[i] = NamesATime(fields);
      };
      SampleFilled perSample = filled;
      if constexpr (kRecordsDeadTimes) {
        perSample = [&r, records, filled](std::size_t i, SMPSSample& s) {
          filled(i, s);
          // Room for every sample as long as the first (records the index
          // found, values this sample holds): no growth copies on the way.
          // Address space only, bounded all the same.
          constexpr std::size_t kMostReserved = std::size_t{1} << 26;
          if (r.deadTimeLengths.empty()) r.deadTimes.Reserve(std::min(records * s.rawCounts.size(), kMostReserved));
          r.deadTimeLengths.resize(i + 1, 0);
          r.deadTimeLengths[i] = static_cast<std::int64_t>(std::min(s.deadTimes.size(), s.rawCounts.size()));
          r.deadTimes.Append(s.deadTimes.values(), s.rawCounts.size());
          s.deadTimes.clear();
        };
      }
      ReadSamples(&reader, r.samples, perSample);
      if constexpr (kRecordsDeadTimes) r.deadTimeLengths.resize(r.samples.size(), 0);
    }
  }
  if (r.outcome.opened) {
    SampleColumns(r);
    r.scans.reserve(r.samples.size());
    for (const SMPSSample& s : r.samples) {
      inversion::ScanInputs scan = inversion::ScanInputsOf(s);
      scan.counts = {};
      scan.binDiameters = {};
      r.scans.push_back(scan);
    }
    BinArrays(r, kRecordsDeadTimes);
    SmpsSampleArray().swap(r.samples);
  }
}

py::dict ReadSmps(const std::string& path, bool s82) {
  SmpsResult r;
  {
    py::gil_scoped_release release;
    if (s82) {
      ReadSmpsChain<datafile::Smps2File, ReadSmps2Samples, true>(path, r);
    } else {
      ReadSmpsChain<datafile::SmpsFile, ReadSmpsSamples, false>(path, r);
    }
  }
  py::dict d = OutcomeToPython(r.outcome);
  if (!r.outcome.opened) return d;
  const auto& h = r.header;
  py::dict header;
  header["Sample File"] = PathText(h.sampleFile);
  header["Classifier Model"] = h.classifierModel;
  header["DMA Model"] = h.dmaModel;
  header["DMA Inner Radius(cm)"] = h.dmaInnerRadius;
  header["DMA Outer Radius(cm)"] = h.dmaOuterRadius;
  header["DMA Characteristic Length(cm)"] = h.dmaLength;
  header["CPC Model"] = h.cpcModel;
  header["Reference Gas Viscosity (Pa*s)"] = h.refViscosity;
  header["Reference Mean Free Path (m)"] = h.refMeanFreePath;
  header["Reference Gas Temperature (K)"] = h.refTemperature;
  header["Reference Gas Pressure (kPa)"] = h.refPressure;
  d["header"] = header;
  d["columns"] = r.columns.ToPython();
  r.times.ToPython(d);
  d["time_recorded"] = ToArray(std::move(r.recordedFields));
  d["time_start"] = ToArray(std::move(r.startTimes));
  d["time_fields_valid"] = ToArray(std::move(r.fieldsNameATime)).attr("view")(py::dtype::of<bool>());
  d["sample_versions"] = ToArray(std::move(r.versions));
  d["counts"] = ToArray(std::move(r.counts));
  // None for ".S80" files: their dead times are zeros.
  d["dead_times"] = s82 ? r.deadTimes.ToPython() : py::object(py::none());
  d["count_offsets"] = ToArray(std::move(r.countOffsets));
  d["dead_time_lengths"] = ToArray(std::move(r.deadTimeLengths));
  d["diameter_sets"] = ToArray(std::move(r.diameterSets));
  d["diameter_offsets"] = ToArray(std::move(r.diameterOffsets));
  d["diameter_set_of_sample"] = ToArray(std::move(r.diameterSetOfSample));
  d["scans"] = ScanSettings{std::move(r.scans)};
  return d;
}

// ---- SMPS: the long form of the counts ----

// A new numpy array of `rows` x `width` values, not filled; with the
// interpreter held. Large ones get huge pages from numpy: few page faults.
template <class T>
py::array_t<T> Uninitialised(std::size_t rows, std::size_t width = 0) {
  if (width == 0) return py::array_t<T>(static_cast<py::ssize_t>(rows));
  return py::array_t<T>({static_cast<py::ssize_t>(width), static_cast<py::ssize_t>(rows)});
}

template <class T>
std::span<const T> Span(const py::array_t<T>& a) {
  return {a.data(), static_cast<std::size_t>(a.size())};
}

// Every column of the long form in one pass over the flat arrays of `chain`
// (the reader's result), with the interpreter released: per bin the sample
// number, its time (`sampleTimes`, nanoseconds as the data frame's index
// holds them), the bin, its time into the scan, its diameter (NaN beyond the
// sample's diameters), its counts and its dead time (NaN beyond the sample's
// dead times; zeros within them for files that record none). The columns of
// one type come as one block, column by column (sample number and bin; bin
// time, diameter and dead time), as a data frame holds them; without
// `deadColumn` there are no dead times (the caller knows them to be zeros).
py::dict LongCounts(const py::dict& chain, const py::array_t<std::int64_t>& sampleTimes, bool deadColumn) {
  const auto counts = chain["counts"].cast<py::array_t<std::uint32_t>>();
  const auto countOffsets = chain["count_offsets"].cast<py::array_t<std::int64_t>>();
  const auto deadLengths = chain["dead_time_lengths"].cast<py::array_t<std::int64_t>>();
  const auto sets = chain["diameter_sets"].cast<py::array_t<double>>();
  const auto setOffsets = chain["diameter_offsets"].cast<py::array_t<std::int64_t>>();
  const auto setOfSample = chain["diameter_set_of_sample"].cast<py::array_t<std::int64_t>>();
  const py::object deadObject = chain["dead_times"];
  const std::size_t samples = static_cast<std::size_t>(countOffsets.size()) - 1;
  const std::size_t rows = static_cast<std::size_t>(counts.size());
  if (countOffsets.size() < 1 || static_cast<std::size_t>(sampleTimes.size()) != samples ||
      static_cast<std::size_t>(setOfSample.size()) != samples ||
      static_cast<std::size_t>(deadLengths.size()) != samples) {
    throw py::value_error("the chain's arrays do not fit its samples");
  }
  // The dead times as the reader's store holds them: 16 or 32 bits a value.
  const std::uint16_t* dead16 = nullptr;
  const std::uint32_t* dead32 = nullptr;
  std::size_t deadSize = 0;
  if (py::isinstance<py::array_t<std::uint16_t>>(deadObject)) {
    const auto a = deadObject.cast<py::array_t<std::uint16_t>>();
    dead16 = a.data();
    deadSize = static_cast<std::size_t>(a.size());
  } else if (py::isinstance<py::array_t<std::uint32_t>>(deadObject)) {
    const auto a = deadObject.cast<py::array_t<std::uint32_t>>();
    dead32 = a.data();
    deadSize = static_cast<std::size_t>(a.size());
  }
  const bool withDead = deadColumn;
  const bool recorded = !deadObject.is_none();

  auto ints = Uninitialised<std::int32_t>(rows, 2);
  auto time = Uninitialised<std::int64_t>(rows);
  auto reals = Uninitialised<double>(rows, withDead ? 3 : 2);
  auto countsCopy = Uninitialised<std::uint32_t>(rows);
  {
    py::gil_scoped_release release;
    const auto offsets = Span(countOffsets);
    const auto allCounts = Span(counts);
    const auto lengths = Span(deadLengths);
    const auto allSets = Span(sets);
    const auto ends = Span(setOffsets);
    const auto set = Span(setOfSample);
    const auto times = Span(sampleTimes);
    std::int32_t* n = ints.mutable_data();
    std::int32_t* b = n + rows;
    std::int64_t* t = time.mutable_data();
    double* binTime = reals.mutable_data();
    double* diameter = binTime + rows;
    double* deadTime = withDead ? diameter + rows : nullptr;
    std::uint32_t* c = countsCopy.mutable_data();
    std::copy(allCounts.begin(), allCounts.end(), c);
    for (std::size_t i = 0; i < samples; ++i) {
      const auto from = static_cast<std::size_t>(std::clamp<std::int64_t>(offsets[i], 0, static_cast<std::int64_t>(rows)));
      const auto to = static_cast<std::size_t>(std::clamp<std::int64_t>(offsets[i + 1], static_cast<std::int64_t>(from),
                                                                        static_cast<std::int64_t>(rows)));
      std::span<const double> d;
      const std::int64_t k = set[i];
      if (k >= 0 && static_cast<std::size_t>(k) + 1 < ends.size() && ends[k] >= 0 && ends[k] <= ends[k + 1] &&
          static_cast<std::size_t>(ends[k + 1]) <= allSets.size()) {
        d = allSets.subspan(static_cast<std::size_t>(ends[k]), static_cast<std::size_t>(ends[k + 1] - ends[k]));
      }
      const auto deadLength = static_cast<std::size_t>(std::max<std::int64_t>(lengths[i], 0));
      for (std::size_t row = from; row < to; ++row) {
        const std::size_t j = row - from;
        n[row] = static_cast<std::int32_t>(i + 1);
        b[row] = static_cast<std::int32_t>(j);
        t[row] = times[i];
        binTime[row] = static_cast<double>(static_cast<std::int32_t>(j) + 1) / 10.0;
        diameter[row] = j < d.size() ? d[j] : kNaN;
        if (withDead) {
          const bool has = j < deadLength && (!recorded || row < deadSize);
          deadTime[row] = !has                ? kNaN
                          : dead16 != nullptr ? static_cast<double>(dead16[row])
                          : dead32 != nullptr ? static_cast<double>(dead32[row])
                                              : 0.0;
        }
      }
    }
  }
  py::dict d;
  d["ints"] = ints;
  d["time"] = time;
  d["reals"] = reals;
  d["counts"] = countsCopy;
  return d;
}

// ---- SMPS: size distributions ----

const char* ProblemName(inversion::Problem problem) {
  using inversion::Problem;
  switch (problem) {
    case Problem::UnreadableRecord: return "unreadable record";
    case Problem::BadFlows: return "bad flows";
    case Problem::BadSizeRange: return "bad size range";
    case Problem::BadGas: return "bad gas";
    case Problem::BadScan: return "bad scan";
    case Problem::BadDataRate: return "bad data rate";
    case Problem::NoBinsInRange: return "no bins in range";
    case Problem::DiametersNotRising: return "diameters not rising";
    case Problem::CountsMissing: return "counts missing";
    case Problem::BadOptions: return "bad options";
    case Problem::ZeroEfficiency: return "zero efficiency";
    case Problem::BadDma: return "bad dma";
    case Problem::NoTubeLength: return "no tube length";
    case Problem::OutOfRange: return "out of range";
  }
  return "unknown";
}

// The distributions of a chain read by read_s80/read_s82, from the flat
// arrays and settings of `chain` (the reader's result), with the counter
// efficiency as (diameter nm, efficiency) rows. Every sample's dN/dlogDp one
// after the other (by `value_offsets`); the distinct bin sets (diameters and
// bounds) flat by `bin_offsets`, the set of each sample (-1: no bins);
// `has_value`: the sample has a value in at least one bin (settings that
// allow no inversion still have bins, from their own scan).
// `uncertainty` (laid out as `values`) and `total_u`, `gmd_u`, `gsd_u`:
// the standard uncertainties from counting statistics.
// Without `withValues` only the totals and the bins (`values` is empty).
// The corrections: `tube_length` (m; NaN: the length each sample records),
// `equivalent_length` (m), `transfer` "triangle" or "diffusing", `method`
// "sequential" or "regularized".
py::dict SizeDistributions(const py::dict& chain, int maxCharges, const py::array_t<double>& efficiency,
                           bool withValues, double tubeLength, double equivalentLength, const std::string& transfer,
                           const std::string& method) {
  const auto& scans = chain["scans"].cast<const ScanSettings&>().scans;
  const auto counts = chain["counts"].cast<py::array_t<std::uint32_t>>();
  const auto countOffsets = chain["count_offsets"].cast<py::array_t<std::int64_t>>();
  const auto sets = chain["diameter_sets"].cast<py::array_t<double>>();
  const auto setOffsets = chain["diameter_offsets"].cast<py::array_t<std::int64_t>>();
  const auto setOfSample = chain["diameter_set_of_sample"].cast<py::array_t<std::int64_t>>();
  if (efficiency.ndim() != 2 || efficiency.shape(1) != 2) {
    throw py::value_error("the counter efficiency must be rows of (diameter nm, efficiency)");
  }
  if (static_cast<std::size_t>(countOffsets.size()) != scans.size() + 1 ||
      static_cast<std::size_t>(setOfSample.size()) != scans.size()) {
    throw py::value_error("the chain's arrays do not fit its samples");
  }
  inversion::InversionOptions options;
  options.maxCharges = maxCharges;
  if (std::isnan(tubeLength)) {
    options.tubeLengthFromFile = true;
  } else {
    options.tubeLength = tubeLength;
  }
  options.equivalentLength = equivalentLength;
  if (transfer == "diffusing") {
    options.transfer = inversion::InversionOptions::Transfer::Diffusing;
  } else if (transfer != "triangle") {
    throw py::value_error("transfer must be \"triangle\" or \"diffusing\"");
  }
  if (method == "regularized") {
    options.method = inversion::InversionOptions::Method::Regularized;
  } else if (method != "sequential") {
    throw py::value_error("method must be \"sequential\" or \"regularized\"");
  }
  for (py::ssize_t k = 0; k < efficiency.shape(0); ++k) {
    options.counterEfficiency.push_back({efficiency.at(k, 0), efficiency.at(k, 1)});
  }

  std::vector<inversion::Diagnostic> diagnostics;
  std::vector<double> binDiameters, binLower, binUpper, total, gmd, gsd, totalU, gmdU, gsdU;
  std::vector<std::int64_t> valueOffsets{0}, binOffsets{0}, binSetOfSample, firstBin;
  std::vector<std::uint8_t> hasValue;
  std::vector<inversion::ScanInputs> inputs(scans);
  {
    const auto allCounts = Span(counts);
    const auto offsets = Span(countOffsets);
    const auto allSets = Span(sets);
    const auto ends = Span(setOffsets);
    const auto set = Span(setOfSample);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // The reader made these arrays; still, a view never leaves them.
      auto within = [](std::int64_t from, std::int64_t to, std::size_t size) {
        return from >= 0 && from <= to && static_cast<std::uint64_t>(to) <= size;
      };
      if (within(offsets[i], offsets[i + 1], allCounts.size())) {
        inputs[i].counts = allCounts.subspan(static_cast<std::size_t>(offsets[i]),
                                             static_cast<std::size_t>(offsets[i + 1] - offsets[i]));
      }
      const std::int64_t s = set[i];
      if (s >= 0 && static_cast<std::size_t>(s) + 1 < ends.size() && within(ends[s], ends[s + 1], allSets.size())) {
        inputs[i].binDiameters = allSets.subspan(static_cast<std::size_t>(ends[s]),
                                                 static_cast<std::size_t>(ends[s + 1] - ends[s]));
      }
    }
  }
  // Room for every sample's diameters, the most bins it can have in range,
  // in an array numpy owns from the start (large ones on huge pages).
  std::size_t most = 0;
  if (withValues) {
    for (const auto& in : inputs) most += in.binDiameters.size();
  }
  py::array_t<double> valueArray(static_cast<py::ssize_t>(most));
  py::array_t<double> uncertaintyArray(static_cast<py::ssize_t>(most));
  std::size_t valueCount = 0;
  {
    py::gil_scoped_release release;
    double* values = valueArray.mutable_data();
    double* uncertainties = uncertaintyArray.mutable_data();
    // The samples a few hundred at a time, each piece's values copied out
    // before the next: a chain's values are never held twice. Samples with
    // the same bins share one set: the inversion hands them the same
    // arrays; equal ones in a row are taken together too.
    constexpr std::size_t kPiece = 256;
    SharedArray<double> lastDiameters, lastLower, lastUpper;
    std::int64_t setCount = 0;
    std::vector<inversion::Diagnostic> found;
    for (std::size_t start = 0; start < inputs.size(); start += kPiece) {
      const std::size_t count = std::min(kPiece, inputs.size() - start);
      found.clear();
      const auto out = inversion::InvertScans(std::span(inputs).subspan(start, count), options, &found);
      for (auto& f : found) {
        f.sample += start;
        diagnostics.push_back(std::move(f));
      }
      for (const auto& o : out) {
        if (withValues) {
          // A sample's bins in range are among its diameters.
          if (o.dNdlogDp.size() > most - valueCount) throw std::logic_error("more bins in range than diameters");
          std::copy(o.dNdlogDp.begin(), o.dNdlogDp.end(), values + valueCount);
          std::copy(o.uncertainty.begin(), o.uncertainty.end(), uncertainties + valueCount);
        }
        valueCount += o.dNdlogDp.size();
        valueOffsets.push_back(static_cast<std::int64_t>(valueCount));
        firstBin.push_back(static_cast<std::int64_t>(o.firstBin));
        hasValue.push_back(std::any_of(o.dNdlogDp.begin(), o.dNdlogDp.end(), [](double v) { return !std::isnan(v); }));
        total.push_back(o.totalNumber);
        gmd.push_back(o.geometricMeanDiameter);
        gsd.push_back(o.geometricStdDev);
        totalU.push_back(o.totalNumberUncertainty);
        gmdU.push_back(o.geometricMeanDiameterUncertainty);
        gsdU.push_back(o.geometricStdDevUncertainty);
        if (o.diameters.empty()) {
          binSetOfSample.push_back(-1);
          continue;
        }
        const bool same = setCount > 0 &&
                          ((o.diameters.SharesWith(lastDiameters) && o.lowerBounds.SharesWith(lastLower) &&
                            o.upperBounds.SharesWith(lastUpper)) ||
                           (o.diameters.values() == lastDiameters.values() &&
                            o.lowerBounds.values() == lastLower.values() &&
                            o.upperBounds.values() == lastUpper.values()));
        if (!same) {
          const auto& d = o.diameters.values();
          binDiameters.insert(binDiameters.end(), d.begin(), d.end());
          binLower.insert(binLower.end(), o.lowerBounds.values().begin(), o.lowerBounds.values().end());
          binUpper.insert(binUpper.end(), o.upperBounds.values().begin(), o.upperBounds.values().end());
          binOffsets.push_back(static_cast<std::int64_t>(binDiameters.size()));
          ++setCount;
        }
        // The arrays of this piece: later ones share with them.
        lastDiameters = o.diameters;
        lastLower = o.lowerBounds;
        lastUpper = o.upperBounds;
        binSetOfSample.push_back(setCount - 1);
      }
    }
  }
  py::dict d;
  d["values"] = valueArray[py::slice(0, withValues ? static_cast<py::ssize_t>(valueCount) : 0, 1)];
  d["uncertainty"] = uncertaintyArray[py::slice(0, withValues ? static_cast<py::ssize_t>(valueCount) : 0, 1)];
  d["value_offsets"] = ToArray(std::move(valueOffsets));
  d["first_bin"] = ToArray(std::move(firstBin));
  d["bin_diameters"] = ToArray(std::move(binDiameters));
  d["bin_lower"] = ToArray(std::move(binLower));
  d["bin_upper"] = ToArray(std::move(binUpper));
  d["bin_offsets"] = ToArray(std::move(binOffsets));
  d["bin_set_of_sample"] = ToArray(std::move(binSetOfSample));
  d["has_value"] = ToArray(std::move(hasValue)).attr("astype")("bool");
  d["total"] = ToArray(std::move(total));
  d["gmd"] = ToArray(std::move(gmd));
  d["gsd"] = ToArray(std::move(gsd));
  d["total_u"] = ToArray(std::move(totalU));
  d["gmd_u"] = ToArray(std::move(gmdU));
  d["gsd_u"] = ToArray(std::move(gsdU));
  py::list found;
  for (const auto& f : diagnostics) {
    found.append(py::make_tuple(f.sample, ProblemName(f.problem), f.message));
  }
  d["diagnostics"] = found;
  return d;
}

// The inversion straight over the export's samples of a chain, sample by
// sample, without the flat arrays: a second route to the same numbers, which
// the package's tests hold the data frames against.
py::list InvertChainSamples(const std::string& path, bool s82, int maxCharges) {
  std::vector<inversion::SizeDistribution> out;
  {
    py::gil_scoped_release release;
    Outcome outcome;
    SmpsSampleArray samples;
    if (s82) {
      datafile::Smps2File reader;
      if (OpenReadOnly(reader, path, outcome)) ReadSmps2Samples(&reader, samples);
    } else {
      datafile::SmpsFile reader;
      if (OpenReadOnly(reader, path, outcome)) ReadSmpsSamples(&reader, samples);
    }
    inversion::InversionOptions options;
    options.maxCharges = maxCharges;
    out = inversion::InvertSamples(samples, options, nullptr);
  }
  py::list samples;
  for (auto& o : out) {
    py::dict d;
    d["first_bin"] = o.firstBin;
    d["diameters"] = o.diameters.values();
    d["lower"] = o.lowerBounds.values();
    d["upper"] = o.upperBounds.values();
    d["values"] = ToArray(std::move(o.dNdlogDp));
    d["total"] = o.totalNumber;
    d["gmd"] = o.geometricMeanDiameter;
    d["gsd"] = o.geometricStdDev;
    samples.append(d);
  }
  return samples;
}

// ---- .N10 ----

struct DvmResult {
  Outcome outcome;
  std::string serialNumber, lastCalibrated, instrumentName;
  bool secondArray = false;
  std::int64_t records = 0;
  DoubleTable values;
  Table columns;
  Times times;
};

void ReadDvm(const std::string& path, DvmResult& r) {
  using mobiconv::kChannelCount;
  mobiconv::DvmFile reader;
  if (OpenReadOnly(reader, path, r.outcome)) {
    r.outcome.version = reader.Header().formatVersion;
    r.serialNumber = reader.GetSerialNumber();
    r.lastCalibrated = reader.GetLastCalibrated();
    r.instrumentName = reader.Header().instrumentName;
    r.secondArray = reader.HasSecondArray();
    const std::uint32_t total = reader.GetTotalRecordCount();
    r.records = total;
    // The channels and the density in one table of doubles.
    constexpr std::size_t kWidth = kChannelCount + 1;
    double* values = r.values.Make(total, kWidth);
    auto& number = r.columns.Int("Sample #");
    auto& firmware = r.columns.Text("Firmware Version");
    auto& status = r.columns.Text("Status");
    auto& statusWord = r.columns.Int("Status Word");
    auto& readable = r.columns.Flag("Readable");
    // Room for the records the index holds (never more than the file has).
    r.columns.Reserve(total);
    r.times.Reserve(total);
    for (std::uint32_t e = 0; e < total; ++e) {
      number.push_back(static_cast<std::int64_t>(e) + 1);
      double* row = values + static_cast<std::size_t>(e) * kWidth;
      if (!reader.SelectRecord(e)) {
        std::fill(row, row + kWidth, kNaN);
        readable.push_back(0);
        firmware.emplace_back();
        status.emplace_back();
        statusWord.push_back(0);
        r.times.Add(std::nullopt, kNaT);
        continue;
      }
      readable.push_back(1);
      const auto& channels = reader.GetChannelValues();
      const std::size_t given = std::min<std::size_t>(kChannelCount, channels.size());
      std::copy(channels.begin(), channels.begin() + static_cast<std::ptrdiff_t>(given), row);
      std::fill(row + given, row + kChannelCount, kNaN);
      row[kChannelCount] = reader.GetDensity();
      firmware.push_back(reader.GetFirmwareVersion());
      status.push_back(mobiconv::GetStatusText(reader.GetStatusWord()));
      statusWord.push_back(reader.GetStatusWord());
      // Date words 3, 1 and 2 are year, month and day, as the CSV prints them.
      platform::CalendarFields f{reader.GetDateWord3(), reader.GetDateWord1(), reader.GetDateWord2(),
                                 reader.GetHour(),      reader.GetMinute(),    reader.GetSecond()};
      r.times.Add(ValidFields(f) ? platform::MakeLocalTime(f) : std::nullopt, NaiveNs(f), RecordedNs(f));
    }
  }
}

py::dict ReadN10(const std::string& path) {
  DvmResult r;
  {
    py::gil_scoped_release release;
    ReadDvm(path, r);
  }
  py::dict d = OutcomeToPython(r.outcome);
  if (!r.outcome.opened) return d;
  py::dict header;
  header["Instrument Name"] = FileText(r.instrumentName);
  header["Serial Number"] = FileText(r.serialNumber);
  header["Last Calibrated"] = FileText(r.lastCalibrated);
  header["Number of Samples"] = r.records;
  d["header"] = header;
  d["second_array"] = r.secondArray;
  d["channel_diameters"] = std::vector<double>(std::begin(mobiconv::kChannelDiameters), std::end(mobiconv::kChannelDiameters));
  d["values"] = r.values.Take(mobiconv::kChannelCount + 1);
  d["channel_count"] = mobiconv::kChannelCount;
  d["value_names"] = std::vector<std::string>{"Particle Density (g/cc)"};
  d["columns"] = r.columns.ToPython();
  r.times.ToPython(d);
  return d;
}

// ---- The converters' CSV, to a path of the caller's choice ----

// Writes the CSV the converter writes for `path` (and, for ".O30", its
// companion table) to exactly `output`, reading the data files read-only.
// Returns how the export ended ("done", "not_opened", "output_is_input" or
// the kind of the problem that stopped it: "output_failed",
// "companion_failed", "second_array") and the problems; an output that names
// a file of the chain is refused and named with that file in
// "output_is_input".
py::tuple ExportCsv(const std::string& kind, const std::string& path, const std::string& output) {
  using Kind = datafile::FileProblem::Kind;
  std::string ending = "done";
  Outcome outcome;
  std::optional<datafile::OutputOnInput> outputOnInput;
  int outputErrno = 0;
  {
    py::gil_scoped_release release;
    datafile::ExportStatus status;
    auto run = [&](auto& reader, auto exportChain) {
      reader.SetKeepViewsForConversion(true);  // the reader ends with the export
      if (!OpenReadOnly(reader, path, outcome)) {
        ending = "not_opened";
        return;
      }
      // An output that is a file of the chain (the reader lists all of
      // them, as it reads the whole chain) is refused, as the converters
      // refuse it.
      std::vector<std::string> outputs{output};
      if (kind == "O30") outputs.push_back(CompanionTablePath(output));
      outputOnInput = datafile::FindOutputOnInput(outputs, reader.GetFileList());
      if (outputOnInput) {
        ending = "output_is_input";
        return;
      }
      status = exportChain(reader);
      outcome.unreadable = reader.GetUnreadableRecordCount();
    };
    if (kind == "O30") {
      datafile::RopcFile reader;
      run(reader, [&](datafile::RopcFile& r) { return ExportOpsCsv(r, output); });
    } else if (kind == "S80") {
      datafile::SmpsFile reader;
      run(reader, [&](datafile::SmpsFile& r) {
        SmpsSampleArray samples;
        return ExportSmpsCsv(&r, output, samples, ',');
      });
    } else if (kind == "S82") {
      datafile::Smps2File reader;
      run(reader, [&](datafile::Smps2File& r) {
        SmpsSampleArray samples;
        return ExportSmps2Csv(&r, output, samples, ',');
      });
    } else if (kind == "N10") {
      mobiconv::DvmFile reader;
      run(reader, [&](mobiconv::DvmFile& r) {
        if (r.HasSecondArray()) return datafile::ExportStatus::Failed(Kind::SecondArray, path);
        return mobiconv::ExportDvmCsvTo(&r, output);
      });
    } else {
      ending = "unknown_kind";
    }
    if (!status.problems.empty()) {
      const Kind stopped = status.problems.front().kind;
      ending = KindName(stopped);
      // Why the output is incomplete (a full disk): this thread's last failure.
      if (stopped == Kind::OutputFailed || stopped == Kind::CompanionFailed) {
        outputErrno = platform::BinaryFile::LastWriteErrorNumber();
      }
    }
    outcome.problems.insert(outcome.problems.end(), status.problems.begin(), status.problems.end());
  }
  py::dict result = OutcomeToPython(outcome);
  result["output_errno"] = outputErrno;
  py::object outputIsInput = py::none();
  if (outputOnInput) outputIsInput = py::make_tuple(PathText(outputOnInput->output), PathText(outputOnInput->input));
  result["output_is_input"] = outputIsInput;
  return py::make_tuple(ending, result);
}

// ---- The files of a chain, from their headers alone ----

// The chain `path` belongs to, from its first file on, found by reading the
// headers of its files and no record: cheap enough to sort an archive's
// files into chains before any is converted.
py::dict ChainFiles(const std::string& kind, const std::string& path) {
  Outcome outcome;
  {
    py::gil_scoped_release release;
    auto walk = [&](auto& reader) {
      reader.SetHeadersOnly(true);
      OpenReadOnly(reader, path, outcome);
    };
    if (kind == "O30") {
      datafile::RopcFile reader;
      walk(reader);
    } else if (kind == "S80") {
      datafile::SmpsFile reader;
      walk(reader);
    } else if (kind == "S82") {
      datafile::Smps2File reader;
      walk(reader);
    } else if (kind == "N10") {
      mobiconv::DvmFile reader;
      walk(reader);
    }
  }
  return OutcomeToPython(outcome);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "Readers of the aerosol instrument data files (internal; use aerosolconv.open).";
  m.def("read_o30", &ReadO30, py::arg("path"));
  m.def("read_s80", [](const std::string& path) { return ReadSmps(path, false); }, py::arg("path"));
  m.def("read_s82", [](const std::string& path) { return ReadSmps(path, true); }, py::arg("path"));
  m.def("read_n10", &ReadN10, py::arg("path"));
  py::class_<ScanSettings>(m, "ScanSettings")
      .def("__len__", [](const ScanSettings& s) { return s.scans.size(); });
  m.def("long_counts", &LongCounts, py::arg("chain"), py::arg("sample_times"), py::arg("dead_column"));
  m.def("size_distributions", &SizeDistributions, py::arg("chain"), py::arg("max_charges"), py::arg("efficiency"),
        py::arg("with_values") = true, py::arg("tube_length") = 0.0, py::arg("equivalent_length") = 0.0,
        py::arg("transfer") = "triangle", py::arg("method") = "sequential");
  m.def("invert_chain_samples", &InvertChainSamples, py::arg("path"), py::arg("s82"), py::arg("max_charges"));
  m.def("export_csv", &ExportCsv, py::arg("kind"), py::arg("path"), py::arg("output"));
  m.def("chain_files", &ChainFiles, py::arg("kind"), py::arg("path"));
  m.def("problem_kinds", [] {
    // Every kind of problem, by its name: the package maps each to a class.
    std::vector<std::string> names;
    for (int k = 0; k <= static_cast<int>(datafile::FileProblem::Kind::SecondArray); ++k) {
      names.emplace_back(KindName(static_cast<datafile::FileProblem::Kind>(k)));
    }
    return names;
  });
}
