/*
 * Converts calendar fields to and from seconds since 1970 and formats them as text. The UTC pair
 * is pure integer arithmetic and consults no zone. The local side remembers the last hour
 * converted: both lookups range-check the fields, let Enter refresh that hour, then either patch
 * minute and second into its stored fields or fall back to a conversion per record. Records that
 * jump between hours still convert correctly, but each jump costs a new conversion.
 */
#include "platform/calendar.h"

// What both platforms' calendars share.

namespace platform {
namespace {

bool Reads(const std::optional<std::tm>& tm, const CalendarFields& f, int minute, int second) {
  return tm && tm->tm_year == f.year - 1900 && tm->tm_mon == f.month - 1 && tm->tm_mday == f.day &&
         tm->tm_hour == f.hour && tm->tm_min == minute && tm->tm_sec == second;
}

}  // namespace

std::optional<CalendarTime> FieldsAsUtc(const CalendarFields& f) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (f.year < 1 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 || f.hour < 0 || f.hour > 23 ||
      f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59) {
    return std::nullopt;
  }
  const bool leap = (f.year % 4 == 0 && f.year % 100 != 0) || f.year % 400 == 0;
  // The month was checked above, so the table index stays within 0..11; the table holds 29 for
  // February, and common years replace it with 28.
  if (f.day > (f.month == 2 && !leap ? 28 : kDays[f.month - 1])) return std::nullopt;
  // Days from 1970-01-01 to the date.
  const std::int64_t y = f.year - (f.month <= 2 ? 1 : 0);
  const std::int64_t era = y / 400;  // y >= 0
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const auto m = static_cast<unsigned>(f.month);
  // Years are counted from March, so a leap day falls last: March 1 gives 0 and February 29 gives
  // 365. For 1970-01-01 this is 306, doe is 135080, and days comes to 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(f.day) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = era * 146097 + static_cast<std::int64_t>(doe) - 719468;
  return days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

CalendarFields UtcFields(CalendarTime time) {
  std::int64_t days = time / 86400;
  std::int64_t seconds = time % 86400;
  // Division truncates towards zero, so times before 1970 need a borrow: -1 becomes day -1, second
  // 86399, which is 1969-12-31 23:59:59.
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  // Days from 1970-01-01 to the date (the steps of FieldsAsUtc backwards).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The last term keeps the final day of a 400-year era in year 399: for doe 146096 the quotient
  // would otherwise reach 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  CalendarFields f;
  f.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  f.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  f.year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (f.month <= 2 ? 1 : 0));
  f.hour = static_cast<int>(seconds / 3600);
  f.minute = static_cast<int>(seconds / 60 % 60);
  f.second = static_cast<int>(seconds % 60);
  return f;
}

bool FieldsInRange(const CalendarFields& f) {
  return f.year >= 1900 && f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31 && f.hour >= 0 &&
         f.hour <= 23 && f.minute >= 0 && f.minute <= 59 && f.second >= 0 && f.second <= 59;
}

void LocalHourCalendar::Enter(const CalendarFields& f) {
  if (filled_ && f.year == year_ && f.month == month_ && f.day == day_ && f.hour == hour_) return;
  filled_ = true;
  year_ = f.year;
  month_ = f.month;
  day_ = f.day;
  hour_ = f.hour;
  start_ = MakeLocalTime({f.year, f.month, f.day, f.hour, 0, 0});
  // A failed conversion is remembered too, with start_ empty. startFields_ may then belong to an
  // earlier hour, so it is valid only while unbroken_ is true.
  unbroken_ = false;
  if (start_) {
    const auto first = ToLocalTime(*start_);
    const auto last = ToLocalTime(*start_ + 3599);
    unbroken_ = Reads(first, f, 0, 0) && Reads(last, f, 59, 59) && first->tm_isdst == last->tm_isdst;
    if (unbroken_) startFields_ = *first;
  }
}

std::optional<CalendarTime> LocalHourCalendar::Time(const CalendarFields& f, std::optional<std::tm>& local) {
  if (FieldsInRange(f)) {
    Enter(f);
    if (unbroken_) {
      std::tm tm = startFields_;
      tm.tm_min = f.minute;
      tm.tm_sec = f.second;
      local = tm;
      return *start_ + f.minute * 60 + f.second;
    }
  }
  const auto time = MakeLocalTime(f);
  local = time ? ToLocalTime(*time) : std::nullopt;
  return time;
}

std::optional<std::tm> LocalHourCalendar::LocalFields(const CalendarFields& f) {
  if (!FieldsInRange(f)) return std::nullopt;
  Enter(f);
  if (!start_) return std::nullopt;
  if (!unbroken_) return ToLocalTime(*start_ + f.minute * 60 + f.second);
  std::tm tm = startFields_;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  return tm;
}

std::string FormatTime(const char* pattern, const std::tm& fields) {
  // The converters never change the locale, so strftime formats as in "C".
  char out[256];
  std::size_t n = std::strftime(out, sizeof out, pattern, &fields);
  // strftime returns 0 when the text and its terminator exceed the buffer, so an overlong result
  // becomes an empty string.
  return std::string(out, n);
}

}  // namespace platform
