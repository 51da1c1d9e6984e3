#include "export/ops_export.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <limits>
#include <vector>

#include "platform/binary_file.h"
#include "platform/calendar.h"
#include "platform/number_format.h"
#include "platform/paths.h"
#include "platform/text_output.h"

using platform::AppendFixed;
using platform::AppendInt;
using platform::AppendZeroPadded;

namespace {

struct StatusBit {
  std::int32_t bit;
  const char* text;
};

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

constexpr const char* kColumnHeader =
    "Elapsed Time [s],Bin 1,Bin 2,Bin 3,Bin 4,Bin 5,Bin 6,Bin 7,Bin 8,Bin 9,Bin 10,Bin 11,Bin 12,Bin 13,"
    "Bin 14,Bin 15,Bin 16,Bin 17,Deadtime (s),Temperature (C),Humidity (%),Ambient Pressure (kPa),Alarms,"
    "Errors,Time Stamp\r\n";

// Records whose calendar fields name no real date print these instead of a
// wrong date.
constexpr const char* kInvalidTime = "invalid time";
constexpr const char* kInvalidDate = "invalid date";
constexpr const char* kInvalidTimeStamp = "invalid time stamp";

// Local time of a record's calendar fields, as the calendar normalises it.
std::optional<std::tm> RecordLocalTime(platform::LocalHourCalendar& calendar, const datafile::RopcRecordHeader& r) {
  return calendar.LocalFields({r.year, r.month, r.day, r.hour, r.minute, r.second});
}

void AppendTimeStamp(platform::RowText& row, platform::LocalHourCalendar& calendar,
                     const datafile::RopcRecordHeader& r) {
  auto tm = RecordLocalTime(calendar, r);
  if (!tm) {
    row.Text(kInvalidTimeStamp);
    return;
  }
  row.ZeroPadded(tm->tm_mon + 1, 2).Char('/').ZeroPadded(tm->tm_mday, 2).Char('/');
  row.ZeroPadded(tm->tm_year + 1900, 2).Char(' ');
  row.ZeroPadded(tm->tm_hour, 2).Char(':').ZeroPadded(tm->tm_min, 2).Char(':').ZeroPadded(tm->tm_sec, 2);
}

void AppendRow(std::string& out, platform::LocalHourCalendar& calendar, const datafile::RopcFile& reader,
               std::int64_t elapsed) {
  const auto& r = reader.Record();
  const auto& values = reader.GetChannelValues();
  const int enabled = reader.GetChannelsEnabled();
  platform::RowText row(out);
  row.Int(elapsed).Char(',');
  for (int k = 0; k < 17; ++k) {
    if (k >= enabled) {
      row.Text(" ,");
    } else if (static_cast<std::size_t>(k) < values.size()) {
      row.Int(TruncateToInt32(values[static_cast<std::size_t>(k)])).Char(',');
    } else {
      row.Text("N/A,");  // the record holds fewer values than channels enabled
    }
  }
  row.Fixed(r.deadTime, 6).Char(',');
  row.Fixed(r.temperature, 3).Char(',');
  row.Fixed(r.humidity, 3).Char(',');
  row.Fixed(r.pressure, 3).Char(',');
  row.Text(r.alarmState == 1 ? "1," : "0,");
  row.Text(DecodeOpsStatus(r.errorFlags)).Char(',');
  AppendTimeStamp(row, calendar, r);
  row.Text("\r\n");
}

// The row of a record that could not be read: its elapsed time and 24 empty
// cells, never the values of the record read before it.
void AppendUnreadableRow(std::string& out, std::int64_t elapsed) {
  AppendInt(out, elapsed);
  out.append(24, ',');
  out += "\r\n";
}

// Writes the paired table as 2 x 500 little-endian 32-bit floats.
bool WriteCompanionTable(const datafile::RopcFile& reader, const std::string& path) {
  std::vector<double> c1, c2;
  reader.GetPairedTable(c1, c2);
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
      std::memcpy(&bytes[base + 4 * i], &f, 4);
    }
  };
  put(c1, 0);
  put(c2, 2000);
  platform::BinaryFile file;
  if (!file.Open(path, platform::OpenMode::Create)) return false;
  bool ok = file.Write(bytes.data(), bytes.size());
  return file.Close() && ok;
}

}  // namespace

std::int32_t TruncateToInt32(double value) {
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
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(',') - b + 1);
}

std::string CompanionTablePath(const std::string& outputPath) {
  const std::size_t nameStart = platform::DriveAndFolder(outputPath).size();
  const std::size_t dot = outputPath.rfind('.');
  if (dot == std::string::npos || dot < nameStart) return outputPath + ".bin";
  return outputPath.substr(0, dot) + ".bin";
}

