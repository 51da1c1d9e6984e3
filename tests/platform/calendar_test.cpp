#include "platform/calendar.h"

#include <cstdlib>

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

}  // namespace
