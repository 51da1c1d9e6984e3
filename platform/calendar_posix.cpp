#include "platform/calendar.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace platform {

namespace {

// mktime re-reads the zone (a stat of the zone file when TZ is unset) on
// every call, which dominates a conversion of many records. Offsets change
// only on whole hours of local time, so the start of the hour is converted
// once and the minutes and seconds are added to it.
struct HourCache {
  bool filled = false;
  int year = 0, month = 0, day = 0, hour = 0;
  bool hadTz = false;
  std::string tz;
  std::optional<CalendarTime> start;
};

std::optional<CalendarTime> HourStart(const CalendarFields& f) {
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_isdst = -1;
  errno = 0;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  // mktime carries a day that its month lacks (February 30) into the next
  // month; such fields name no real date.
  if (tm.tm_mday != f.day || tm.tm_mon != f.month - 1 || tm.tm_year != f.year - 1900) return std::nullopt;
  return static_cast<CalendarTime>(t);
}

}  // namespace

std::optional<CalendarTime> MakeLocalTime(const CalendarFields& f) {
  if (!FieldsInRange(f)) return std::nullopt;
  thread_local HourCache cache;
  const char* tz = std::getenv("TZ");
  bool hit = cache.filled && cache.year == f.year && cache.month == f.month && cache.day == f.day &&
             cache.hour == f.hour && cache.hadTz == (tz != nullptr) && (!tz || cache.tz == tz);
  if (!hit) {
    cache.filled = true;
    cache.year = f.year;
    cache.month = f.month;
    cache.day = f.day;
    cache.hour = f.hour;
    cache.hadTz = tz != nullptr;
    cache.tz = tz ? tz : "";
    cache.start = HourStart(f);
  }
  if (!cache.start) return std::nullopt;
  return *cache.start + f.minute * 60 + f.second;
}

std::optional<std::tm> ToLocalTime(CalendarTime time) {
  if (time < std::numeric_limits<std::time_t>::min() || time > std::numeric_limits<std::time_t>::max()) {
    return std::nullopt;
  }
  std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return tm;
}

}  // namespace platform
