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

// The cell text of one channel concentration (see AppendChannelCell).
void ChannelCell(platform::RowText& row, double v) {
  if (v < 0.00001) {
    row.Text("0.0000");
  } else if (v < 10000) {
    row.Fixed(v, 4);
  } else {
    row.Exponent(v, 4, 1);  // "1.2346e+4": no zeros ahead of the exponent's digits
  }
}

// The status cell of the records: most records of a file share their
// status word, so its text is made once for each new word.
class StatusCells {
 public:
  const std::string& Of(std::uint32_t word) {
    if (!made_ || word != word_) {
      made_ = true;
      word_ = word;
      text_ = GetStatusText(word);
      // The texts are joined with "," but the cell is one column: ";".
      for (char& c : text_) {
        if (c == ',') c = ';';
      }
    }
    return text_;
  }

 private:
  bool made_ = false;
  std::uint32_t word_ = 0;
  std::string text_;
};

void AppendRecordLine(platform::RowText& row, const DvmFile& reader, StatusCells& statusCells) {
  row.Int(reader.GetDateWord3()).Char('/').Int(reader.GetDateWord1()).Char('/').Int(reader.GetDateWord2());
  row.Char(' ').ZeroPadded(reader.GetHour(), 2).Char(':').ZeroPadded(reader.GetMinute(), 2);
  row.Char(':').ZeroPadded(reader.GetSecond(), 2).Char(',');
  // A record whose array holds fewer than 13 values leaves the cells of the
  // missing channels empty.
  const auto& values = reader.GetChannelValues();
  for (std::size_t c = 0; c < kChannelCount; ++c) {
    if (c < values.size()) ChannelCell(row, values[c]);
    row.Char(',');
  }
  row.Text(kStatistics);
  row.Fixed(reader.GetDensity(), 4).Char(',');
  row.Text(reader.GetFirmwareVersion()).Char(',');
  row.Text(statusCells.Of(reader.GetStatusWord())).Text(",\r\n");
}

// The line of a record that could not be read: its numbers and empty cells,
// never the values of the record read before it.
void AppendUnreadableLine(platform::RowText& row) {
  row.Char(',');
  for (int c = 0; c < kChannelCount; ++c) row.Char(',');
  row.Text(kStatistics).Text(",,,\r\n");
}

}  // namespace

void AppendChannelCell(std::string& out, double v) {
  platform::RowText row(out);
  ChannelCell(row, v);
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

  StatusCells statusCells;
  const std::uint32_t total = reader->GetTotalRecordCount();
  for (std::uint32_t e = 0; e < total; ++e) {
    const bool selected = reader->SelectRecord(e);
    {
      platform::RowText row(csv.Buffer());
      row.Text("1,").Int(static_cast<std::int64_t>(e) + 1).Char(',');
      if (selected) {
        AppendRecordLine(row, *reader, statusCells);
      } else {
        AppendUnreadableLine(row);
      }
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
