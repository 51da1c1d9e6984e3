#include "platform/calendar.h"

#include <cstdlib>
#include <cstdio>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

class Zone {
 public:
  explicit Zone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    testsupport::SetTimeZone(tz);
  }
  ~Zone() {
    testsupport::SetTimeZone(had_ ? old_.c_str() : nullptr);
  }
 private:
  bool had_ = false;
  std::string old_;
};

TEST(Calendar, LocalFieldsRoundTripInTheZoneOfTz) {
  Zone zone("UTC0");
  auto t = platform::MakeLocalTime({2012, 3, 15, 14, 5, 9});
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, 1331820309);
  auto tm = platform::ToLocalTime(*t);
  ASSERT_TRUE(tm);
  EXPECT_EQ(platform::FormatTime("%x %X", *tm), "03/15/12 14:05:09");
  EXPECT_EQ(platform::FormatTime("%Y/%m/%d %H:%M:%S", *tm), "2012/03/15 14:05:09");
}

TEST(Calendar, DaylightSavingIsDecidedByTheZone) {
  Zone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  auto summer = platform::MakeLocalTime({2012, 7, 1, 12, 0, 0});
  auto winter = platform::MakeLocalTime({2012, 1, 1, 12, 0, 0});
  ASSERT_TRUE(summer && winter);
  EXPECT_EQ(*summer, 1341136800);  // 10:00 UTC
  EXPECT_EQ(*winter, 1325415600);  // 11:00 UTC
}

// Local times around the changes of summer time, in zones north and south
// of the equator and with the rule a zone without one gets: the same on
// every platform (a time in the skipped hour is taken as standard time). The
// repeated hour at the end of summer time is left out: which of its two
// moments the C library picks depends on the conversions made before.
TEST(Calendar, SummerTimeChangesAsTheZoneRulesSay) {
  const struct {
    const char* tz;
    platform::CalendarFields fields;
    platform::CalendarTime expected;
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2012, 3, 25, 1, 30, 0}, 1332635400},   // before the change
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2012, 3, 25, 2, 30, 0}, 1332639000},   // the skipped hour
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2012, 3, 25, 3, 30, 0}, 1332639000},   // after it
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2012, 10, 28, 1, 30, 0}, 1351380600},  // still summer time
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2012, 10, 28, 3, 30, 0}, 1351391400},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", {2012, 1, 15, 12, 0, 0}, 1326589200},  // southern summer
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", {2012, 7, 15, 12, 0, 0}, 1342317600},
      {"EST5EDT", {2012, 3, 10, 12, 0, 0}, 1331398800},
      {"EST5EDT", {2012, 3, 11, 12, 0, 0}, 1331481600},
      {"<+03>-3", {2012, 3, 10, 12, 0, 0}, 1331370000},
  };
  for (const auto& c : cases) {
    Zone zone(c.tz);
    const auto& f = c.fields;
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(f.month) + "-" + std::to_string(f.day) + " " +
                 std::to_string(f.hour) + ":" + std::to_string(f.minute));
    auto t = platform::MakeLocalTime(f);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, c.expected);
  }
  Zone zone("AEST-10AEDT,M10.1.0,M4.1.0/3");
  auto tm = platform::ToLocalTime(1326592800);  // 2012-01-15 02:00 UTC
  ASSERT_TRUE(tm);
  EXPECT_EQ(tm->tm_hour, 13);
  EXPECT_EQ(tm->tm_isdst, 1);
  EXPECT_EQ(tm->tm_yday, 14);
  EXPECT_EQ(platform::FormatTime("%Y/%m/%d %H:%M:%S", *tm), "2012/01/15 13:00:00");
}

std::string Text(const platform::CalendarFields& f) {
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                f.second);
  return out;
}

