/*
 * Writes an opened record chain as a CSV and a binary table beside it. The export fills one text
 * buffer from top to bottom: identification lines from the first record, then settings, column
 * labels and a row per record delivered by the record walk; the companion file follows once the
 * CSV has closed. The reader is shared state: selecting a record changes what Record() returns, so
 * the steps that read it depend on the selection made before them. Labels, fixed values and
 * decimals come from the column tables, while the cell order of a row is spelled out in code and
 * has to match them.
 */
#include "export/ops_export.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <limits>
#include <vector>

#include "export/columns.h"
#include "platform/binary_file.h"
#include "platform/calendar.h"
#include "platform/number_format.h"
#include "platform/paths.h"
#include "platform/text_output.h"

using platform::AppendInt;
using platform::AppendZeroPadded;

namespace {

// Channel columns of a row, enabled or not.
constexpr int kChannelColumns = 17;

struct StatusBit {
  std::int32_t bit;
  const char* text;
};

// Table order, not bit value, sets the order of the texts: 0x90 gives "Flow Blocked" before
// "Coincidence Error".
constexpr StatusBit kStatusBits[] = {
    {0x100, "System Error,"},
    {0x40, "Laser Error,"},
    {0x20, "Flow Error,"},
    {0x10, "Flow Blocked,"},
    {0x08, "Flow Blocked Instrument Stopped,"},
    {0x80, "Coincidence Error,"},
    {0x04, "Filter Concentration Error,"},
    {0x02, "Low Battery Error,"},
    {0x01, "Low Memory Error,"},
    {0x200, "Sample was stopped before finished,"},
    {0x400, "Missed sample,"},
};

// Records whose calendar fields name no real date print these instead of a
// wrong date.
constexpr const char* kInvalidTime = "invalid time";
constexpr const char* kInvalidDate = "invalid date";
constexpr const char* kInvalidTimeStamp = "invalid time stamp";

void AppendTimeStamp(platform::RowText& row, const std::optional<std::tm>& tm) {
  if (!tm) {
    row.Text(kInvalidTimeStamp);
    return;
  }
  row.ZeroPadded(tm->tm_mon + 1, 2).Char('/').ZeroPadded(tm->tm_mday, 2).Char('/');
  row.ZeroPadded(tm->tm_year + 1900, 2).Char(' ');
  row.ZeroPadded(tm->tm_hour, 2).Char(':').ZeroPadded(tm->tm_min, 2).Char(':').ZeroPadded(tm->tm_sec, 2);
}

// The decimals of the readings, from the table.
struct RowDecimals {
  int deadTime, temperature, humidity, pressure;
  static RowDecimals FromTable() {
    using C = columns::OpsColumn;
    return {columns::Of(C::DeadTime).decimals, columns::Of(C::Temperature).decimals,
            columns::Of(C::Humidity).decimals, columns::Of(C::Pressure).decimals};
  }
};

void AppendRow(std::string& out, const datafile::RopcFile& reader, const OpsRecord& record,
               const RowDecimals& decimals) {
  const auto& r = reader.Record();
  const auto& values = reader.GetChannelValues();
  const int enabled = reader.GetChannelsEnabled();
  platform::RowText row(out);
  row.Int(record.elapsed).Char(',');
  // The loop emits 17 cells however many channels are enabled, so that the readings after them
  // stay under their labels. With 16 channels enabled and 16 values, the first 16 cells hold
  // numbers and the last one a blank.
  for (int k = 0; k < kChannelColumns; ++k) {
    if (k >= enabled) {
      row.Text(" ,");
    } else if (static_cast<std::size_t>(k) < values.size()) {
      row.Int(TruncateToInt32(values[static_cast<std::size_t>(k)])).Char(',');
    } else {
      row.Text("N/A,");  // the record holds fewer values than channels enabled
    }
  }
  row.Fixed(r.deadTime, decimals.deadTime).Char(',');
  row.Fixed(r.temperature, decimals.temperature).Char(',');
  row.Fixed(r.humidity, decimals.humidity).Char(',');
  row.Fixed(r.pressure, decimals.pressure).Char(',');
  row.Text(r.alarmState == 1 ? "1," : "0,");
  row.Text(DecodeOpsStatus(r.errorFlags)).Char(',');
  AppendTimeStamp(row, record.local);
  row.Text("\r\n");
}

// The row of a record that could not be read: its elapsed time and 24 empty
// cells, never the values of the record read before it.
void AppendUnreadableRow(std::string& out, std::int64_t elapsed) {
  AppendInt(out, elapsed);
  // A full row has 25 cells: elapsed time, 17 channels, 4 readings, alarm, status text and time
  // stamp. That takes 24 separators, so a change to kChannelColumns or to the cells of AppendRow
  // has to change this number too.
  out.append(24, ',');
  out += "\r\n";
}

// Writes the paired table as 2 x 500 little-endian 32-bit floats.
bool WriteCompanionTable(const datafile::RopcFile& reader, const std::string& path) {
  std::vector<double> c1, c2;
  reader.GetPairedTable(c1, c2);
  // Two columns of 500 values at 4 bytes each make 4000. Starting from zeros keeps the size fixed:
  // a shorter column leaves zeros behind its last value, and values past the 500th are dropped.
  std::vector<unsigned char> bytes(4000, 0);
  auto put = [&](const std::vector<double>& column, std::size_t base) {
    for (std::size_t i = 0; i < column.size() && i < 500; ++i) {
      double v = column[i];
      // Beyond the float range the value becomes an infinity, as the
      // hardware conversion gives it.
      float f = std::isnan(v) ? std::numeric_limits<float>::quiet_NaN()
                : v > std::numeric_limits<float>::max() ? std::numeric_limits<float>::infinity()
                : v < -std::numeric_limits<float>::max() ? -std::numeric_limits<float>::infinity()
                                                         : static_cast<float>(v);
      // This copies the host's byte order, so the little-endian layout relies on a little-endian
      // machine. Value 499 of the second column lands at 2000 + 1996 = 3996, the last four bytes.
      std::memcpy(&bytes[base + 4 * i], &f, 4);
    }
  };
  put(c1, 0);
  put(c2, 2000);
  platform::BinaryFile file;
  if (!file.Open(path, platform::OpenMode::Create)) return false;
  bool ok = file.Write(bytes.data(), bytes.size());
  // Close stands first in the condition so that it still runs after a failed write.
  return file.Close() && ok;
}

}  // namespace

