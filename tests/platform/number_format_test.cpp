#include "platform/number_format.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// printf's text with the exponent written in `exponentDigits` digits at
// least (widened with zeros or its zeros dropped), the reference for the
// fixed and exponent forms.
std::string Printf(const char* form, int decimals, double value, int exponentDigits = 3) {
  char text[512];
  std::snprintf(text, sizeof text, form, decimals, value);
  std::string s = text;
  const std::size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string digits = s.substr(e + 2);
  while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
  if (digits.size() < static_cast<std::size_t>(exponentDigits)) digits.insert(0, exponentDigits - digits.size(), '0');
  return s.substr(0, e + 2) + digits;
}

// The fixed and exponent forms round the exact binary value as printf does,
// also at and next to ties, where a product in doubles would round the wrong
// way: values on a grid of exact halves, their neighbours one unit in the last
// place away, and random values of every magnitude the instruments record.
TEST(NumberFormat, FixedAndExponentRoundAsPrintfDoes) {
  std::vector<double> values = {0.03125, 0.125,     2.5,        0.5,        1.5,      0.0005,   1e-5,
                                9999.99995, 9999.99996, 12345.65, 99999.5,  0.09995,  1e15,     1e16,
                                123456789012.34567, 5e-324, 1e-300, 1e300, -0.0, 0.0, 99999999.5, 9999999.95};
  for (std::int64_t k = 1; k < 4000; k += 37) {
    const double tie = (static_cast<double>(k) + 0.5) / 1024.0;  // exact in binary
    values.push_back(tie);
    values.push_back(std::nextafter(tie, 0.0));
    values.push_back(std::nextafter(tie, 1e9));
  }
  // Powers of ten, the values that round up to them, and their neighbours:
  // where the exponent changes.
  for (int e = -3; e <= 17; ++e) {
    const double p = std::pow(10.0, e);
    for (double v : {p, p * 0.999995, p * 0.9999995, p * 0.99999995}) {
      values.push_back(v);
      values.push_back(std::nextafter(v, 0.0));
      values.push_back(std::nextafter(v, 1e300));
    }
  }
  std::mt19937_64 random(17);
  std::uniform_real_distribution<double> exponent(-8.0, 16.0);
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  for (int i = 0; i < 20000; ++i) values.push_back(unit(random) * std::pow(10.0, std::floor(exponent(random))));
  std::string expected, built;
  {
    platform::RowText row(built);
    for (double v : values) {
      for (double value : {v, -v}) {
        for (int decimals : {0, 1, 2, 3, 4, 5, 7, 8, 9}) {
          const std::string fixed = Printf("%.*f", decimals, value);
          ASSERT_EQ(platform::Fixed(value, decimals), fixed) << value << " " << decimals;
          row.Fixed(value, decimals);
          expected += fixed;
          for (int digits : {1, 2, 3}) {
            const std::string exponentForm = Printf("%.*e", decimals, value, digits);
            std::string s;
            platform::AppendExponent(s, value, decimals, digits);
            ASSERT_EQ(s, exponentForm) << value << " " << decimals << " " << digits;
            row.Exponent(value, decimals, digits);
            expected += exponentForm;
          }
        }
      }
    }
  }
  // The forms written into a row are the same texts.
  EXPECT_TRUE(built == expected);
}

// Integers of every length, at the edges where the digit count changes, as
// printf's "%lld" and "%0<width>lld" write them.
TEST(NumberFormat, IntegersMatchPrintf) {
  std::vector<std::int64_t> values = {0, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max()};
  for (std::int64_t p = 1;; p *= 10) {
    for (std::int64_t v : {p - 1, p, p + 1, 2 * p + 3}) values.insert(values.end(), {v, -v});
    if (p > std::numeric_limits<std::int64_t>::max() / 10) break;
  }
  std::mt19937_64 random(5);
  for (int i = 0; i < 5000; ++i) values.push_back(static_cast<std::int64_t>(random() >> (random() % 64)));
  for (std::int64_t v : values) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%lld", static_cast<long long>(v));
    std::string s;
    platform::AppendInt(s, v);
    ASSERT_EQ(s, expected);
    if (v >= 0) {
      s.clear();
      platform::AppendUInt(s, static_cast<std::uint64_t>(v));
      ASSERT_EQ(s, expected);
    }
    for (int width : {0, 1, 2, 4, 8, 9, 12}) {
      char padded[48];
      std::snprintf(padded, sizeof padded, "%0*lld", width, static_cast<long long>(v));
      s.clear();
      platform::AppendZeroPadded(s, v, width);
      ASSERT_EQ(s, padded) << width;
    }
  }
}

