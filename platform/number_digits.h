#pragma once
// The digit arithmetic behind the number formatter (number_format.h): the
// common cases of the fixed and exponent forms, small enough to be written
// inline where a row is assembled. Each returns nothing when its case does
// not apply, and the formatter's general path takes the value.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace platform::digits {

// Powers of ten, exact in a double up to 10^22.
inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline constexpr std::uint64_t kPow10Int[] = {1u,         10u,         100u,         1000u,
                                              10000u,     100000u,     1000000u,     10000000u,
                                              100000000u, 1000000000u, 10000000000u};

// Number of decimal digits of v < 2^32 (1 for 0) without a branch on the
// value: the bit length picks an entry whose low half carries into the
// high half exactly when v reaches the next power of ten.
inline int CountDigits32(std::uint32_t v) {
  static constexpr std::uint64_t kTable[] = {
      4294967296,  8589934582,  8589934582,  8589934582,  12884901788, 12884901788, 12884901788, 17179868184,
      17179868184, 17179868184, 21474826480, 21474826480, 21474826480, 21474826480, 25769703776, 25769703776,
      25769703776, 30063771072, 30063771072, 30063771072, 34349738368, 34349738368, 34349738368, 34349738368,
      38554705664, 38554705664, 38554705664, 41949672960, 41949672960, 41949672960, 42949672960, 42949672960};
  return static_cast<int>((v + kTable[31 - std::countl_zero(v | 1)]) >> 32);
}

// The eight decimal digits of v < 10^8, zeros in front, as the text of a
// 64-bit word whose first character is its lowest byte (the byte that comes
// first in memory on the little-endian platforms served): halves, quarters
// and digits are split off in all lanes at once, by multiplications with
// reciprocals exact for each lane's range (10486 / 2^20 for / 100 below
// 10^4, 103 / 2^10 for / 10 below 100). No step depends on how many digits
// v has, so the text of one cell is made while the next is begun.
inline std::uint64_t EightDigitText(std::uint32_t v) {
  const std::uint64_t halves = (v / 10000) | (static_cast<std::uint64_t>(v % 10000) << 32);
  const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Fu;
  const std::uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Fu;
  return (tens | ((pairs - tens * 10) << 8)) + 0x3030303030303030u;
}

// Stores the last `count` (1..8) characters of an EightDigitText word at
// `at`, as eight bytes: what lies beyond the count is overwritten by what
// follows, or left beyond the end of the text.
inline void PutLastDigits(char* at, std::uint64_t text, int count) {
  const std::uint64_t last = text >> (8 * (8 - count));
  std::memcpy(at, &last, 8);
}

// The digits of v < 10^8 at `at` (eight bytes are stored).
inline char* PutShortUInt(char* at, std::uint32_t v) {
  const int n = CountDigits32(v);
  PutLastDigits(at, EightDigitText(v), n);
  return at + n;
}

// The digits of v < 10^8 with a point before the last `decimals` (1 to 7)
// of them and at least one digit before the point: every digit from one
// word, the whole part, the point, the decimals.
inline char* PutShortDecimal(char* at, std::uint32_t v, int decimals) {
  const int whole = std::max(CountDigits32(v) - decimals, 1);
  const std::uint64_t text = EightDigitText(v);
  PutLastDigits(at, text, whole + decimals);
  at[whole] = '.';
  PutLastDigits(at + whole + 1, text, decimals);
  return at + whole + 1 + decimals;
}

// The integer nearest to 0 <= x < 2^32 - 1, as printf rounds the exact
// value behind x, when x is one correctly rounded product or quotient of
// exact numbers. Every half-integer in range is a double and rounding is
// monotonic, so x lies on the same side of each half as the exact value, or
// on the half itself: only then (a tie, or the value next to one) is false
// returned, and the exact formatter settles it.
inline bool NearestInteger32(double x, std::uint32_t& nearest) {
  const auto whole = static_cast<std::uint32_t>(static_cast<std::int64_t>(x));
  const double fraction = x - static_cast<double>(static_cast<std::int64_t>(whole));  // exact
  nearest = whole + (fraction > 0.5 ? 1u : 0u);
  return fraction != 0.5;
}

// printf "%.<decimals>f" of a value with fewer than nine digits in all at 1
// to 7 decimals (the common case, in 32-bit arithmetic), written at `at`
// (kQuickTextMax characters at most); nothing otherwise.
inline char* PutFixedShort(char* at, double value, int decimals) {
  if (decimals < 1 || decimals > 7) return nullptr;
  const double x = std::fabs(value) * kPow10[decimals];
  if (!(x < 99999999.5)) return nullptr;  // NaN fails the test
  std::uint32_t r;
  if (!NearestInteger32(x, r)) return nullptr;
  // printf keeps the sign of -0.0001 at three decimals.
  if (std::signbit(value)) *at++ = '-';
  return PutShortDecimal(at, r, decimals);
}

// printf "%.<decimals>e" with an exponent of at least `exponentDigits` (1
// to 3) digits, for 1 <= |value| < 10^15 at 1 to 7 decimals, written at `at`
// (kQuickTextMax characters at most); nothing otherwise.
inline char* PutExponentShort(char* at, double value, int decimals, int exponentDigits) {
  const double a = std::fabs(value);
  if (decimals < 1 || decimals > 7 || exponentDigits < 1 || exponentDigits > 3 || !(a >= 1.0 && a < 1e15)) {
    return nullptr;
  }
  // floor(log10(2^b)) for a in [2^b, 2^(b+1)) (78913 / 2^18 is log10(2) to
  // six digits, exact enough for b < 50): the decimal exponent of a, or one
  // below it, which one comparison with an exact power settles.
  std::uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int binaryExponent = static_cast<int>(bits >> 52) - 1023;
  int e = (binaryExponent * 78913) >> 18;
  e += a >= kPow10[e + 1] ? 1 : 0;
  // 10^e <= a < 10^(e+1), so x lies in [10^decimals, 10^(decimals+1)]: the
  // rounding of the product or quotient is monotonic and the powers exact.
  const int k = decimals - e;
  const double x = k >= 0 ? a * kPow10[k] : a / kPow10[-k];
  std::uint32_t mantissa;
  if (!NearestInteger32(x, mantissa)) return nullptr;
  if (mantissa == kPow10Int[decimals + 1]) {
    mantissa /= 10;  // 9.99995 rounds up to 10.0000: one more in the exponent
    ++e;
  }
  if (std::signbit(value)) *at++ = '-';
  at = PutShortDecimal(at, mantissa, decimals);
  // "e+" and e (0 to 15) in `count` digits: the last of "0", tens, ones.
  const int count = std::max(e < 10 ? 1 : 2, exponentDigits);
  const std::uint32_t exponentText = 0x30u | ((0x30u + static_cast<std::uint32_t>(e / 10)) << 8) |
                                     ((0x30u + static_cast<std::uint32_t>(e % 10)) << 16);
  const std::uint32_t last = exponentText >> (8 * (3 - count));
  at[0] = 'e';
  at[1] = '+';
  std::memcpy(at + 2, &last, 4);
  return at + 2 + count;
}

}  // namespace platform::digits
