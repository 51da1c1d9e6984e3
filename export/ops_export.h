#pragma once
// The optical sizer CSV: a block of "name,value" lines describing the
// measurement, a blank line, a column header and one row per sample, plus a
// binary companion file (".bin") with the header's paired table.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "datafile/ropc_file.h"
#include "platform/calendar.h"

// One record of an ".O30" chain as the record walk hands it over.
struct OpsRecord {
  std::uint32_t index = 0;      // from 0
  std::int64_t elapsed = 0;     // s: (index + 1) x the sample interval
  bool readable = false;        // false: the record could not be read, and the fields below are not set
  platform::CalendarFields fields;          // the record's calendar fields as recorded
  std::optional<std::tm> local;             // the fields as the local calendar normalises them
  std::optional<platform::CalendarTime> instant;  // their time (only with OpsTimes::LocalAndInstant)
};

enum class OpsTimes { Local, LocalAndInstant };

// Selects every record of the opened chain in order and calls
// `visit(const OpsRecord&)` for each, the record selected in `reader` when it
// is readable. The times come from one hour-wise local calendar.
template <class Visit>
void ReadOpsRecords(datafile::RopcFile& reader, OpsTimes times, Visit&& visit) {
  platform::LocalHourCalendar calendar;
  const std::uint32_t records = reader.GetTotalRecordCount();
  const std::int64_t interval = reader.GetSampleInterval();
  OpsRecord r;
  for (std::uint32_t j = 0; j < records; ++j) {
    r.index = j;
    r.elapsed = static_cast<std::int64_t>(j + 1) * interval;
    r.readable = reader.SelectRecord(j);
    if (r.readable) {
      const auto& h = reader.Record();
      r.fields = {h.year, h.month, h.day, h.hour, h.minute, h.second};
      if (times == OpsTimes::Local) {
        r.local = calendar.LocalFields(r.fields);
      } else {
        r.instant = calendar.Time(r.fields, r.local);
      }
    }
    visit(static_cast<const OpsRecord&>(r));
  }
}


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
