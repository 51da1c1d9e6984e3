#include "platform/calendar.h"

#include <cstdlib>
#include <ctime>
#include <limits>

// Local time on Windows. A TZ in the POSIX form ("UTC0",
// "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT") is applied here by its own rules,
// so that every conversion gives the same daylight-saving result as on
// Linux (the C runtime would apply US rules to any zone with summer time).
// Without TZ, or with a TZ in another form, the C runtime converts in the
// system's zone.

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
  char kind = 'M';  // 'M' month.week.day, 'J' day 1..365 without Feb 29, 'D' day 0..365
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
  if (const PosixZone* zone = ZoneOfTz()) {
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
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_isdst = -1;
  __time64_t t = _mktime64(&tm);
  if (t == -1) return std::nullopt;
  return static_cast<CalendarTime>(t);
}

std::optional<std::tm> ToLocalTime(CalendarTime time) {
  if (const PosixZone* zone = ZoneOfTz()) {
    // Years the fields of std::tm can hold.
    constexpr std::int64_t kLimit = 60000000000000LL;
    if (time < -kLimit || time > kLimit) return std::nullopt;
    bool dst = IsDst(*zone, time);
    return FieldsOf(time + (dst ? zone->dstOffset : zone->stdOffset), dst);
  }
  __time64_t t = static_cast<__time64_t>(time);
  std::tm tm{};
  if (_localtime64_s(&tm, &t) != 0) return std::nullopt;
  return tm;
}

}  // namespace platform