std::int32_t TruncateToInt32(double value) {
  // The negated range test also catches NaN, for which both comparisons are false. The bounds are
  // exclusive and lie one beyond the integer limits because the cast truncates toward zero:
  // -2147483648.5 still fits as -2147483648, and 2147483647.9 as 2147483647. Casting a value
  // outside them would be undefined behaviour.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::string DecodeOpsStatus(std::int32_t flags) {
  if (flags == 0) return "No Errors";
  std::string text;
  for (const auto& s : kStatusBits) {
    if (flags & s.bit) text += s.text;
  }
  std::size_t b = text.find_first_not_of(',');
  // Reached when no listed bit is set, as with 0x800: the text is then empty rather than "No
  // Errors".
  if (b == std::string::npos) return {};
  // Only the outer commas go, those between items stay: 0x21 gives "Flow Error,Low Memory Error".
  return text.substr(b, text.find_last_not_of(',') - b + 1);
}

std::string CompanionTablePath(const std::string& outputPath) {
  const std::size_t nameStart = platform::DriveAndFolder(outputPath).size();
  const std::size_t dot = outputPath.rfind('.');
  // A dot before the file name belongs to a folder and must not be cut at: "out.v2/run" becomes
  // "out.v2/run.bin", while "run.1.csv" becomes "run.1.bin".
  if (dot == std::string::npos || dot < nameStart) return outputPath + ".bin";
  return outputPath.substr(0, dot) + ".bin";
}

