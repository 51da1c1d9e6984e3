// aerosolconv._core: the rows of the tidy CSV, written by the one number
// formatter from the columns of the long form (write_tidy_csv) or, for SMPS
// chains, straight from the reader's arrays (write_smps_tidy_csv).

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/calendar.h"
#include "platform/number_format.h"
#include "platform/parallel.h"
#include "platform/text_output.h"
#include "python/core/binding.h"

namespace binding {
namespace {

// One column of the long form: whole numbers, doubles (in their shortest
// round-trip form, empty for NaN) or times (int64 nanoseconds as
// "YYYY-MM-DDTHH:MM:SS", the fraction of a second dropped; empty for NaT).
struct TidyColumn {
  enum class Kind { Int, Real, Time } kind;
  const std::int64_t* ints = nullptr;  // Int (as int64, or one of the two below) and Time
  const std::int32_t* ints32 = nullptr;
  const std::uint32_t* uints32 = nullptr;
  const double* reals = nullptr;

  std::int64_t Int(std::size_t i) const {
    return ints32 != nullptr ? ints32[i] : uints32 != nullptr ? std::int64_t{uints32[i]} : ints[i];
  }
};

// The texts of the values of a column met last, by their bit pattern: the
// long form repeats a few values many times (the bins' times and, where the
// samples share them, their diameters; a sample's time in each of its rows),
// each formatted once.
class TextMemo {
 public:
  // The text of `key`, if held.
  const char* Find(std::uint64_t key, std::size_t& length) const {
    const Slot& slot = slots_[SlotOf(key)];
    if (!slot.used || slot.key != key) return nullptr;
    length = slot.length;
    return slot.text;
  }
  void Keep(std::uint64_t key, const char* text, std::size_t length) {
    if (length > sizeof(Slot::text)) return;
    Slot& slot = slots_[SlotOf(key)];
    slot.used = true;
    slot.key = key;
    slot.length = static_cast<std::uint8_t>(length);
    std::memcpy(slot.text, text, length);
  }

 private:
  static constexpr int kBits = 12;
  static std::size_t SlotOf(std::uint64_t key) { return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kBits)); }
  struct Slot {
    std::uint64_t key = 0;
    bool used = false;
    std::uint8_t length = 0;
    char text[30];
  };
  std::vector<Slot> slots_ = std::vector<Slot>(std::size_t{1} << kBits);
};

char* PutTime(char* at, std::int64_t ns) {
  std::int64_t seconds = ns / 1000000000;
  if (ns % 1000000000 < 0) --seconds;  // toward the earlier second, as the calendar counts
  const platform::CalendarFields f = platform::UtcFields(seconds);
  std::string text;
  platform::AppendZeroPadded(text, f.year, 4);
  const int fields[] = {f.month, f.day, f.hour, f.minute, f.second};
  const char before[] = {'-', '-', 'T', ':', ':'};
  for (int k = 0; k < 5; ++k) {
    text += before[k];
    platform::AppendZeroPadded(text, fields[k], 2);
  }
  std::memcpy(at, text.data(), std::min(text.size(), platform::kQuickTextMax));
  return at + std::min(text.size(), platform::kQuickTextMax);
}

// Rows [from, to) of `columns`, each line ended by CR LF, appended to `out`.
void FormatRows(const std::vector<TidyColumn>& columns, std::size_t from, std::size_t to, std::string& out) {
  platform::RowText row(out);
  platform::RowCursor cell(row);
  std::vector<TextMemo> memos(columns.size());
  char text[platform::kQuickTextMax];
  for (std::size_t i = from; i < to; ++i) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) cell.Char(',');
      const TidyColumn& column = columns[c];
      if (column.kind == TidyColumn::Kind::Int) {
        cell.Int(column.Int(i));
        continue;
      }
      const bool real = column.kind == TidyColumn::Kind::Real;
      if (real ? std::isnan(column.reals[i]) : column.ints[i] == kNaT) continue;  // empty
      const std::uint64_t key =
          real ? std::bit_cast<std::uint64_t>(column.reals[i]) : static_cast<std::uint64_t>(column.ints[i]);
      std::size_t length = 0;
      if (const char* known = memos[c].Find(key, length)) {
        cell.Text({known, length});
        continue;
      }
      const char* end = real ? platform::PutShortest(text, column.reals[i]) : PutTime(text, column.ints[i]);
      length = static_cast<std::size_t>(end - text);
      memos[c].Keep(key, text, length);
      cell.Text({text, length});
    }
    cell.Char('\r').Char('\n');
  }
}

