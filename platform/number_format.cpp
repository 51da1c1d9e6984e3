#include "platform/number_format.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

namespace platform {
namespace {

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

// Widens an exponent written by to_chars ("e+06", "e-5") to three digits.
void AppendWithWideExponent(std::string& out, const char* first, const char* last) {
  const char* e = static_cast<const char*>(std::memchr(first, 'e', static_cast<std::size_t>(last - first)));
  if (!e) {
    out.append(first, last);
    return;
  }
  out.append(first, e + 2);  // mantissa, "e" and the sign
  std::size_t digits = static_cast<std::size_t>(last - (e + 2));
  if (digits < 3) out.append(3 - digits, '0');
  out.append(e + 2, last);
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

// Powers of ten, exact in a double up to 10^22.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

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

// Writes the decimal digits of v backwards, ending at `end`: at least
// `digits` of them, zeros in front. Returns the first character.
char* DigitsBackwards(char* end, std::uint64_t v, int digits) {
  char* p = end;
  while (v >= 100) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * v, 2);
  } else {
    *--p = static_cast<char>('0' + v);
  }
  while (end - p < digits) *--p = '0';
  return p;
}

// The digits of r with a point before the last `decimals` of them (and at
// least one digit before the point), ending at `end`.
char* DecimalBackwards(char* end, std::uint64_t r, int decimals) {
  if (decimals == 0) return DigitsBackwards(end, r, 1);
  const auto unit = static_cast<std::uint64_t>(kPow10[decimals]);
  const std::uint64_t whole = r / unit;
  char* p = DigitsBackwards(end, r - whole * unit, decimals);
  *--p = '.';
  return DigitsBackwards(p, whole, 1);
}

// "%.<decimals>f" without the exact formatter, when a double product
// settles the rounding (almost always for the values of the instruments).
bool AppendFixedQuick(std::string& out, double value, int decimals) {
  if (decimals < 0 || decimals > 9) return false;
  const auto r = NearestInteger(std::fabs(value) * kPow10[decimals]);  // NaN fails the test inside
  if (!r) return false;
  char buf[32];
  char* const end = buf + sizeof buf;
  char* p = DecimalBackwards(end, *r, decimals);
  if (std::signbit(value)) *--p = '-';  // printf keeps the sign of -0.0001 at three decimals
  out.append(p, static_cast<std::size_t>(end - p));
  return true;
}

// "%.<decimals>e" with a three-digit exponent, the same way.
bool AppendExponentQuick(std::string& out, double value, int decimals) {
  const double a = std::fabs(value);
  if (decimals < 0 || decimals > 9 || !(a >= 1e-280 && a <= 1e280)) return false;
  // About floor(log10(2^b)) for a in [2^b, 2^(b+1)) (78913 / 2^18 is
  // log10(2) to six digits): the decimal exponent of a, or one off it either
  // way, which the scaling below corrects.
  int e = (std::ilogb(a) * 78913) >> 18;
  std::optional<std::uint64_t> r;
  for (int attempt = 0; attempt < 3 && !r; ++attempt) {
    const int k = decimals - e;  // x = a * 10^k has decimals + 1 digits before its point
    if (k < -22 || k > 22) return false;
    const double x = k >= 0 ? a * kPow10[k] : a / kPow10[-k];
    if (x < kPow10[decimals]) {
      --e;
    } else if (x >= kPow10[decimals + 1]) {
      ++e;
    } else {
      r = NearestInteger(x);
      if (!r) return false;
    }
  }
  if (!r) return false;
  std::uint64_t mantissa = *r;
  if (mantissa == static_cast<std::uint64_t>(kPow10[decimals + 1])) {
    mantissa /= 10;  // 9.99995 rounds up to 10.0000: one more in the exponent
    ++e;
  }
  char buf[40];
  char* const end = buf + sizeof buf;
  const int exponentDigits = 3;
  char* p = DigitsBackwards(end, static_cast<std::uint64_t>(e < 0 ? -e : e), exponentDigits);
  *--p = e < 0 ? '-' : '+';
  *--p = 'e';
  p = DecimalBackwards(p, mantissa, decimals);
  if (std::signbit(value)) *--p = '-';
  out.append(p, static_cast<std::size_t>(end - p));
  return true;
}

void AppendChars(std::string& out, double value, std::chars_format form, int precision) {
  CharsText text;
  const std::string_view t = text.Of(value, form, precision);
  AppendWithWideExponent(out, t.data(), t.data() + t.size());
}

}  // namespace

void AppendReal(std::string& out, double value) {
  if (AppendNonFinite(out, value)) return;
  AppendChars(out, value, std::chars_format::general, 6);
}

void AppendFixed(std::string& out, double value, int decimals) {
  if (AppendFixedQuick(out, value, decimals) || AppendNonFinite(out, value)) return;
  CharsText text;
  out += text.Of(value, std::chars_format::fixed, decimals);
}

void AppendExponent(std::string& out, double value, int decimals) {
  if (AppendExponentQuick(out, value, decimals) || AppendNonFinite(out, value)) return;
  AppendChars(out, value, std::chars_format::scientific, decimals);
}

void AppendInt(std::string& out, std::int64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void AppendUInt(std::string& out, std::uint64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void AppendZeroPadded(std::string& out, std::int64_t value, int width) {
  if (value >= 0 && value < 100 && width == 2) {  // the fields of dates and times
    const char two[2] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
    out.append(two, 2);
    return;
  }
  char buf[24];
  const std::string_view t(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf));
  const std::size_t len = t.size();
  if (value < 0) {
    // printf pads after the sign: "%03d" of -5 is "-05".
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

}  // namespace platform
