// aerosolconv._core: ".O30" chains (read_o30).

#include <algorithm>
#include <iterator>

#include "datafile/ropc_file.h"
#include "export/ops_export.h"
#include "python/core/binding.h"

namespace binding {
namespace {

// Reads an ".O30" chain into plain C++ storage and then turns that into a Python dict. ReadO30
// runs ReadOps with the interpreter released. ReadOps opens the chain, then CopyHeader fixes the
// channel count, which ReadRecords needs to size its table of doubles. OpsResult carries
// everything between the two phases, and its arrays are moved out while the dict is built, so each
// can be handed over once.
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

// The header values of the chain's first file and of its first record.
void CopyHeader(datafile::RopcFile& reader, OpsResult& r) {
  r.outcome.version = static_cast<std::uint32_t>(reader.Header().formatVersion);
  // The values below, density among them, are taken while record 0 is selected, so this has to
  // come first.
  reader.SelectRecord(0);
  r.serialNumber = reader.GetSerialNumber();
  r.sampleInterval = reader.GetSampleInterval();
  r.channelsEnabled = reader.GetChannelsEnabled();
  // Bounds the table width and the cut point loop whatever the file claims. With 16 channels the
  // loop reads cut points 0 to 16, one more than the channels; with 17 it still stops at 16.
  r.channels = std::clamp(r.channelsEnabled, 0, 17);
  // Channel k lies between cut points k and k + 1.
  for (int i = 0; i <= r.channels && i <= 16; ++i) r.cutPoints.push_back(reader.GetCutPoint(i));
  r.alarmLevel = reader.GetAlarmLevel();
  r.concentrationUnits = reader.GetConcentrationUnits();
  r.density = reader.Record().density;
  r.deadTimeCorrection = reader.GetDeadTimeCorrection();
  reader.GetPairedTable(r.table1, r.table2);
}

// Every record: the channels and the record's readings in one table of
// doubles, which becomes the data frame's one block of them without a copy,
// and the other columns.
void ReadRecords(datafile::RopcFile& reader, OpsResult& r) {
  using C = columns::OpsColumn;
  using columns::Label;
  const std::uint32_t records = reader.GetTotalRecordCount();
  r.records = records;
  constexpr std::size_t kReadings = 4;  // dead time, temperature, humidity, pressure
  r.width = static_cast<std::size_t>(r.channels) + kReadings;
  double* table = r.values.Make(records, r.width);
  // The callback appends through these references, so they must stay valid while the later columns
  // are added.
  auto& elapsed = r.columns.Int(std::string(Label(C::ElapsedTime)));
  auto& alarms = r.columns.SmallInt(std::string(Label(C::Alarms)));
  auto& errors = r.columns.Text(std::string(Label(C::Errors)));
  auto& errorFlags = r.columns.Int(std::string(Label(C::ErrorFlags)));
  auto& readable = r.columns.Flag(std::string(Label(C::Readable)));
  r.columns.Reserve(records);
  r.times.Reserve(records);
  const auto channels = static_cast<std::size_t>(r.channels);
  ReadOpsRecords(reader, OpsTimes::LocalAndInstant, [&](const OpsRecord& record) {
    elapsed.push_back(record.elapsed);
    // Rows are placed by record index, while the columns are appended in call order; the two agree
    // only if records arrive in index order from 0. With 8 channels the width is 12, so record 2
    // starts at value 24.
    double* row = table + static_cast<std::size_t>(record.index) * r.width;
    // An unreadable record still fills its row and adds one entry to each column and to the times,
    // so all lengths stay equal.
    if (!record.readable) {
      std::fill(row, row + r.width, kNaN);
      readable.push_back(0);
      alarms.push_back(0);
      errors.emplace_back();
      errorFlags.push_back(0);
      r.times.Add(std::nullopt, kNaT);
      return;
    }
    readable.push_back(1);
    const auto& rec = reader.Record();
    const auto& values = reader.GetChannelValues();
    // A record may hold fewer or more values than the table has channels. With 16 channels and 14
    // values, 14 are copied and the last two become NaN; extra values are dropped.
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
    r.times.Add(record.instant, record.local ? LocalNs(*record.local) : kNaT, RecordedNs(record.fields));
  });
}

void ReadOps(const std::string& path, OpsResult& r) {
  datafile::RopcFile reader;
  if (OpenReadOnly(reader, path, r.outcome)) {
    CopyHeader(reader, r);
    ReadRecords(reader, r);
  }
}

py::dict HeaderToPython(const OpsResult& r) {
  using H = columns::OpsHeaderColumn;
  auto key = [](H column) { return py::str(std::string(columns::Label(column))); };
  py::dict header;
  header[key(H::SerialNumber)] = FileText(r.serialNumber);
  header[key(H::SampleIntervalSeconds)] = r.sampleInterval;
  // The count as the file gives it, not clamped: 20 here goes with a "channel_count" of 17.
  header[key(H::ChannelsEnabled)] = r.channelsEnabled;
  header[key(H::Alarm)] = r.alarmLevel;
  header[key(H::AlarmUnits)] = r.concentrationUnits != 0 ? "#/cm3" : "ug/m3";
  header[key(H::Density)] = r.density;
  header[key(H::DeadTimeCorrection)] = r.deadTimeCorrection;
  header[key(H::NumberOfSamples)] = r.records;
  return header;
}

py::dict ReadO30(const std::string& path) {
  OpsResult r;
  {
    // ReadOps works on C++ data only; the interpreter must be held again before the dict is made.
    py::gil_scoped_release release;
    ReadOps(path, r);
  }
  py::dict d = OutcomeToPython(r.outcome);
  // A chain that did not open returns its outcome alone, without the other keys.
  if (!r.outcome.opened) return d;
  d["header"] = HeaderToPython(r);
  d["cut_points"] = ToArray(std::move(r.cutPoints));
  // Interleaves the two tables row by row: {1, 2} and {5, 6} become 1, 5, 2, 6, read as two rows
  // of two. The loop runs over table1, so table2 must be at least as long.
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
  // The readings after the channels in the table of doubles, the columns, the times.
  PutChannelRecords(d, columns::Table::OpsRecords, r.columns, r.times);
  return d;
}

}  // namespace

void DefineOptical(py::module_& m) { m.def("read_o30", &ReadO30, py::arg("path")); }

}  // namespace binding