// How many pieces of a file are made at once (on the threads the
// converters may use); what each one's maker keeps from piece to piece is
// kept that many times.
std::size_t PiecesAtOnce() { return std::max<std::size_t>(1, platform::ConfiguredThreads(kThreadsVariable)) * 4; }

// Writes `heading` (the first line, as it is) and then `count` pieces of
// text, piece k made by format(k, slot, text) into an empty `text`, to
// `path`: the pieces made `atOnce` at a time (PiecesAtOnce()) on the threads
// the converters may use, `slot` telling the ones made at once apart, and
// written in order, with the interpreter released. OSError when the file
// cannot be created or not every byte reaches it.
void WritePieces(const std::string& path, const py::bytes& heading, std::size_t count, std::size_t atOnce,
                 const std::function<void(std::size_t, std::size_t, std::string&)>& format) {
  bool written = false;
  int error = 0;
  {
    const std::string head = heading;
    py::gil_scoped_release release;
    platform::TextOutputFile out;
    if (out.Create(path)) {
      out.Write(head);
      const unsigned threads = platform::ConfiguredThreads(kThreadsVariable);
      const std::size_t batch = std::max<std::size_t>(1, atOnce);
      std::vector<std::string> texts(batch);
      for (std::size_t first = 0; first < count && out.Good(); first += batch) {
        const std::size_t n = std::min(batch, count - first);
        platform::ForEachIndex(n, n >= 2 ? threads : 1, [&](std::size_t k) {
          texts[k].clear();
          format(first + k, k, texts[k]);
        });
        for (std::size_t k = 0; k < n; ++k) {
          // A piece is larger than the file's buffer, which it empties: a
          // piece that finds it empty is handed over, not copied.
          std::string& buffer = out.Buffer();
          if (buffer.empty()) {
            buffer.swap(texts[k]);
          } else {
            buffer += texts[k];
          }
          out.Commit();
        }
      }
    }
    written = out.Close();
    error = errno;
  }
  if (!written) {
    errno = error != 0 ? error : EIO;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, PathText(path).ptr());
    throw py::error_already_set();
  }
}

// Rows a piece of the tidy CSV holds (the last one fewer).
constexpr std::size_t kPieceRows = 1 << 15;

std::size_t PiecesOf(std::size_t rows) { return (rows + kPieceRows - 1) / kPieceRows; }