namespace {

using H = columns::OpsHeaderColumn;

void HeaderLabel(std::string& out, H column) {
  out += columns::Label(column);
  out += ',';
}

// "label,value" of a column the CSV always prints the same.
void FixedLine(std::string& out, H column) {
  HeaderLabel(out, column);
  out += columns::Of(column).fixed;
  out += "\r\n";
}

// "D:H:M:S" of the test length, "H:M:S" of the sample interval. Minutes are
// split off only from a full minute, hours only from a full hour, days only
// from a full day.
void AppendDuration(std::string& out, std::int64_t seconds, bool withDays) {
  // With days, 90061 s splits into 1501 min 1 s, then 25 h 1 min, then 1 day 1 h, and prints
  // "01:01:01:01". Without days the hours are not capped at 23, so the same value prints
  // "25:01:01".
  std::int64_t minutes = 0, hours = 0, days = 0;
  if (seconds >= 60) { minutes = seconds / 60; seconds %= 60; }
  if (minutes >= 60) { hours = minutes / 60; minutes %= 60; }
  if (withDays && hours >= 24) { days = hours / 24; hours %= 24; }
  if (withDays) {
    AppendZeroPadded(out, days, 2);
    out += ':';
  }
  for (std::int64_t part : {hours, minutes}) {
    AppendZeroPadded(out, part, 2);
    out += ':';
  }
  AppendZeroPadded(out, seconds, 2);
  out += "\r\n";
}

// The instrument's identification and the start of the test, from the first
// record.
void AppendIdentification(std::string& out, datafile::RopcFile& reader) {
  FixedLine(out, H::InstrumentName);
  FixedLine(out, H::ModelNumber);
  HeaderLabel(out, H::SerialNumber);
  out += reader.GetSerialNumber();
  out += "\r\n";
  FixedLine(out, H::FirmwareVersion);
  FixedLine(out, H::CalibrationDate);
  FixedLine(out, H::ProtocolName);

  platform::LocalHourCalendar calendar;
  reader.SelectRecord(0);
  const auto& first = reader.Record();
  auto start = calendar.LocalFields({first.year, first.month, first.day, first.hour, first.minute, first.second});
  HeaderLabel(out, H::TestStartTime);
  out += start ? platform::FormatTime("%H:%M:%S", *start) : kInvalidTime;
  out += "\r\n";
  HeaderLabel(out, H::TestStartDate);
  out += start ? platform::FormatTime("%Y/%m/%d", *start) : kInvalidDate;
  out += "\r\n";
}

// The channels' cut points and the settings, after the test length.
void AppendSettings(std::string& out, const datafile::RopcFile& reader, double density) {
  HeaderLabel(out, H::SampleInterval);
  AppendDuration(out, reader.GetSampleInterval(), false);
  const int enabled = reader.GetChannelsEnabled();
  HeaderLabel(out, H::ChannelsEnabled);
  AppendInt(out, enabled);
  out += "\r\n";
  const columns::Column& cut = columns::Of(H::CutPoint);
  for (int i = 1; i <= kChannelColumns; ++i) {
    out += columns::Label(columns::OpsColumn::Channel);
    out += ' ';
    AppendInt(out, i);
    out += ' ';
    out += cut.label;
    out += ',';
    // There is one more cut point than enabled channels, since each channel lies between two of
    // them; hence <= here, where AppendRow stops at k >= enabled. With 16 channels, indexes 0 to
    // 16 are printed and all 17 lines have a value.
    if (i - 1 <= enabled) {
      columns::AppendNumber(out, cut, reader.GetCutPoint(i - 1));
    } else {
      out += ' ';
    }
    out += "\r\n";
  }
  HeaderLabel(out, H::Alarm);
  columns::AppendNumber(out, columns::Of(H::Alarm), reader.GetAlarmLevel());
  // The unit shares the cell with the alarm level and also carries the line end.
  out += reader.GetConcentrationUnits() != 0 ? " #/cm3\r\n" : " ug/m3\r\n";
  HeaderLabel(out, H::Density);
  columns::AppendNumber(out, columns::Of(H::Density), density);
  out += "\r\n";
  FixedLine(out, H::RefractiveIndex);
  FixedLine(out, H::SizeCorrectionFactor);
  FixedLine(out, H::FlowCal);
  HeaderLabel(out, H::DeadTimeCorrection);
  AppendInt(out, TruncateToInt32(reader.GetDeadTimeCorrection()));
  out += "\r\n";
  FixedLine(out, H::Errors);
  HeaderLabel(out, H::NumberOfSamples);
  AppendInt(out, reader.GetTotalRecordCount());
  out += "\r\n";
}

// The line of column labels above the records.
void AppendColumnLabels(std::string& out) {
  using C = columns::OpsColumn;
  for (std::size_t i = 0; i < static_cast<std::size_t>(C::Count); ++i) {
    const auto id = static_cast<C>(i);
    const columns::Column& c = columns::Of(id);
    // Columns meant only for the data frames have no cell in AppendRow; a label for them would
    // shift the labels that follow.
    if ((c.where & columns::kCsv) == 0) continue;
    // The table holds the channels as a single column, while each row has 17 cells for them, so
    // this one entry expands to 17 numbered labels.
    if (id == C::Channel) {
      for (int k = 1; k <= kChannelColumns; ++k) {
        out += c.label;
        out += ' ';
        AppendInt(out, k);
        out += ',';
      }
      continue;
    }
    out += c.label;
    // The time stamp closes the line, so it has to remain the last column marked for the CSV; a
    // label after it would start a new line.
    out += id == C::TimeStamp ? "\r\n" : ",";
  }
}

}  // namespace

