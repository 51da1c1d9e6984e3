#pragma once
// The CSV of a ".N10" file chain: a short header, one column-heading line and
// one line per record with its date and time, the concentrations of the 13
// size channels, six placeholder statistics, the particle density, the
// firmware version and the record's status text. Lines end in CR LF.

#include <cstdint>
#include <string>

#include "datafile/dvm_file.h"
#include "platform/calendar.h"

namespace mobiconv {

// One record of a ".N10" chain as the record walk hands it over.
struct N10Record {
  std::uint32_t index = 0;  // from 0
  bool readable = false;    // false: the record could not be read, and `fields` is not set
  // The record's date and time: date words 3, 1 and 2 are year, month and day.
  platform::CalendarFields fields;
};

// Selects every record of the opened chain in order and calls
// `visit(const N10Record&)` for each, the record selected in `reader` when it
// is readable.
template <class Visit>
void ReadN10Records(datafile::DvmFile& reader, Visit&& visit) {
  const std::uint32_t total = reader.GetTotalRecordCount();
  N10Record r;
  for (std::uint32_t e = 0; e < total; ++e) {
    r.index = e;
    r.readable = reader.SelectRecord(e);
    if (r.readable) {
      r.fields = {reader.GetDateWord3(), reader.GetDateWord1(), reader.GetDateWord2(),
                  reader.GetHour(),      reader.GetMinute(),    reader.GetSecond()};
    }
    visit(static_cast<const N10Record&>(r));
  }
}

// Number of size channels a line holds.
inline constexpr int kChannelCount = 13;

// Nominal diameters of the size channels in nm: 10^((17 + 2k) / 16), the
// geometric centres of eight channels per decade.
inline constexpr double kChannelDiameters[kChannelCount] = {
    11.5478198468946, 15.3992652605949, 20.5352502645715, 27.3841963426436, 36.5174127254838,
    48.6967525165863, 64.9381631576211, 86.5964323360065, 115.478198468946, 153.992652605949,
    205.352502645715, 273.841963426436, 365.174127254838,
};

// The file the CSV of `outputPath` is written to: `outputPath` + ".tmp".
std::string CsvPathOf(const std::string& outputPath);
// Writes the CSV of the opened chain to CsvPathOf(outputPath). A failure is
// a NoReader problem (there is no reader) or an OutputFailed one (the output
// file could not be created or not be written completely).
datafile::ExportStatus ExportDvmCsv(datafile::DvmFile* reader, const std::string& outputPath);
// The same CSV written to exactly `csvPath`.
datafile::ExportStatus ExportDvmCsvTo(datafile::DvmFile* reader, const std::string& csvPath);

// The status text of a record's status word: "No Errors" for 0, the texts of
// the set bits 0..12 joined with "," otherwise, "No errors" when only bits
// without a text are set.
std::string GetStatusText(std::uint32_t statusWord);

// Appends the cell text of one channel concentration: "0.0000" below 0.00001,
// four decimals below 10000, else the exponent form without leading zeros in
// the exponent ("2.3400e+4").
void AppendChannelCell(std::string& out, double value);

}  // namespace mobiconv