// Writes `heading` (the first line, as it is) and every row of `columns`, a
// list of ("int" | "real" | "time", 1-D array) of one length (int: int64,
// int32 or uint32 values; real: float64; time: int64), to `path`.
void WriteTidyCsv(const std::string& path, const py::bytes& heading, const py::list& columnList) {
  std::vector<TidyColumn> columns;
  std::vector<py::array> held;  // the arrays stay alive while the rows are written
  std::size_t rows = 0;
  for (const auto& item : columnList) {
    const auto pair = item.cast<py::tuple>();
    const auto kind = pair[0].cast<std::string>();
    TidyColumn column{TidyColumn::Kind::Int};
    py::array a;
    if (kind == "real") {
      column.kind = TidyColumn::Kind::Real;
      auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(pair[1]);
      if (!values) throw py::type_error("a real column must be an array of doubles");
      column.reals = values.data();
      a = values;
    } else if (kind == "int" && py::isinstance<py::array_t<std::int32_t>>(pair[1])) {
      auto values = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>::ensure(pair[1]);
      column.ints32 = values.data();
      a = values;
    } else if (kind == "int" && py::isinstance<py::array_t<std::uint32_t>>(pair[1])) {
      auto values = py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>::ensure(pair[1]);
      column.uints32 = values.data();
      a = values;
    } else if (kind == "int" || kind == "time") {
      column.kind = kind == "int" ? TidyColumn::Kind::Int : TidyColumn::Kind::Time;
      auto values = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(pair[1]);
      if (!values) throw py::type_error("an int or time column must be an array of int64");
      column.ints = values.data();
      a = values;
    } else {
      throw py::value_error("a column is \"int\", \"real\" or \"time\"");
    }
    if (a.ndim() != 1 || (!held.empty() && static_cast<std::size_t>(a.size()) != rows)) {
      throw py::value_error("the columns must be 1-D and of one length");
    }
    rows = static_cast<std::size_t>(a.size());
    held.push_back(a);
    columns.push_back(column);
  }
  WritePieces(path, heading, PiecesOf(rows), PiecesAtOnce(), [&](std::size_t k, std::size_t, std::string& text) {
    const std::size_t from = k * kPieceRows;
    FormatRows(columns, from, std::min(rows, from + kPieceRows), text);
  });
}

// ---- The long form of an SMPS chain, straight from its arrays ----

// Texts kept one after the other, each found by its number.
class TextList {
 public:
  std::size_t size() const { return ends_.size() - 1; }
  std::string_view operator[](std::size_t k) const { return {text_.data() + ends_[k], ends_[k + 1] - ends_[k]}; }
  void clear() {
    text_.clear();
    ends_.assign(1, 0);
  }
  // Adds the text `put` writes through a row cursor.
  template <class Put>
  void Add(const Put& put) {
    {
      platform::RowText row(text_);
      platform::RowCursor cell(row);
      put(cell);
    }
    ends_.push_back(text_.size());
  }

 private:
  std::string text_;
  std::vector<std::size_t> ends_ = {0};
};

// The cells of the bins of SMPS samples, each formatted once: per bin
// number "bin,bin time," (the same in every sample), and per bin of the
// set of diameters met last "bin,bin time,diameter," (the diameter empty
// for NaN).
class BinTexts {
 public:
  // The texts of the bins [0, bins) and of `diameters`.
  void Prepare(std::size_t bins, std::span<const double> diameters) {
    while (bins_.size() < std::max(bins, diameters.size())) {
      const std::size_t j = bins_.size();
      bins_.Add([j](platform::RowCursor& cell) {
        cell.Int(static_cast<std::int32_t>(j)).Char(',').Shortest(SmpsBinTime(j)).Char(',');
      });
    }
    if (made_ && diameters.data() == diameters_.data() && diameters.size() == diameters_.size()) return;
    made_ = true;
    diameters_ = diameters;
    withDiameters_.clear();
    for (std::size_t j = 0; j < diameters.size(); ++j) {
      withDiameters_.Add([&](platform::RowCursor& cell) {
        cell.Text(bins_[j]);
        if (!std::isnan(diameters[j])) cell.Shortest(diameters[j]);
        cell.Char(',');
      });
    }
  }
  // The cells from the bin to the diameter of bin `j`; the diameter is
  // written by `cell`, empty, beyond the diameters.
  void Put(platform::RowCursor& cell, std::size_t j) const {
    if (j < withDiameters_.size()) {
      cell.Text(withDiameters_[j]);
    } else {
      cell.Text(bins_[j]).Char(',');
    }
  }

 private:
  TextList bins_, withDiameters_;
  bool made_ = false;
  std::span<const double> diameters_;
};