datafile::ExportStatus ExportOpsCsv(datafile::RopcFile& reader, const std::string& outputPath) {
  using datafile::ExportStatus;
  using Kind = datafile::FileProblem::Kind;
  platform::TextOutputFile csv;
  if (!csv.Create(outputPath)) return ExportStatus::Failed(Kind::OutputFailed, outputPath);
  std::string& out = csv.Buffer();
  AppendIdentification(out, reader);
  // Relies on AppendIdentification having just selected record 0. The density in the settings is
  // therefore that of the first record, and the call has to stay above this line.
  const double density0 = reader.Record().density;

  // The test length is derived, not read: 600 samples at 60 s give 36000 s, printed as
  // "00:10:00:00".
  const std::int64_t seconds = reader.GetSampleInterval() * reader.GetTotalRecordCount();
  // With no records or a zero interval the export ends after the identification lines, and no
  // companion file is written. The file is still closed first, so that a failure to write it is
  // reported ahead of the early stop.
  if (seconds < 1) {
    if (!csv.Close()) return ExportStatus::Failed(Kind::OutputFailed, outputPath);
    return ExportStatus::Stopped();
  }
  HeaderLabel(out, H::TestLength);
  AppendDuration(out, seconds, true);
  AppendSettings(out, reader, density0);
  out += "\n";
  AppendColumnLabels(out);
  csv.Commit();

  // Looked up once before the walk, as the decimals are the same for every row.
  const RowDecimals decimals = RowDecimals::FromTable();
  ReadOpsRecords(reader, OpsTimes::Local, [&](const OpsRecord& record) {
    if (record.readable) {
      AppendRow(csv.Buffer(), reader, record, decimals);
    } else {
      AppendUnreadableRow(csv.Buffer(), record.elapsed);
    }
    csv.Commit();
  });
  // No write is checked while the rows are added, so the result of Close decides whether the CSV
  // counts as complete. Returning here also keeps a companion file from being written beside a
  // failed CSV.
  if (!csv.Close()) return ExportStatus::Failed(Kind::OutputFailed, outputPath);
  const std::string companion = CompanionTablePath(outputPath);
  if (!WriteCompanionTable(reader, companion)) return ExportStatus::Failed(Kind::CompanionFailed, companion);
  return {};
}
