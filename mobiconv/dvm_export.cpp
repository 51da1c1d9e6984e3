#include "mobiconv/dvm_export.h"

#include <cstddef>
#include <iterator>

#include "platform/number_format.h"
#include "platform/text_output.h"

namespace mobiconv {
namespace {

constexpr const char* kStatusBitTexts[] = {
    "Temp out of range,",  "Sheath flow error,",  "Charger flow error,", "CPC flow error,",
    "Wick not detected,",  "Laser out of range,", "Filling error,",      "Concentration high,",
    "Low Pulse,",          "Filling reservoir,",  "Charger Error,",      "Inlet flow error,",
    "Tilt error,",
};

constexpr const char* kStatistics = "N/A,N/A,N/A,N/A,N/A,N/A,";

void AppendHeader(std::string& out, const DvmFile& reader) {
  out += "QRB Drevalle SMPS Model 7610\r\n";
  out += "Mode, Scan\r\n";
  out += "Serial Number,";
  out += reader.GetSerialNumber();
  out += "\r\nLast Calibrated,";
  out += reader.GetLastCalibrated();
  out += "\r\n\r\n\r\n";
  out += "dN (#/cm3)\r\n\r\n";
  out += "File Index,Sample #,Date Time,";
  for (double d : kChannelDiameters) {
    platform::AppendFixed(out, d, 1);
    out += ',';
  }
  out += "Total Conc,Median (nm),Mean (nm),Geo Mean (nm),Mode (nm),GSD,Particle Density (g/cc),"
         "Firmware Version,Status,\r\n";
}

void AppendRecordLine(std::string& out, const DvmFile& reader) {
  platform::AppendInt(out, reader.GetDateWord3());
  out += '/';
  platform::AppendInt(out, reader.GetDateWord1());
  out += '/';
  platform::AppendInt(out, reader.GetDateWord2());
  out += ' ';
  platform::AppendZeroPadded(out, reader.GetHour(), 2);
  out += ':';
  platform::AppendZeroPadded(out, reader.GetMinute(), 2);
  out += ':';
  platform::AppendZeroPadded(out, reader.GetSecond(), 2);
  out += ',';
  // A record whose array holds fewer than 13 values leaves the cells of the
  // missing channels empty.
  const auto& values = reader.GetChannelValues();
  for (std::size_t c = 0; c < kChannelCount; ++c) {
    if (c < values.size()) AppendChannelCell(out, values[c]);
    out += ',';
  }
  out += kStatistics;
  platform::AppendFixed(out, reader.GetDensity(), 4);
  out += ',';
  out += reader.GetFirmwareVersion();
  out += ',';
  std::size_t status = out.size();
  out += GetStatusText(reader.GetStatusWord());
  for (std::size_t i = status; i < out.size(); ++i) {
    if (out[i] == ',') out[i] = ';';
  }
  out += ",\r\n";
}

// The line of a record that could not be read: its numbers and empty cells,
// never the values of the record read before it.
void AppendUnreadableLine(std::string& out) {
  out += ',';
  out.append(kChannelCount, ',');
  out += kStatistics;
  out += ",,,\r\n";
}

}  // namespace

void AppendChannelCell(std::string& out, double v) {
  if (v < 0.00001) {
    out += "0.0000";
    return;
  }
  if (v < 10000) {
    platform::AppendFixed(out, v, 4);
    return;
  }
  const std::size_t start = out.size();
  platform::AppendExponent(out, v, 4);
  // "1.2346e+004" becomes "1.2346e+4": the zeros right after the exponent's
  // sign go.
  std::size_t e = out.find('e', start);
  if (e == std::string::npos || e + 1 >= out.size()) return;
  std::size_t digits = e + 2;
  std::size_t end = digits;
  while (end < out.size() && out[end] == '0') ++end;
  out.erase(digits, end - digits);
}

std::string GetStatusText(std::uint32_t w) {
  if (w == 0) return "No Errors";
  std::string text;
  for (unsigned bit = 0; bit < std::size(kStatusBitTexts); ++bit) {
    if (w & (1u << bit)) text += kStatusBitTexts[bit];
  }
  if (text.empty()) return "No errors";
  std::size_t b = text.find_first_not_of(',');
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(',') - b + 1);
}

bool ExportDvmCsv(DvmFile* reader, const std::string& outputPath, int& resultCode) {
  return ExportDvmCsvTo(reader, outputPath + ".tmp", resultCode);
}

bool ExportDvmCsvTo(DvmFile* reader, const std::string& csvPath, int& resultCode) {
  if (!reader) {
    resultCode = kResultNoReader;
    return false;
  }
  platform::TextOutputFile csv;
  if (!csv.Create(csvPath)) {
    resultCode = kResultOutputFailed;
    return false;
  }
  AppendHeader(csv.Buffer(), *reader);
  csv.Commit();

  const std::uint32_t total = reader->GetTotalRecordCount();
  for (std::uint32_t e = 0; e < total; ++e) {
    const bool selected = reader->SelectRecord(e);
    std::string& out = csv.Buffer();
    out += "1,";
    platform::AppendUInt(out, static_cast<std::uint64_t>(e) + 1);
    out += ',';
    if (selected) {
      AppendRecordLine(out, *reader);
    } else {
      AppendUnreadableLine(out);
    }
    csv.Commit();
  }
  csv.Buffer() += "\r\n";
  if (!csv.Close()) {
    // Disk full or another write failure: the file is incomplete.
    resultCode = kResultOutputFailed;
    return false;
  }
  return true;
}

}  // namespace mobiconv
