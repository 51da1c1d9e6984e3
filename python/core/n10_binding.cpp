// aerosolconv._core: ".N10" chains (read_n10).

#include <algorithm>
#include <iterator>

#include "mobiconv/dvm_export.h"
#include "datafile/dvm_file.h"
#include "python/core/binding.h"

namespace binding {
namespace {

// Reads a chain into plain C++ containers while the interpreter is released, then builds the
// Python dict once it is held again. This struct carries the data between the two halves: ReadN10
// owns it, ReadDvm fills the header values after a successful open, and ReadRecords adds the
// tables and times. A chain that does not open leaves everything but the outcome at its defaults.
struct DvmResult {
  Outcome outcome;
  std::string serialNumber, lastCalibrated, instrumentName;
  bool secondArray = false;
  std::int64_t records = 0;
  DoubleTable values;
  Table columns;
  Times times;
};

// The channels and the density in one table of doubles, and the other
// columns.
void ReadRecords(datafile::DvmFile& reader, DvmResult& r) {
  using mobiconv::kChannelCount;
  using C = columns::N10Column;
  using columns::Label;
  const std::uint32_t total = reader.GetTotalRecordCount();
  r.records = total;
  constexpr std::size_t kWidth = kChannelCount + 1;
  // One block, row after row: the record with index 2 starts at values + 2 * kWidth, and its
  // density is the last cell of that row.
  double* values = r.values.Make(total, kWidth);
  auto& number = r.columns.Int(std::string(Label(C::SampleNumber)));
  auto& firmware = r.columns.Text(std::string(Label(C::FirmwareVersion)));
  auto& status = r.columns.Text(std::string(Label(C::Status)));
  auto& statusWord = r.columns.Int(std::string(Label(C::StatusWord)));
  auto& readable = r.columns.Flag(std::string(Label(C::Readable)));
  // Room for the records the index holds (never more than the file has).
  r.columns.Reserve(total);
  r.times.Reserve(total);
  // Each call must append exactly one entry to every column and to the times, in both branches.
  // The doubles are placed by index but the rest by order of arrival, so a skipped push would
  // shift all later rows against their values.
  mobiconv::ReadN10Records(reader, [&](const mobiconv::N10Record& record) {
    number.push_back(static_cast<std::int64_t>(record.index) + 1);
    double* row = values + static_cast<std::size_t>(record.index) * kWidth;
    if (!record.readable) {
      // An unreadable record keeps its row, so positions still match the index. Its status word of
      // 0 is only a filler, told from a real 0 by the readable flag.
      std::fill(row, row + kWidth, kNaN);
      readable.push_back(0);
      firmware.emplace_back();
      status.emplace_back();
      statusWord.push_back(0);
      r.times.Add(std::nullopt, kNaT);
      return;
    }
    readable.push_back(1);
    const auto& channels = reader.GetChannelValues();
    // Surplus channels are dropped so they cannot run into the density cell; with two too few, the
    // last two channel cells become NaN.
    const std::size_t given = std::min<std::size_t>(kChannelCount, channels.size());
    std::copy(channels.begin(), channels.begin() + static_cast<std::ptrdiff_t>(given), row);
    std::fill(row + given, row + kChannelCount, kNaN);
    row[kChannelCount] = reader.GetDensity();
    firmware.push_back(reader.GetFirmwareVersion());
    status.push_back(mobiconv::GetStatusText(reader.GetStatusWord()));
    statusWord.push_back(reader.GetStatusWord());
    const auto& f = record.fields;
    const auto asUtc = platform::FieldsAsUtc(f);
    // Fields that give no UTC time leave the local time empty, but the other two times are still
    // derived from them.
    r.times.Add(asUtc ? platform::MakeLocalTime(f) : std::nullopt, NaiveNs(f), RecordedNs(f));
  });
}

void ReadDvm(const std::string& path, DvmResult& r) {
  datafile::DvmFile reader;
  if (OpenReadOnly(reader, path, r.outcome)) {
    r.outcome.version = reader.Header().formatVersion;
    r.serialNumber = reader.GetSerialNumber();
    r.lastCalibrated = reader.GetLastCalibrated();
    r.instrumentName = reader.Header().instrumentName;
    r.secondArray = reader.HasSecondArray();
    ReadRecords(reader, r);
  }
}

py::dict ReadN10(const std::string& path) {
  DvmResult r;
  {
    // Nothing in this scope may touch a Python object.
    py::gil_scoped_release release;
    ReadDvm(path, r);
  }
  py::dict d = OutcomeToPython(r.outcome);
  if (!r.outcome.opened) return d;
  using H = columns::N10HeaderColumn;
  auto key = [](H column) { return py::str(std::string(columns::Label(column))); };
  py::dict header;
  header[key(H::InstrumentName)] = FileText(r.instrumentName);
  header[key(H::SerialNumber)] = FileText(r.serialNumber);
  header[key(H::LastCalibrated)] = FileText(r.lastCalibrated);
  header[key(H::NumberOfSamples)] = r.records;
  d["header"] = header;
  d["second_array"] = r.secondArray;
  d["channel_diameters"] =
      std::vector<double>(std::begin(mobiconv::kChannelDiameters), std::end(mobiconv::kChannelDiameters));
  // The width must equal kWidth in ReadRecords, or the rows would be cut at the wrong places.
  d["values"] = r.values.Take(mobiconv::kChannelCount + 1);
  d["channel_count"] = mobiconv::kChannelCount;
  // The density after the channels in the table of doubles, the columns, the times.
  PutChannelRecords(d, columns::Table::N10Records, r.columns, r.times);
  return d;
}

}  // namespace

void DefineN10(py::module_& m) { m.def("read_n10", &ReadN10, py::arg("path")); }

}  // namespace binding
