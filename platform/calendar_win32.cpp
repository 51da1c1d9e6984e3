#include "platform/calendar.h"

#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <unordered_map>

// Local time on Windows, by the project's own calendar arithmetic over the
// rules of a zone, for every time from the year 1900 on (the C runtime's
// _mktime64 and _localtime64 refuse times before 1970). The rules come from
// TZ where it has the POSIX form ("UTC0", "CET-1CEST,M3.5.0,M10.5.0/3",
// "EST5EDT"), so that every conversion gives the same daylight-saving result
// as on Linux (the C runtime would apply US rules to any zone with summer
// time). Without TZ, or with a TZ in another form (a zone name such as
// "Europe/Berlin", which only the C library of Linux knows), they come from
// the zone Windows is set to: its offsets and changes of summer time for the
// year in question, as Windows keeps them (the rules of that year where the
// zone has changed its rules, else the current ones, which Windows applies
// to every year).

namespace platform {
namespace {

constexpr std::int64_t kDay = 86400;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(std::int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// One change of a POSIX TZ rule: a day of the year and a local time of day.
struct ChangeRule {
  // 'M' month.week.day, 'J' day 1..365 without Feb 29, 'D' day 0..365,
  // 'A' month and day of the month (a Windows rule for a single year)
  char kind = 'M';
  int month = 0, week = 0, weekday = 0, day = 0;
  std::int64_t time = 2 * 3600;  // local seconds after midnight
};

struct PosixZone {
  std::int64_t stdOffset = 0;  // seconds east of UTC
  bool hasDst = false;
  std::int64_t dstOffset = 0;
  ChangeRule start, end;
};

class Parser {
 public:
  explicit Parser(const char* s) : p_(s) {}

  bool Name() {
    if (*p_ == '<') {
      const char* b = ++p_;
      while (*p_ && *p_ != '>') ++p_;
      if (*p_ != '>' || p_ - b < 3) return false;
      ++p_;
      return true;
    }
    const char* b = p_;
    while ((*p_ >= 'A' && *p_ <= 'Z') || (*p_ >= 'a' && *p_ <= 'z')) ++p_;
    return p_ - b >= 3;
  }
  // [+|-]hh[:mm[:ss]] in seconds; hours up to 167.
  bool Time(std::int64_t& out) {
    int sign = 1;
    if (*p_ == '+' || *p_ == '-') sign = *p_++ == '-' ? -1 : 1;
    std::int64_t h = 0, m = 0, s = 0;
    if (!Number(h, 0, 167)) return false;
    if (*p_ == ':') {
      ++p_;
      if (!Number(m, 0, 59)) return false;
      if (*p_ == ':') {
        ++p_;
        if (!Number(s, 0, 59)) return false;
      }
    }
    out = sign * (h * 3600 + m * 60 + s);
    return true;
  }
  bool Rule(ChangeRule& r) {
    std::int64_t a = 0, b = 0, c = 0;
    if (*p_ == 'M') {
      ++p_;
      if (!Number(a, 1, 12) || *p_++ != '.' || !Number(b, 1, 5) || *p_++ != '.' || !Number(c, 0, 6)) return false;
      r.kind = 'M';
      r.month = static_cast<int>(a);
      r.week = static_cast<int>(b);
      r.weekday = static_cast<int>(c);
    } else if (*p_ == 'J') {
      ++p_;
      if (!Number(a, 1, 365)) return false;
      r.kind = 'J';
      r.day = static_cast<int>(a);
    } else {
      if (!Number(a, 0, 365)) return false;
      r.kind = 'D';
      r.day = static_cast<int>(a);
    }
    r.time = 2 * 3600;
    if (*p_ == '/') {
      ++p_;
      if (!Time(r.time)) return false;
    }
    return true;
  }
  bool Take(char c) {
    if (*p_ != c) return false;
    ++p_;
    return true;
  }
  bool Peek(char c) const { return *p_ == c; }
  bool AtEnd() const { return *p_ == '\0'; }

 private:
  bool Number(std::int64_t& out, std::int64_t lo, std::int64_t hi) {
    if (*p_ < '0' || *p_ > '9') return false;
    out = 0;
    while (*p_ >= '0' && *p_ <= '9') {
      out = out * 10 + (*p_++ - '0');
      if (out > hi) return false;
    }
    return out >= lo;
  }
  const char* p_;
};

bool ParsePosixZone(const char* tz, PosixZone& zone) {
  if (*tz == ':') return false;
  Parser p(tz);
  std::int64_t west = 0;
  if (!p.Name() || !p.Time(west)) return false;
  zone.stdOffset = -west;
  if (p.AtEnd()) return true;
  if (!p.Name()) return false;
  zone.hasDst = true;
  zone.dstOffset = zone.stdOffset + 3600;
  if (!p.AtEnd() && !p.Peek(',')) {
    if (!p.Time(west)) return false;
    zone.dstOffset = -west;
  }
  if (p.AtEnd()) {
    // No rule given: the rule glibc takes for such zones.
    zone.start = {'M', 3, 2, 0, 0, 2 * 3600};
    zone.end = {'M', 11, 1, 0, 0, 2 * 3600};
    return true;
  }
  return p.Take(',') && p.Rule(zone.start) && p.Take(',') && p.Rule(zone.end) && p.AtEnd();
}

// Local seconds since 1970 (as if the local clock were UTC) of a change in `year`.
std::int64_t ChangeTime(const ChangeRule& r, std::int64_t year) {
  std::int64_t day = 0;
  if (r.kind == 'J') {
    day = DaysFromCivil(year, 1, 1) + r.day - 1 + (IsLeap(year) && r.day >= 60 ? 1 : 0);
  } else if (r.kind == 'D') {
    day = DaysFromCivil(year, 1, 1) + r.day;
  } else if (r.kind == 'A') {
    const int last = DaysInMonth(year, r.month);
    day = DaysFromCivil(year, r.month, 1) + (r.day < last ? r.day : last) - 1;
  } else {
    std::int64_t first = DaysFromCivil(year, r.month, 1);
    int firstWeekday = static_cast<int>(((first % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    int mday = 1 + (r.weekday - firstWeekday + 7) % 7 + (r.week - 1) * 7;
    while (mday > DaysInMonth(year, r.month)) mday -= 7;
    day = first + mday - 1;
  }
  return day * kDay + r.time;
}

bool IsDst(const PosixZone& zone, std::int64_t utc) {
  if (!zone.hasDst) return false;
  std::int64_t y = 0;
  int m = 0, d = 0;
  std::int64_t localDays = (utc + zone.stdOffset) / kDay - ((utc + zone.stdOffset) % kDay < 0 ? 1 : 0);
  CivilFromDays(localDays, y, m, d);
  // The start is given in standard time, the end in summer time.
  std::int64_t start = ChangeTime(zone.start, y) - zone.stdOffset;
  std::int64_t end = ChangeTime(zone.end, y) - zone.dstOffset;
  if (start < end) return utc >= start && utc < end;
  return !(utc >= end && utc < start);
}

// The zone of TZ when it has the POSIX form; nothing otherwise.
const PosixZone* ZoneOfTz() {
  thread_local std::string cachedTz;
  thread_local bool cachedValid = false;
  thread_local bool cachedFilled = false;
  thread_local PosixZone cachedZone;
  const char* tz = std::getenv("TZ");
  if (!tz || !*tz) return nullptr;
  if (!cachedFilled || cachedTz != tz) {
    cachedFilled = true;
    cachedTz = tz;
    cachedZone = PosixZone{};
    cachedValid = ParsePosixZone(tz, cachedZone);
  }
  return cachedValid ? &cachedZone : nullptr;
}

// A change of summer time as Windows gives it: the day as "the n-th (5: the
// last) weekday of the month" or, for a rule of one year, a date; the time
// in the clock's time before the change, as in a POSIX rule. A change at
// 23:59:59.999 comes after the last whole second of the day.
bool RuleOfSystemTime(const SYSTEMTIME& s, ChangeRule& r) {
  if (s.wMonth < 1 || s.wMonth > 12 || s.wDay < 1 || s.wHour > 23 || s.wMinute > 59 || s.wSecond > 59) return false;
  r.month = s.wMonth;
  if (s.wYear != 0) {
    if (s.wDay > 31) return false;
    r.kind = 'A';
    r.day = s.wDay;
  } else {
    if (s.wDay > 5 || s.wDayOfWeek > 6) return false;
    r.kind = 'M';
    r.week = s.wDay;
    r.weekday = s.wDayOfWeek;
  }
  r.time = s.wHour * 3600 + s.wMinute * 60 + s.wSecond + (s.wMilliseconds > 0 ? 1 : 0);
  return true;
}

PosixZone ZoneOfWindowsRules(const TIME_ZONE_INFORMATION& tzi) {
  PosixZone zone;
  // Bias and the biases of the two seasons: minutes west of UTC.
  zone.stdOffset = -60 * (static_cast<std::int64_t>(tzi.Bias) + tzi.StandardBias);
  zone.dstOffset = -60 * (static_cast<std::int64_t>(tzi.Bias) + tzi.DaylightBias);
  zone.hasDst = tzi.DaylightDate.wMonth != 0 && tzi.StandardDate.wMonth != 0 &&
                RuleOfSystemTime(tzi.DaylightDate, zone.start) && RuleOfSystemTime(tzi.StandardDate, zone.end) &&
                zone.dstOffset != zone.stdOffset;
  return zone;
}

// The rules of the zone Windows is set to, for one year (kept once read:
// reading them may take a look into the registry).
PosixZone SystemZone(std::int64_t year) {
  // The years Windows' calendar functions take.
  const auto y = static_cast<USHORT>(year < 1601 ? 1601 : year > 30827 ? 30827 : year);
  thread_local std::unordered_map<USHORT, PosixZone> zones;
  auto found = zones.find(y);
  if (found != zones.end()) return found->second;
  if (zones.size() >= 64) zones.clear();  // many years: conversions of damaged files
  TIME_ZONE_INFORMATION tzi{};
  DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
  // Where the user has turned off the automatic change of summer time, the
  // zone keeps standard time all year, as GetTimeZoneInformation says.
  bool read = GetDynamicTimeZoneInformation(&dynamic) != TIME_ZONE_ID_INVALID &&
              !dynamic.DynamicDaylightTimeDisabled && GetTimeZoneInformationForYear(y, &dynamic, &tzi);
  if (!read && GetTimeZoneInformation(&tzi) == TIME_ZONE_ID_INVALID) tzi = TIME_ZONE_INFORMATION{};  // UTC
  return zones.emplace(y, ZoneOfWindowsRules(tzi)).first->second;
}

std::int64_t YearOf(std::int64_t seconds) {
  std::int64_t y = 0;
  int m = 0, d = 0;
  CivilFromDays(seconds / kDay - (seconds % kDay < 0 ? 1 : 0), y, m, d);
  return y;
}

std::tm FieldsOf(std::int64_t local, bool dst) {
  std::int64_t days = local / kDay - (local % kDay < 0 ? 1 : 0);
  std::int64_t secs = local - days * kDay;
  std::int64_t y = 0;
  int m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  std::tm tm{};
  tm.tm_year = static_cast<int>(y - 1900);
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = static_cast<int>(secs / 3600);
  tm.tm_min = static_cast<int>(secs / 60 % 60);
  tm.tm_sec = static_cast<int>(secs % 60);
  tm.tm_wday = static_cast<int>(((days % 7) + 7 + 4) % 7);
  tm.tm_yday = static_cast<int>(days - DaysFromCivil(y, 1, 1));
  tm.tm_isdst = dst ? 1 : 0;
  return tm;
}

}  // namespace

std::optional<CalendarTime> MakeLocalTime(const CalendarFields& f) {
  if (!FieldsInRange(f)) return std::nullopt;
  if (f.day > DaysInMonth(f.year, f.month)) return std::nullopt;
  PosixZone system;
  const PosixZone* zone = ZoneOfTz();
  if (zone == nullptr) zone = &(system = SystemZone(f.year));
  std::int64_t local = DaysFromCivil(f.year, f.month, f.day) * kDay + f.hour * 3600 + f.minute * 60 + f.second;
  // Standard time wins where a local time is ambiguous (the hour that the
  // end of summer time repeats) and where it does not exist (the hour its
  // start skips), as mktime decides on Linux.
  std::int64_t asStd = local - zone->stdOffset;
  if (!IsDst(*zone, asStd)) return asStd;
  std::int64_t asDst = local - zone->dstOffset;
  if (IsDst(*zone, asDst)) return asDst;
  return asStd;
}

std::optional<std::tm> ToLocalTime(CalendarTime time) {
  // Years the fields of std::tm can hold.
  constexpr std::int64_t kLimit = 60000000000000LL;
  if (time < -kLimit || time > kLimit) return std::nullopt;
  PosixZone system;
  const PosixZone* zone = ZoneOfTz();
  if (zone == nullptr) {
    // The rules of the local year, found from the year in UTC.
    system = SystemZone(YearOf(time));
    const std::int64_t year = YearOf(time + system.stdOffset);
    if (year != YearOf(time)) system = SystemZone(year);
    zone = &system;
  }
  bool dst = IsDst(*zone, time);
  return FieldsOf(time + (dst ? zone->dstOffset : zone->stdOffset), dst);
}

}  // namespace platform