// A row built in the stack buffer holds exactly what the Append forms give
// for the same values: numbers the double arithmetic settles, those it
// leaves to the exact formatter (ties, huge values, many decimals), texts
// of every short length and texts longer than the buffer, and rows that fill
// it many times over.
TEST(NumberFormat, RowTextWritesWhatTheAppendFormsWrite) {
  const double largest = std::numeric_limits<double>::max();
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {0.0,     -0.0,    12.5,    0.0005,  2.5 / 1024, 9999.99996, 1e15, 1.5e22,
                           1e-300, largest, -largest, inf,    -inf,       std::nan(""), 123456.789, 5e-324};
  const std::string longText(700, 'x');
  std::string expected, built;
  {
    platform::RowText row(built);
    for (int round = 0; round < 20; ++round) {
      for (double v : values) {
        for (int decimals : {0, 3, 4, 6, 9, 12}) {
          platform::AppendFixed(expected, v, decimals);
          row.Fixed(v, decimals);
          for (int digits : {1, 3}) {
            platform::AppendExponent(expected, v, decimals, digits);
            row.Exponent(v, decimals, digits);
          }
        }
        const auto i = static_cast<std::int64_t>(std::isfinite(v) && std::fabs(v) < 9e18 ? v : round - 10);
        platform::AppendInt(expected, i);
        row.Int(i);
        platform::AppendShortest(expected, v);
        row.Shortest(v);
        expected += ',';
        row.Char(',');
      }
      for (std::int64_t p : {std::int64_t{7}, std::int64_t{-7}, std::int64_t{123}, std::int64_t{2012},
                             std::int64_t{99999999}, std::int64_t{-12345678}, std::numeric_limits<std::int64_t>::min()}) {
        for (int width : {0, 2, 4, 25}) {
          platform::AppendZeroPadded(expected, p, width);
          row.ZeroPadded(p, width);
        }
        platform::AppendInt(expected, p);
        row.Int(p);
      }
      expected += round % 2 ? longText : "No Errors";
      row.Text(round % 2 ? longText : "No Errors");
      // Texts of every length up to 40, from several places of one text.
      const std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
      for (std::size_t n = 0; n <= 40; ++n) {
        expected += letters.substr(round % 6, n);
        row.Text(letters.substr(round % 6, n));
      }
    }
  }
  EXPECT_EQ(built, expected);
}

// The exponent with as few digits as it needs, the form of the ".N10" CSV.
TEST(NumberFormat, ExponentWithOneDigitDropsLeadingZeros) {
  const std::pair<double, const char*> cases[] = {
      {12345.6, "1.2346e+4"}, {1e10, "1.0000e+10"}, {1e100, "1.0000e+100"}, {9.99995e4, "1.0000e+5"},
      {std::numeric_limits<double>::max(), "1.7977e+308"}, {-2.5e-7, "-2.5000e-7"}};
  for (const auto& [value, text] : cases) {
    std::string s;
    platform::AppendExponent(s, value, 4, 1);
    EXPECT_EQ(s, text) << value;
  }
}

// The long form's number: the shortest digits that read back as the value,
// positional from 1e-4 up to below 1e16, else with an exponent.
TEST(NumberFormat, ShortestIsTheShortestRoundTripText) {
  const double inf = std::numeric_limits<double>::infinity();
  const RealCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5.0, "5.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-12.5, "-12.5"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00001, "1e-05"},
      {-0.000012345, "-1.2345e-05"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {1e100, "1e+100"},
      {2.5e-308, "2.5e-308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::nan(""), "nan"},
      {-std::nan(""), "nan"},
  };
  for (const auto& c : cases) {
    std::string text;
    platform::AppendShortest(text, c.value);
    EXPECT_EQ(text, c.text) << c.value;
  }
  // Random bit patterns: the text reads back as the value, and no text with
  // one digit fewer does (printf's "%.*e" with fewer digits would).
  std::mt19937_64 random(7);
  for (int k = 0; k < 20000; ++k) {
    const auto bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    std::string text;
    platform::AppendShortest(text, v);
    ASSERT_LE(text.size(), platform::kQuickTextMax);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    std::size_t digits = 0;
    const std::size_t mantissaEnd = std::min(text.find('e'), text.size());
    for (std::size_t i = 0; i < mantissaEnd; ++i) digits += std::isdigit(static_cast<unsigned char>(text[i])) ? 1 : 0;
    char shorter[64];
    std::snprintf(shorter, sizeof shorter, "%.*e", static_cast<int>(std::min<std::size_t>(digits, 17)) - 2, v);
    if (digits >= 2 && text.find('e') != std::string::npos) {
      EXPECT_NE(std::strtod(shorter, nullptr), v) << text << " " << shorter;
    }
  }
}

}  // namespace