// Without TZ (the normal case on a Windows PC) the zone of the machine
// converts every date from 1900 on, before 1970 as after it: each time is
// found, lies within a day of the same fields read as UTC, comes after the
// one before and reads as its fields again.
TEST(Calendar, WithoutTzEveryDateFrom1900Converts) {
  const struct {
    platform::CalendarFields fields;
    platform::CalendarTime asUtc;
  } cases[] = {
      {{1900, 1, 1, 12, 0, 0}, -2208945600LL},   {{1912, 2, 29, 6, 0, 0}, -1825264800LL},
      {{1950, 6, 1, 0, 0, 0}, -618105600LL},     {{1969, 12, 31, 23, 59, 59}, -1},
      {{1970, 1, 1, 0, 0, 0}, 0},                {{2012, 3, 15, 14, 5, 9}, 1331820309LL},
      {{2038, 1, 19, 3, 14, 8}, 2147483648LL},   {{2100, 12, 31, 23, 59, 59}, 4133980799LL},
  };
  Zone zone(nullptr);
  platform::CalendarTime before = std::numeric_limits<platform::CalendarTime>::min();
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.fields));
    const auto t = platform::MakeLocalTime(c.fields);
    ASSERT_TRUE(t);
    EXPECT_LE(*t > c.asUtc ? *t - c.asUtc : c.asUtc - *t, 16 * 3600);
    EXPECT_GT(*t, before);
    before = *t;
    const auto tm = platform::ToLocalTime(*t);
    ASSERT_TRUE(tm);
    EXPECT_EQ(platform::FormatTime("%Y-%m-%d %H:%M:%S", *tm), Text(c.fields));
  }
}

