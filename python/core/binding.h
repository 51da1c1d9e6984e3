#pragma once
// What the parts of the module aerosolconv._core share: the message boxes of
// a read, texts, columns handed to numpy without a copy, times, and opening a
// chain read-only. Each file kind has a source of its own
// (<kind>_binding.cpp) that adds its functions to the module.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "datafile/data_file.h"
#include "export/columns.h"
#include "export/smps_export.h"
#include "inversion/size_distribution.h"
#include "platform/calendar.h"
#include "shell/problem_boxes.h"

namespace py = pybind11;

namespace binding {

inline constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- Texts ----

// Texts of the data files are 8-bit and carry no encoding: each byte becomes
// the character of the same number (Latin-1), so nothing is lost or refused
// and `text.encode("latin-1")` gives the bytes back.
py::str FileText(std::string_view text);

// Paths, and messages that name them, as Python decodes file names.
py::str PathText(const std::string& text);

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

// Nanoseconds of a time-zone-less datetime64 (the calendar fields read as
// UTC); NaT when they name no date or one beyond the span of datetime64.
std::int64_t NaiveNs(const platform::CalendarFields& fields);
// An instant as datetime64 nanoseconds; NaT for none.
std::int64_t InstantNs(std::optional<platform::CalendarTime> time);
// The local wall clock of local calendar fields, or of an instant in the
// process's zone, as the CSV prints it.
std::int64_t LocalNs(const std::tm& tm);
std::int64_t LocalNs(std::optional<platform::CalendarTime> time);
// True when the fields name a time the process's calendar accepts (year from
// 1900, a day its month has).
bool NamesATime(const platform::CalendarFields& fields);
// The calendar fields a record holds, as a time-zone-less datetime64 for
// the Python layer to read in the recording PC's zone; NaT when they name no
// time the process's calendar accepts.
std::int64_t RecordedNs(const platform::CalendarFields& fields);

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
const char* KindName(datafile::FileProblem::Kind kind);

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

py::dict OutcomeToPython(Outcome& outcome);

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

// A view of a numpy array's values.
template <class T>
std::span<const T> Span(const py::array_t<T>& a) {
  return {a.data(), static_cast<std::size_t>(a.size())};
}

// The labels of the columns of `table` that the data frames hold, of the
// type `type` (all of them without one).
std::vector<std::string> FrameLabels(columns::Table table, std::optional<columns::Type> type = std::nullopt);

// Puts the record values of a channel instrument's chain (".O30", ".N10")
// in `d`: the labels of the readings that follow the channels in its table
// of doubles ("value_names"), the other columns and the times.
void PutChannelRecords(py::dict& d, columns::Table table, Table& recordColumns, Times& times);

// The settings of a chain's samples, kept for their size distributions, and
// how their bin diameters are made (computed when first asked for).
struct ScanSettings {
  std::vector<inversion::ScanInputs> scans;
  BinDiameterPlan diameters;
};

// Puts the bin diameters of the SMPS chain `chain` (the reader's result) in
// it, unless they are there already: "diameter_sets" (the distinct arrays,
// flat), "diameter_offsets" (where each ends) and "diameter_set_of_sample".
// Computed once, with the interpreter released.
void EnsureDiameters(const py::dict& chain);

// The time into the scan of an SMPS sample's raw-data bin `j` (from 0), in
// s: the bins are 0.1 s long, each classified at its end.
inline double SmpsBinTime(std::size_t j) { return static_cast<double>(static_cast<std::int32_t>(j) + 1) / 10.0; }

// The flat arrays of an SMPS chain (the reader's result) that the long form
// of its counts is made from, its bin diameters made (EnsureDiameters):
// views to read without the interpreter, the arrays held. ValueError when
// they do not fit one another. Made with the interpreter held.
class SmpsLongArrays {
 public:
  explicit SmpsLongArrays(const py::dict& chain);

  std::size_t Samples() const { return offsets_.size() - 1; }
  std::size_t Rows() const { return counts_.size(); }
  // The rows of sample `i`: [First(i), First(i + 1)).
  std::size_t First(std::size_t i) const { return static_cast<std::size_t>(offsets_[i]); }
  // The sample a row belongs to.
  std::size_t SampleOf(std::size_t row) const;
  std::uint32_t Count(std::size_t row) const { return counts_[row]; }
  // The bin diameters of sample `i` (none when its set is missing); a
  // sample may have more bins than diameters. Samples of one set share them.
  std::span<const double> Diameters(std::size_t i) const;
  std::int64_t SetOf(std::size_t i) const { return setOfSample_[i]; }
  // The dead time of bin `j` of sample `i` (at `row`): NaN beyond the
  // sample's dead times, zero within them for files that record none.
  double DeadTime(std::size_t i, std::size_t row, std::size_t j) const {
    const bool has = j < static_cast<std::size_t>(std::max<std::int64_t>(deadLengths_[i], 0)) &&
                     (!recorded_ || row < deadSize_);
    return !has                ? kNaN
           : dead16_ != nullptr ? static_cast<double>(dead16_[row])
           : dead32_ != nullptr ? static_cast<double>(dead32_[row])
                                : 0.0;
  }
  // Whether the files record dead times (".S82").
  bool Recorded() const { return recorded_; }

 private:
  std::vector<py::object> held_;
  std::span<const std::uint32_t> counts_;
  std::span<const std::int64_t> offsets_, deadLengths_, setEnds_, setOfSample_;
  std::span<const double> sets_;
  const std::uint16_t* dead16_ = nullptr;
  const std::uint32_t* dead32_ = nullptr;
  std::size_t deadSize_ = 0;
  bool recorded_ = false;
};

// ---- The parts of the module ----

void DefineOptical(py::module_& m);    // optical_binding.cpp: read_o30
void DefineSmps(py::module_& m);       // smps_binding.cpp: read_s80, read_s82, long_counts, smps_tables
void DefineN10(py::module_& m);        // n10_binding.cpp: read_n10
void DefineTidy(py::module_& m);       // tidy_binding.cpp: write_tidy_csv, write_smps_tidy_csv
void DefineInversion(py::module_& m);  // inversion_binding.cpp: size_distributions, invert_chain_samples, log_bin_bounds

}  // namespace binding
