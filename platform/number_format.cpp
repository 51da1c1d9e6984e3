#include "platform/number_format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

namespace platform {
namespace {

using digits::CountDigits32;
using digits::EightDigitText;
using digits::kPow10;
using digits::kPow10Int;
using digits::PutLastDigits;
using digits::PutShortDecimal;

bool AppendNonFinite(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return true;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

// Writes an exponent written by to_chars ("e+06", "e-5") with `exponentDigits`
// digits at least: widened with zeros, or its leading zeros dropped.
void AppendWithExponentDigits(std::string& out, const char* first, const char* last, int exponentDigits) {
  const char* e = static_cast<const char*>(std::memchr(first, 'e', static_cast<std::size_t>(last - first)));
  if (!e) {
    out.append(first, last);
    return;
  }
  out.append(first, e + 2);  // mantissa, "e" and the sign
  const char* digits = e + 2;
  while (last - digits > 1 && *digits == '0') ++digits;
  const auto count = static_cast<int>(last - digits);
  if (count < exponentDigits) out.append(static_cast<std::size_t>(exponentDigits - count), '0');
  out.append(digits, last);
}

// The text std::to_chars writes for its arguments. It is written into a
// buffer on the stack (%f of the largest double has 309 digits before the
// point, and the CSV forms ask for at most six decimals); a text that does
// not fit, which only a long precision can give, is written again into a
// larger buffer, so what is appended is always the whole, correct text.
class CharsText {
 public:
  template <class... Args>
  std::string_view Of(Args... args) {
    char* first = local_;
    std::size_t size = sizeof local_;
    for (;;) {
      const auto res = std::to_chars(first, first + size, args...);
      if (res.ec == std::errc()) return {first, static_cast<std::size_t>(res.ptr - first)};
      // The only error to_chars reports is a buffer too small.
      size *= 2;
      heap_.resize(size);
      first = heap_.data();
    }
  }

 private:
  char local_[400];
  std::string heap_;
};

// The integer nearest to x >= 0, as printf rounds the exact value behind x,
// when x < 10^15 is one correctly rounded product or quotient of exact
// numbers. Every half-integer below 2^52 is a double and rounding is
// monotonic, so x lies on the same side of each half as the exact value, or
// on the half itself: only then (a tie, or the value next to one) is
// nothing returned, and the exact formatter settles it.
std::optional<std::uint64_t> NearestInteger(double x) {
  if (!(x < 1e15)) return std::nullopt;
  const auto whole = static_cast<std::uint64_t>(x);
  const double fraction = x - static_cast<double>(whole);  // exact
  if (fraction == 0.5) return std::nullopt;
  return whole + (fraction > 0.5 ? 1u : 0u);
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Number of decimal digits of v (1 for 0).
int CountDigits(std::uint64_t v) {
  int n = 0;
  while (v > 0xFFFFFFFFu) {
    v /= 10000;
    n += 4;
  }
  return n + CountDigits32(static_cast<std::uint32_t>(v));
}

// Writes v as exactly `digits` decimal digits at `at`, zeros in front
// (v < 10^digits). The numbers of a row mostly fit 32 bits, whose
// arithmetic is the cheaper.
template <class T>
void PutDigitsOf(char* at, T v, int digits) {
  char* p = at + digits;
  while (digits >= 2) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
    digits -= 2;
  }
  if (digits) *--p = static_cast<char>('0' + v);
}

void PutDigits(char* at, std::uint64_t v, int digits) {
  if (v <= 0xFFFFFFFFu) {
    PutDigitsOf(at, static_cast<std::uint32_t>(v), digits);
  } else {
    PutDigitsOf(at, v, digits);
  }
}

// The digits of v at `at`, which has room for kQuickTextMax characters.
char* PutUIntDigits(char* at, std::uint64_t value) {
  if (value < 100000000u) return digits::PutShortUInt(at, static_cast<std::uint32_t>(value));
  const int n = CountDigits(value);
  PutDigits(at, value, n);
  return at + n;
}

// r / 10^decimals with a constant divisor the compiler turns into a
// multiplication.
template <class T>
T DividePow10Of(T r, int decimals) {
  switch (decimals) {
    case 1: return r / 10u;
    case 2: return r / 100u;
    case 3: return r / 1000u;
    case 4: return r / 10000u;
    case 5: return r / 100000u;
    case 6: return r / 1000000u;
    case 7: return r / 10000000u;
    case 8: return r / 100000000u;
    case 9: return r / 1000000000u;
    default: return r;
  }
}

std::uint64_t DividePow10(std::uint64_t r, int decimals) {
  if (r <= 0xFFFFFFFFu) return DividePow10Of(static_cast<std::uint32_t>(r), decimals);
  return DividePow10Of(r, decimals);
}

// PutDecimal for a value of more than eight digits or decimals (apart, so
// that the common case needs no registers saved).
[[gnu::noinline]] char* PutLongDecimal(char* at, std::uint64_t r, int decimals) {
  if (decimals == 0) return PutUIntDigits(at, r);
  const std::uint64_t whole = DividePow10(r, decimals);
  at = PutUIntDigits(at, whole);
  *at++ = '.';
  PutDigits(at, r - whole * kPow10Int[decimals], decimals);
  return at + decimals;
}

// The digits of r with a point before the last `decimals` of them (0..9),
// and at least one digit before the point, written at `at`.
inline char* PutDecimal(char* at, std::uint64_t r, int decimals) {
  if (r >= 100000000u || decimals < 1 || decimals > 7) return PutLongDecimal(at, r, decimals);
  return PutShortDecimal(at, static_cast<std::uint32_t>(r), decimals);
}

// "%.<decimals>f" without the exact formatter, when a double product
// settles the rounding (almost always for the values of the instruments):
// written at `at` (kQuickTextMax characters at most); nothing when the
// exact formatter must decide.
char* PutFixedQuick(char* at, double value, int decimals) {
  if (char* end = digits::PutFixedShort(at, value, decimals)) return end;
  if (decimals < 0 || decimals > 9) return nullptr;
  const double x = std::fabs(value) * kPow10[decimals];
  const auto r = NearestInteger(x);  // NaN fails the test inside
  if (!r) return nullptr;
  // printf keeps the sign of -0.0001 at three decimals.
  if (std::signbit(value)) *at++ = '-';
  return PutDecimal(at, *r, decimals);
}

// "%.<decimals>e" with an exponent of `exponentDigits` digits at least (1 to
// 3), the same way.
char* PutExponentQuick(char* at, double value, int decimals, int exponentDigits) {
  if (char* end = digits::PutExponentShort(at, value, decimals, exponentDigits)) return end;
  const double a = std::fabs(value);
  if (decimals < 0 || decimals > 9 || exponentDigits < 1 || exponentDigits > 3 || !(a >= 1e-280 && a <= 1e280)) {
    return nullptr;
  }
  // About floor(log10(2^b)) for a in [2^b, 2^(b+1)) (78913 / 2^18 is
  // log10(2) to six digits): the decimal exponent of a, or one off it either
  // way, which the scaling below corrects.
  std::uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int binaryExponent = static_cast<int>(bits >> 52) - 1023;  // a is a normal number here
  int e = (binaryExponent * 78913) >> 18;
  std::optional<std::uint64_t> r;
  for (int attempt = 0; attempt < 3 && !r; ++attempt) {
    const int k = decimals - e;  // x = a * 10^k has decimals + 1 digits before its point
    if (k < -22 || k > 22) return nullptr;
    const double x = k >= 0 ? a * kPow10[k] : a / kPow10[-k];
    if (x < kPow10[decimals]) {
      --e;
    } else if (x >= kPow10[decimals + 1]) {
      ++e;
    } else {
      r = NearestInteger(x);
      if (!r) return nullptr;
    }
  }
  if (!r) return nullptr;
  std::uint64_t mantissa = *r;
  if (mantissa == kPow10Int[decimals + 1]) {
    mantissa /= 10;  // 9.99995 rounds up to 10.0000: one more in the exponent
    ++e;
  }
  if (std::signbit(value)) *at++ = '-';
  at = PutDecimal(at, mantissa, decimals);
  *at++ = 'e';
  *at++ = e < 0 ? '-' : '+';
  const auto magnitude = static_cast<std::uint64_t>(e < 0 ? -e : e);
  const int digits = std::max(CountDigits(magnitude), exponentDigits);
  PutDigits(at, magnitude, digits);
  return at + digits;
}

// printf "%0<width>d" of a value that fits 32 bits, at `at`; nothing when
// the text could be longer than kQuickTextMax.
char* PutZeroPadded(char* at, std::int64_t value, int width) {
  if (width > 20 || value < -0xFFFFFFFFLL || value > 0xFFFFFFFFLL) return nullptr;
  if (value < 0) {
    // printf pads after the sign: "%03d" of -5 is "-05".
    *at++ = '-';
    --width;
  }
  const auto magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
  const int digits = std::max(CountDigits(magnitude), width);
  if (magnitude < 100000000u && digits <= 8) {
    // The word's leading zeros are the padding.
    PutLastDigits(at, EightDigitText(static_cast<std::uint32_t>(magnitude)), digits);
  } else {
    PutDigits(at, magnitude, digits);
  }
  return at + digits;
}

void AppendChars(std::string& out, double value, std::chars_format form, int precision, int exponentDigits) {
  CharsText text;
  const std::string_view t = text.Of(value, form, precision);
  AppendWithExponentDigits(out, t.data(), t.data() + t.size(), exponentDigits);
}

}  // namespace

void AppendReal(std::string& out, double value) {
  if (AppendNonFinite(out, value)) return;
  AppendChars(out, value, std::chars_format::general, 6, 3);
}

void AppendFixed(std::string& out, double value, int decimals) {
  char quick[kQuickTextMax];
  if (const char* end = PutFixedQuick(quick, value, decimals)) {
    out.append(quick, static_cast<std::size_t>(end - quick));
    return;
  }
  if (AppendNonFinite(out, value)) return;
  CharsText text;
  out += text.Of(value, std::chars_format::fixed, decimals);
}

void AppendExponent(std::string& out, double value, int decimals, int exponentDigits) {
  char quick[kQuickTextMax];
  if (const char* end = PutExponentQuick(quick, value, decimals, exponentDigits)) {
    out.append(quick, static_cast<std::size_t>(end - quick));
    return;
  }
  if (AppendNonFinite(out, value)) return;
  AppendChars(out, value, std::chars_format::scientific, decimals, exponentDigits);
}

void AppendInt(std::string& out, std::int64_t value) {
  char buf[kQuickTextMax];
  out.append(buf, static_cast<std::size_t>(PutInt(buf, value) - buf));
}

void AppendUInt(std::string& out, std::uint64_t value) {
  char buf[kQuickTextMax];
  out.append(buf, static_cast<std::size_t>(PutUIntDigits(buf, value) - buf));
}

void AppendZeroPadded(std::string& out, std::int64_t value, int width) {
  char quick[kQuickTextMax];
  if (const char* end = PutZeroPadded(quick, value, width)) {
    out.append(quick, static_cast<std::size_t>(end - quick));
    return;
  }
  char buf[24];
  const std::string_view t(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf));
  const std::size_t len = t.size();
  if (value < 0) {
    out += '-';
    if (static_cast<int>(len) < width) out.append(static_cast<std::size_t>(width) - len, '0');
    out += t.substr(1);
    return;
  }
  if (static_cast<int>(len) < width) out.append(static_cast<std::size_t>(width) - len, '0');
  out += t;
}

std::string Real(double value) {
  std::string s;
  AppendReal(s, value);
  return s;
}

std::string Fixed(double value, int decimals) {
  std::string s;
  AppendFixed(s, value, decimals);
  return s;
}

char* PutInt(char* at, std::int64_t value) {
  if (value < 0) {
    *at++ = '-';
    return PutUIntDigits(at, 0 - static_cast<std::uint64_t>(value));
  }
  return PutUIntDigits(at, static_cast<std::uint64_t>(value));
}

void RowText::Flush() {
  out_.append(buf_, static_cast<std::size_t>(p_ - buf_));
  p_ = buf_;
}

char* RowCursor::Flush(RowText& row, char* at) {
  row.p_ = at;
  row.Flush();
  return row.p_;
}

char* RowCursor::LongText(RowText& row, char* at, std::string_view text) {
  at = Flush(row, at);
  if (text.size() > sizeof row.buf_) {
    row.out_ += text;
  } else {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
  return at;
}

char* RowCursor::AnyFixed(RowText& row, char* at, double value, int decimals) {
  if (char* end = PutFixedQuick(at, value, decimals)) return end;
  at = Flush(row, at);
  AppendFixed(row.out_, value, decimals);
  return at;
}

char* RowCursor::AnyExponent(RowText& row, char* at, double value, int decimals, int exponentDigits) {
  if (char* end = PutExponentQuick(at, value, decimals, exponentDigits)) return end;
  at = Flush(row, at);
  AppendExponent(row.out_, value, decimals, exponentDigits);
  return at;
}

char* RowCursor::AnyZeroPadded(RowText& row, char* at, std::int64_t value, int width) {
  if (static_cast<std::size_t>(row.buf_ + sizeof row.buf_ - at) < kQuickTextMax) at = Flush(row, at);
  if (char* end = PutZeroPadded(at, value, width)) return end;
  at = Flush(row, at);
  AppendZeroPadded(row.out_, value, width);
  return at;
}

char* PutShortest(char* at, double value) {
  if (std::isnan(value)) {
    std::memcpy(at, "nan", 3);
    return at + 3;
  }
  if (std::isinf(value)) {
    const std::string_view t = value < 0 ? "-inf" : "inf";
    std::memcpy(at, t.data(), t.size());
    return at + t.size();
  }
  // The shortest digits, as "-d.ddde-xx" (at most 17 digits and a
  // three-digit exponent: well inside the buffer).
  char sci[kQuickTextMax];
  const char* end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') *at++ = *p++;
  char digits[20];
  int count = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  const bool negative = p + 1 < end && p[1] == '-';
  for (const char* e = p + 2; e < end; ++e) exponent = exponent * 10 + (*e - '0');
  if (negative) exponent = -exponent;
  if (exponent < -4 || exponent >= 16) {
    *at++ = digits[0];
    if (count > 1) {
      *at++ = '.';
      std::memcpy(at, digits + 1, static_cast<std::size_t>(count - 1));
      at += count - 1;
    }
    *at++ = 'e';
    *at++ = negative ? '-' : '+';
    const int magnitude = negative ? -exponent : exponent;
    if (magnitude >= 100) *at++ = static_cast<char>('0' + magnitude / 100);
    *at++ = static_cast<char>('0' + magnitude / 10 % 10);
    *at++ = static_cast<char>('0' + magnitude % 10);
    return at;
  }
  const int point = exponent + 1;  // digits before the point
  if (point <= 0) {
    *at++ = '0';
    *at++ = '.';
    for (int k = 0; k < -point; ++k) *at++ = '0';
    std::memcpy(at, digits, static_cast<std::size_t>(count));
    return at + count;
  }
  if (point >= count) {
    std::memcpy(at, digits, static_cast<std::size_t>(count));
    at += count;
    for (int k = count; k < point; ++k) *at++ = '0';
    *at++ = '.';
    *at++ = '0';
    return at;
  }
  std::memcpy(at, digits, static_cast<std::size_t>(point));
  at += point;
  *at++ = '.';
  std::memcpy(at, digits + point, static_cast<std::size_t>(count - point));
  return at + (count - point);
}

void AppendShortest(std::string& out, double value) {
  char buf[kQuickTextMax];
  out.append(buf, static_cast<std::size_t>(PutShortest(buf, value) - buf));
}

}  // namespace platform
