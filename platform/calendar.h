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

// Calendar fields read as UTC (the proleptic Gregorian calendar), for times
// shown as wall-clock times without a zone; nothing when they name no date of
// the years 1 to 9999 or no time of the day.
std::optional<CalendarTime> FieldsAsUtc(const CalendarFields& fields);

// The local calendar fields of many record times in a row, as ToLocalTime
// of MakeLocalTime gives them, for one conversion (the zone is the one in
// effect while the object lives). Records come in time order, most of them
// in the same local hour as the record before: that hour is converted once,
// and a record in it gets the hour's fields with its own minute and second.
// This is exact for an hour that the zone rules map onto one unbroken hour
// of local time, which is checked at both ends of the hour; any other hour
// (a change of the clock inside it, a leap second) is converted record by
// record.
// True when every field lies in its calendar range (year from 1900); a day
// the month lacks is left to the conversion.
bool FieldsInRange(const CalendarFields& fields);

// The calendar fields of a time read as UTC (the proleptic Gregorian
// calendar): the inverse of FieldsAsUtc, for any time.
CalendarFields UtcFields(CalendarTime time);

class LocalHourCalendar {
 public:
  std::optional<std::tm> LocalFields(const CalendarFields& fields);
  // MakeLocalTime of the fields, and in `local` ToLocalTime of that time:
  // in an unbroken hour from the hour's conversion, else record by record
  // through those two functions.
  std::optional<CalendarTime> Time(const CalendarFields& fields, std::optional<std::tm>& local);

 private:
  void Enter(const CalendarFields& fields);  // converts the fields' hour unless it is the current one

  bool filled_ = false;
  int year_ = 0, month_ = 0, day_ = 0, hour_ = 0;
  std::optional<CalendarTime> start_;  // MakeLocalTime of the hour's first second
  bool unbroken_ = false;              // [start_, start_ + 3600) reads hh:00:00 .. hh:59:59
  std::tm startFields_{};
};

// strftime of `pattern` in the "C" locale.
std::string FormatTime(const char* pattern, const std::tm& fields);

}  // namespace platform
