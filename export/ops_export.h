#pragma once
// The optical sizer CSV: a block of "name,value" lines describing the
// measurement, a blank line, a column header and one row per sample, plus a
// binary companion file (".bin") with the header's paired table.

#include <cstdint>
#include <string>

#include "datafile/ropc_file.h"


// Writes the CSV of an opened ".O30" chain to `outputPath` and the companion
// table file beside it. A failure is an OutputFailed problem (the CSV could
// not be created or written completely) or a CompanionFailed one (the same
// for the companion file). A test length below one second stops the export
// early, with no problem.
datafile::ExportStatus ExportOpsCsv(datafile::RopcFile& reader, const std::string& outputPath);

// The status text of a record's error flags.
std::string DecodeOpsStatus(std::int32_t errorFlags);

// The companion file's path: the output path up to the last "." of its file
// name (the whole path when the name has none), plus ".bin".
std::string CompanionTablePath(const std::string& outputPath);

// Integer value of a stored double as the instrument software prints it with
// "%d": the fraction dropped; values no 32-bit integer can hold (and NaN)
// give -2147483648, the x86 conversion's "integer indefinite".
std::int32_t TruncateToInt32(double value);