// The texts one maker of pieces keeps from piece to piece.
struct SmpsTexts {
  BinTexts bins;
  TextMemo deadTimes;
};

// Rows [from, to) of the long form of the counts of `a` (the columns of
// counts(): sample number, time, bin, bin time, diameter, counts, dead
// time), each line ended by CR LF, appended to `out`. The start of each
// sample's rows is formatted once per sample, a bin number and the
// diameters of a set when first met, a dead time once per value met (in
// `texts`).
void FormatSmpsRows(const SmpsLongArrays& a, std::span<const std::int64_t> times, std::size_t from, std::size_t to,
                    SmpsTexts& texts, std::string& out) {
  BinTexts& bins = texts.bins;
  TextMemo& deadTexts = texts.deadTimes;
  char sample[2 * platform::kQuickTextMax + 2];
  char text[platform::kQuickTextMax];
  platform::RowText row(out);
  for (std::size_t i = a.SampleOf(from); from < to; ++i) {
    const std::size_t first = a.First(i), end = std::min(to, a.First(i + 1));
    if (end <= from) continue;  // a sample without counts
    char* p = platform::PutInt(sample, static_cast<std::int32_t>(i + 1));
    *p++ = ',';
    if (times[i] != kNaT) p = PutTime(p, times[i]);
    *p++ = ',';
    const std::string_view start(sample, static_cast<std::size_t>(p - sample));
    bins.Prepare(end - first, a.Diameters(i));
    platform::RowCursor cell(row);
    for (std::size_t r = from; r < end; ++r) {
      const std::size_t j = r - first;
      cell.Text(start);
      bins.Put(cell, j);
      cell.Int(a.Count(r)).Char(',');
      const double dead = a.DeadTime(i, r, j);
      if (!std::isnan(dead)) {
        const auto key = std::bit_cast<std::uint64_t>(dead);
        std::size_t length = 0;
        if (const char* known = deadTexts.Find(key, length)) {
          cell.Text({known, length});
        } else {
          length = static_cast<std::size_t>(platform::PutShortest(text, dead) - text);
          deadTexts.Keep(key, text, length);
          cell.Text({text, length});
        }
      }
      cell.Char('\r').Char('\n');
    }
    from = end;
  }
}

// Writes `heading` (the first line, as it is) and the long form of the
// counts of the SMPS chain `chain` (the reader's result) to `path`, as
// counts() and write_tidy_csv together write them, without the columns in
// between: `sampleTimes` are the samples' times (int64 nanoseconds of
// wall-clock times, NaT for none).
void WriteSmpsTidyCsv(const std::string& path, const py::bytes& heading, const py::dict& chain,
                      const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& sampleTimes) {
  const SmpsLongArrays a(chain);
  if (sampleTimes.ndim() != 1 || static_cast<std::size_t>(sampleTimes.size()) != a.Samples()) {
    throw py::value_error("the sample times do not fit the chain's samples");
  }
  const std::span<const std::int64_t> times(sampleTimes.data(), static_cast<std::size_t>(sampleTimes.size()));
  const std::size_t rows = a.Rows();
  const std::size_t atOnce = PiecesAtOnce();
  std::vector<SmpsTexts> texts(atOnce);
  WritePieces(path, heading, PiecesOf(rows), atOnce, [&](std::size_t k, std::size_t slot, std::string& text) {
    const std::size_t from = k * kPieceRows;
    FormatSmpsRows(a, times, from, std::min(rows, from + kPieceRows), texts[slot], text);
  });
}

}  // namespace

void DefineTidy(py::module_& m) {
  m.def("write_tidy_csv", &WriteTidyCsv, py::arg("path"), py::arg("heading"), py::arg("columns"));
  m.def("write_smps_tidy_csv", &WriteSmpsTidyCsv, py::arg("path"), py::arg("heading"), py::arg("chain"),
        py::arg("sample_times"));
}

}  // namespace binding