// Where the test run names the zone the machine is set to, by the rules
// that zone has in the years given (CALENDAR_TEST_SYSTEM_ZONE, entries
// "FROM-TO=POSIX_TZ" or "YEAR=POSIX_TZ" separated by blanks), the machine's
// zone without TZ, and with a TZ the platform does not read as a rule (as
// the run gives it), converts as TZ set to those rules does: the times of
// fields all through each year, both seasons and the changes between them,
// and the fields of those times and of the half hours around them.
TEST(Calendar, WithoutTzTheSystemZoneGivesWhatItsRulesSay) {
  const char* zoneEntries = std::getenv("CALENDAR_TEST_SYSTEM_ZONE");
  if (zoneEntries == nullptr) GTEST_SKIP() << "CALENDAR_TEST_SYSTEM_ZONE names no zone of the machine";
  const char* given = std::getenv("TZ");
  std::vector<const char*> systemTz{nullptr};
  const std::string givenTz = given ? given : "";
  if (given != nullptr) systemTz.push_back(givenTz.c_str());
  std::istringstream entries(zoneEntries);
  std::string entry;
  int compared = 0;
  while (entries >> entry) {
    int from = 0, to = 0;
    const auto equals = entry.find('=');
    ASSERT_NE(equals, std::string::npos) << entry;
    const std::string rules = entry.substr(equals + 1);
    if (std::sscanf(entry.c_str(), "%d-%d=", &from, &to) != 2) to = from;
    ASSERT_TRUE(from >= 1900 && to >= from) << entry;
    std::vector<int> years{from, to};
    for (int year = from + 17; year < to; year += 17) years.push_back(year);
    for (int year : {1950, 1969, 1970, 2012, 2038}) {
      if (year > from && year < to) years.push_back(year);
    }
    for (int year : years) {
      for (int month = 1; month <= 12; ++month) {
        for (int day : {1, 8, 15, 22, 28}) {
          for (int hour : {0, 1, 2, 3, 12, 23}) {
            const platform::CalendarFields f{year, month, day, hour, 30, 15};
            SCOPED_TRACE(rules + " " + Text(f));
            std::optional<platform::CalendarTime> expected;
            std::string expectedFields[3];
            {
              Zone zone(rules.c_str());
              expected = platform::MakeLocalTime(f);
              ASSERT_TRUE(expected);
              for (int k = 0; k < 3; ++k) {
                const auto tm = platform::ToLocalTime(*expected + (k - 1) * 1800);
                ASSERT_TRUE(tm);
                expectedFields[k] = platform::FormatTime("%Y-%m-%d %H:%M:%S", *tm) + (tm->tm_isdst ? " summer" : "");
              }
            }
            for (const char* tz : systemTz) {
              Zone zone(tz);
              SCOPED_TRACE(tz ? tz : "TZ unset");
              const auto t = platform::MakeLocalTime(f);
              ASSERT_TRUE(t);
              EXPECT_EQ(*t, *expected);
              for (int k = 0; k < 3; ++k) {
                const auto tm = platform::ToLocalTime(*expected + (k - 1) * 1800);
                ASSERT_TRUE(tm);
                EXPECT_EQ(platform::FormatTime("%Y-%m-%d %H:%M:%S", *tm) + (tm->tm_isdst ? " summer" : ""),
                          expectedFields[k]);
              }
              ++compared;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(compared, 0);
}

TEST(Calendar, FieldsThatNameNoDateAreRefused) {
  Zone zone("UTC0");
  const platform::CalendarFields bad[] = {
      {1899, 1, 1, 0, 0, 0}, {2012, 0, 1, 0, 0, 0},  {2012, 13, 1, 0, 0, 0}, {2012, 1, 0, 0, 0, 0},
      {2012, 1, 32, 0, 0, 0}, {2012, 1, 1, 24, 0, 0}, {2012, 1, 1, 0, 60, 0}, {2012, 1, 1, 0, 0, 60},
      {2011, 2, 29, 0, 0, 0}, {2012, 4, 31, 0, 0, 0}, {2012, 1, 1, -1, 0, 0},
  };
  for (const auto& f : bad) EXPECT_FALSE(platform::MakeLocalTime(f)) << f.year << "-" << f.month << "-" << f.day;
  EXPECT_TRUE(platform::MakeLocalTime({2012, 2, 29, 0, 0, 0}));
}

// The hour-wise calendar gives what converting record by record gives, on
// both sides of the summer time changes and in the skipped hour (the
// repeated hour is left out, as above).
TEST(Calendar, HourWiseTimesEqualRecordByRecordConversion) {
  const struct {
    const char* tz;
    platform::CalendarFields from;  // three days of records from here
    platform::CalendarFields repeated;  // the hour that comes twice (day and hour)
  } zones[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2012, 3, 24, 0, 0, 0}, {2012, 10, 28, 2, 0, 0}},
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2012, 10, 27, 0, 0, 0}, {2012, 10, 28, 2, 0, 0}},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", {2012, 3, 31, 0, 0, 0}, {2012, 4, 1, 2, 0, 0}},
      {"UTC0", {2012, 2, 28, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& z : zones) {
    Zone zone(z.tz);
    platform::LocalHourCalendar calendar;
    int compared = 0;
    for (int step = 0; step < 3 * 24 * 60 * 60; step += 433) {  // every 7 min 13 s
      platform::CalendarFields f = z.from;
      f.day += step / 86400;
      f.hour = step % 86400 / 3600;
      f.minute = step % 3600 / 60;
      f.second = step % 60;
      const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};  // 2012
      if (f.day > monthDays[f.month - 1]) f.day -= monthDays[f.month - 1], ++f.month;
      if (f.day == z.repeated.day && f.month == z.repeated.month && f.hour == z.repeated.hour) continue;
      SCOPED_TRACE(std::string(z.tz) + " " + std::to_string(f.month) + "-" + std::to_string(f.day) + " " +
                   std::to_string(f.hour) + ":" + std::to_string(f.minute) + ":" + std::to_string(f.second));
      std::optional<std::tm> local;
      const auto time = calendar.Time(f, local);
      const auto expected = platform::MakeLocalTime(f);
      ASSERT_EQ(time.has_value(), expected.has_value());
      ASSERT_TRUE(time);
      EXPECT_EQ(*time, *expected);
      const auto fields = platform::ToLocalTime(*expected);
      ASSERT_TRUE(local && fields);
      EXPECT_EQ(platform::FormatTime("%Y-%m-%d %H:%M:%S %Z", *local), platform::FormatTime("%Y-%m-%d %H:%M:%S %Z", *fields));
      ++compared;
    }
    EXPECT_GT(compared, 500);
  }
  // Fields that name no date: nothing, as MakeLocalTime gives.
  Zone zone("UTC0");
  platform::LocalHourCalendar calendar;
  std::optional<std::tm> local;
  EXPECT_FALSE(calendar.Time({2011, 2, 29, 0, 0, 0}, local));
  EXPECT_FALSE(local);
  EXPECT_FALSE(calendar.Time({2012, 1, 1, 24, 0, 0}, local));
}

// Fields read as UTC, whatever the zone: the proleptic Gregorian calendar
// over the years 1 to 9999, nothing for a date or time that does not exist.
TEST(Calendar, FieldsAsUtcCountsTheGregorianCalendar) {
  Zone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    platform::CalendarFields fields;
    std::optional<platform::CalendarTime> expected;
  };
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0},
      {{1969, 12, 31, 23, 59, 59}, -1},
      {{2000, 2, 29, 12, 0, 0}, 951825600},  // a leap day of a year divisible by 400
      {{2012, 7, 1, 2, 3, 4}, 1341108184},   // summer time in the zone: not applied
      {{1900, 3, 1, 0, 0, 0}, -2203891200},  // after the day 1900 lacks
      {{1, 1, 1, 0, 0, 0}, -62135596800},
      {{9999, 12, 31, 23, 59, 59}, 253402300799},
      {{1900, 2, 29, 0, 0, 0}, std::nullopt},
      {{2011, 2, 29, 0, 0, 0}, std::nullopt},
      {{2011, 4, 31, 0, 0, 0}, std::nullopt},
      {{0, 1, 1, 0, 0, 0}, std::nullopt},
      {{10000, 1, 1, 0, 0, 0}, std::nullopt},
      {{2011, 13, 1, 0, 0, 0}, std::nullopt},
      {{2011, 1, 0, 0, 0, 0}, std::nullopt},
      {{2011, 1, 1, 24, 0, 0}, std::nullopt},
      {{2011, 1, 1, 0, 60, 0}, std::nullopt},
      {{2011, 1, 1, 0, 0, -1}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto& f = c.fields;
    SCOPED_TRACE(std::to_string(f.year) + "-" + std::to_string(f.month) + "-" + std::to_string(f.day) + " " +
                 std::to_string(f.hour) + ":" + std::to_string(f.minute) + ":" + std::to_string(f.second));
    EXPECT_EQ(platform::FieldsAsUtc(f), c.expected);
  }
}

TEST(Calendar, UtcFieldsInvertFieldsAsUtc) {
  struct Case {
    platform::CalendarTime time;
    platform::CalendarFields fields;
  };
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59}},
      {951825600, {2000, 2, 29, 12, 0, 0}},
      {-2203891200, {1900, 3, 1, 0, 0, 0}},
      {-62135596800, {1, 1, 1, 0, 0, 0}},
      {253402300799, {9999, 12, 31, 23, 59, 59}},
      {-9223372036, {1677, 9, 21, 0, 12, 44}},  // the ends of datetime64[ns]
      {9223372036, {2262, 4, 11, 23, 47, 16}},
  };
  const auto text = [](const platform::CalendarFields& f) {
    return std::to_string(f.year) + "-" + std::to_string(f.month) + "-" + std::to_string(f.day) + " " +
           std::to_string(f.hour) + ":" + std::to_string(f.minute) + ":" + std::to_string(f.second);
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(platform::UtcFields(c.time)), text(c.fields)) << c.time;
  }
  // Every day of the years 1 to 9999 at a second of its own, back and forth.
  for (platform::CalendarTime t = -62135596800 + 3671; t <= 253402300799; t += 86400 + 7) {
    const platform::CalendarFields f = platform::UtcFields(t);
    ASSERT_EQ(platform::FieldsAsUtc(f), t) << text(f);
  }
}

}  // namespace
