#include "platform/number_format.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <limits>

#include <gtest/gtest.h>

namespace {

struct RealCase {
  double value;
  const char* text;
};

TEST(NumberFormat, RealMatchesPercentGWithThreeDigitExponent) {
  const RealCase cases[] = {
      {1.83245e-5, "1.83245e-005"}, {1.8245e-5, "1.8245e-005"}, {6.73e-8, "6.73e-008"},
      {1e6, "1e+006"},              {296.15, "296.15"},         {3.0, "3"},
      {0.0, "0"},                   {-0.5, "-0.5"},             {123456.0, "123456"},
      {1234567.0, "1.23457e+006"},  {0.0001, "0.0001"},         {0.00001, "1e-005"},
      {1e100, "1e+100"},            {-2.5e-300, "-2.5e-300"},   {0.1 + 0.2, "0.3"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::Real(c.value), c.text) << c.value;
}

TEST(NumberFormat, NonFiniteValuesPrintTheSameInEveryForm) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(platform::Real(inf), "inf");
  EXPECT_EQ(platform::Real(-inf), "-inf");
  EXPECT_EQ(platform::Real(nan), "nan");
  EXPECT_EQ(platform::Real(-nan), "nan");
  EXPECT_EQ(platform::Fixed(inf, 6), "inf");
  EXPECT_EQ(platform::Fixed(-nan, 4), "nan");
  std::string s;
  platform::AppendExponent(s, -inf, 4);
  EXPECT_EQ(s, "-inf");
}

TEST(NumberFormat, FixedExponentIntegerForms) {
  EXPECT_EQ(platform::Fixed(12.5, 6), "12.500000");
  EXPECT_EQ(platform::Fixed(9999.99996, 4), "10000.0000");
  EXPECT_EQ(platform::Fixed(-0.0001, 3), "-0.000");
  EXPECT_EQ(platform::Fixed(0.05, 1), "0.1");
  std::string s;
  platform::AppendExponent(s, 12345.6, 4);
  EXPECT_EQ(s, "1.2346e+004");
  s.clear();
  platform::AppendExponent(s, 1e10, 4);
  EXPECT_EQ(s, "1.0000e+010");
  s.clear();
  platform::AppendZeroPadded(s, 5, 2);
  platform::AppendZeroPadded(s, -5, 3);
  platform::AppendZeroPadded(s, 123, 2);
  EXPECT_EQ(s, "05-05123");
  s.clear();
  platform::AppendUInt(s, 4294967295u);
  platform::AppendInt(s, -7);
  EXPECT_EQ(s, "4294967295-7");
}

// A text longer than the formatter's stack buffer (the largest doubles with
// many decimals) comes out whole and as printf gives it, never cut short.
TEST(NumberFormat, TextsLongerThanTheStackBufferComeOutWhole) {
  const double largest = std::numeric_limits<double>::max();
  for (int decimals : {0, 6, 90, 200}) {
    char expected[1024];
    std::snprintf(expected, sizeof expected, "%.*f", decimals, -largest);
    EXPECT_EQ(platform::Fixed(-largest, decimals), expected) << decimals;
  }
  char expected[1024];
  std::snprintf(expected, sizeof expected, "%.500e", largest);
  std::string s;
  platform::AppendExponent(s, largest, 500);
  EXPECT_EQ(s, expected);
}

}  // namespace
