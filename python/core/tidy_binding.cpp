// aerosolconv._core: the rows of the tidy CSV (write_tidy_csv), written from
// the columns of the long form by the one number formatter.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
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

// Writes `heading` (the first line, as it is) and every row of `columns`, a
// list of ("int" | "real" | "time", 1-D array) of one length (int: int64,
// int32 or uint32 values; real: float64; time: int64), to `path`, the rows formatted in pieces on the threads the
// converters may use, and written in order. OSError when the file cannot be
// created or not every byte reaches it.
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
  bool written = false;
  int error = 0;
  {
    const std::string head = heading;
    py::gil_scoped_release release;
    platform::TextOutputFile out;
    if (out.Create(path)) {
      out.Write(head);
      const unsigned threads = platform::ConfiguredThreads(kThreadsVariable);
      constexpr std::size_t kPieceRows = 1 << 15;
      const std::size_t pieces = (rows + kPieceRows - 1) / kPieceRows;
      const std::size_t batch = std::max<std::size_t>(1, threads) * 4;
      std::vector<std::string> texts(batch);
      for (std::size_t first = 0; first < pieces && out.Good(); first += batch) {
        const std::size_t count = std::min(batch, pieces - first);
        platform::ForEachIndex(count, count >= 2 ? threads : 1, [&](std::size_t k) {
          const std::size_t from = (first + k) * kPieceRows;
          texts[k].clear();
          FormatRows(columns, from, std::min(rows, from + kPieceRows), texts[k]);
        });
        for (std::size_t k = 0; k < count; ++k) out.Write(texts[k]);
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

}  // namespace

void DefineTidy(py::module_& m) {
  m.def("write_tidy_csv", &WriteTidyCsv, py::arg("path"), py::arg("heading"), py::arg("columns"));
}

}  // namespace binding
