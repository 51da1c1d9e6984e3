#pragma once
// The CSV of a ".N10" file chain: a short header, one column-heading line and
// one line per record with its date and time, the concentrations of the 13
// size channels, six placeholder statistics, the particle density, the
// firmware version and the record's status text. Lines end in CR LF.

#include <cstdint>
#include <string>

#include "mobiconv/dvm_file.h"

namespace mobiconv {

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
datafile::ExportStatus ExportDvmCsv(DvmFile* reader, const std::string& outputPath);
// The same CSV written to exactly `csvPath`.
datafile::ExportStatus ExportDvmCsvTo(DvmFile* reader, const std::string& csvPath);

// The status text of a record's status word: "No Errors" for 0, the texts of
// the set bits 0..12 joined with "," otherwise, "No errors" when only bits
// without a text are set.
std::string GetStatusText(std::uint32_t statusWord);

// Appends the cell text of one channel concentration: "0.0000" below 0.00001,
// four decimals below 10000, else the exponent form without leading zeros in
// the exponent ("2.3400e+4").
void AppendChannelCell(std::string& out, double value);

}  // namespace mobiconv