datafile::ExportStatus ExportOpsCsv(datafile::RopcFile& reader, const std::string& outputPath) {
  using datafile::ExportStatus;
  using Kind = datafile::FileProblem::Kind;
  platform::TextOutputFile csv;
  if (!csv.Create(outputPath)) return ExportStatus::Failed(Kind::OutputFailed, outputPath);
  std::string& out = csv.Buffer();
  out += "Instrument Name,Optical Particle Sizer\r\n";
  out += "Model Number,7510\r\n";
  out += "Serial Number," + reader.GetSerialNumber() + "\r\n";
  out += "Firmware Version,N/A\r\n";
  out += "Calibration Date,N/A\r\n";
  out += "Protocol Name_Number,N/A\r\n";

  platform::LocalHourCalendar calendar;
  reader.SelectRecord(0);
  const double density0 = reader.Record().density;
  auto start = RecordLocalTime(calendar, reader.Record());
  out += "Test Start Time,";
  out += start ? platform::FormatTime("%H:%M:%S", *start) : kInvalidTime;
  out += "\r\nTest Start Date,";
  out += start ? platform::FormatTime("%Y/%m/%d", *start) : kInvalidDate;
  out += "\r\n";

  const std::uint32_t records = reader.GetTotalRecordCount();
  const std::int64_t interval = reader.GetSampleInterval();
  std::int64_t seconds = interval * records;
  if (seconds < 1) {
    if (!csv.Close()) return ExportStatus::Failed(Kind::OutputFailed, outputPath);
    return ExportStatus::Stopped();
  }
  // Minutes are split off only from a full minute, hours only from a full
  // hour, days only from a full day.
  std::int64_t minutes = 0, hours = 0, days = 0;
  if (seconds >= 60) { minutes = seconds / 60; seconds %= 60; }
  if (minutes >= 60) { hours = minutes / 60; minutes %= 60; }
  if (hours >= 24) { days = hours / 24; hours %= 24; }
  out += "Test Length [D:H:M:S],";
  for (std::int64_t part : {days, hours, minutes}) {
    AppendZeroPadded(out, part, 2);
    out += ':';
  }
  AppendZeroPadded(out, seconds, 2);
  out += "\r\n";

  std::int64_t is = interval, im = 0, ih = 0;
  if (is >= 60) { im = is / 60; is %= 60; }
  if (im >= 60) { ih = im / 60; im %= 60; }
  out += "Sample Interval [H:M:S],";
  AppendZeroPadded(out, ih, 2);
  out += ':';
  AppendZeroPadded(out, im, 2);
  out += ':';
  AppendZeroPadded(out, is, 2);
  out += "\r\n";

  const int enabled = reader.GetChannelsEnabled();
  out += "Number Channels Enabled,";
  AppendInt(out, enabled);
  out += "\r\n";
  for (int i = 1; i <= 17; ++i) {
    out += "Bin ";
    AppendInt(out, i);
    if (i - 1 <= enabled) {
      out += " Cut Point (um),";
      AppendFixed(out, reader.GetCutPoint(i - 1), 3);
      out += "\r\n";
    } else {
      out += " Cut Point (um), \r\n";
    }
  }
  out += "Alarm,";
  AppendFixed(out, reader.GetAlarmLevel(), 3);
  out += reader.GetConcentrationUnits() != 0 ? " #/cm3\r\n" : " ug/m3\r\n";
  out += "Density,";
  AppendFixed(out, density0, 2);
  out += "\r\n";
  out += "Refractive Index,0.000+0.000j\r\n";
  out += "Size Correction Factor,0\r\n";
  out += "FlowCal,N/A\r\n";
  out += "DeadTime Correction Factor,";
  AppendInt(out, TruncateToInt32(reader.GetDeadTimeCorrection()));
  out += "\r\n";
  out += "Errors,N/A\r\n";
  out += "Number of Samples,";
  AppendInt(out, records);
  out += "\r\n";
  out += "\n";
  out += kColumnHeader;
  csv.Commit();

  for (std::uint32_t j = 0; j < records; ++j) {
    const std::int64_t elapsed = static_cast<std::int64_t>(j + 1) * interval;
    if (reader.SelectRecord(j)) {
      AppendRow(csv.Buffer(), calendar, reader, elapsed);
    } else {
      AppendUnreadableRow(csv.Buffer(), elapsed);
    }
    csv.Commit();
  }
  if (!csv.Close()) return ExportStatus::Failed(Kind::OutputFailed, outputPath);
  const std::string companion = CompanionTablePath(outputPath);
  if (!WriteCompanionTable(reader, companion)) return ExportStatus::Failed(Kind::CompanionFailed, companion);
  return {};
}
