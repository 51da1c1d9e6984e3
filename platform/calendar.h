#pragma once
// Calendar time: signed seconds since 1970-01-01 00:00 UTC, and its local
// calendar fields in the zone that TZ names.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace platform {

using CalendarTime = std::int64_t;

struct CalendarFields {
  int year = 0;
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
};

// The time of local calendar fields, daylight saving decided by the zone.
// Nothing when a field is out of range (year before 1900, month outside
// 1..12, ...), when the day does not exist in its month, or when the
// conversion fails.
std::optional<CalendarTime> MakeLocalTime(const CalendarFields& fields);

// Local calendar fields of a time; nothing when it cannot be converted.
std::optional<std::tm> ToLocalTime(CalendarTime time);

// strftime of `pattern` in the "C" locale.
std::string FormatTime(const char* pattern, const std::tm& fields);

}  // namespace platform
