#include "platform/number_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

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

void AppendChars(std::string& out, double value, std::chars_format form, int precision) {
  char buf[400];  // %f of the largest double has 309 digits before the point
  auto res = std::to_chars(buf, buf + sizeof buf, value, form, precision);
  AppendWithWideExponent(out, buf, res.ptr);
}

}  // namespace

void AppendReal(std::string& out, double value) {
  if (AppendNonFinite(out, value)) return;
  AppendChars(out, value, std::chars_format::general, 6);
}

void AppendFixed(std::string& out, double value, int decimals) {
  if (AppendNonFinite(out, value)) return;
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  out.append(buf, res.ptr);
}

void AppendExponent(std::string& out, double value, int decimals) {
  if (AppendNonFinite(out, value)) return;
  AppendChars(out, value, std::chars_format::scientific, decimals);
}

void AppendInt(std::string& out, std::int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void AppendUInt(std::string& out, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void AppendZeroPadded(std::string& out, std::int64_t value, int width) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::size_t len = static_cast<std::size_t>(res.ptr - buf);
  if (value < 0) {
    // printf pads after the sign: "%03d" of -5 is "-05".
    out += '-';
    if (static_cast<int>(len) < width) out.append(static_cast<std::size_t>(width) - len, '0');
    out.append(buf + 1, res.ptr);
    return;
  }
  if (static_cast<int>(len) < width) out.append(static_cast<std::size_t>(width) - len, '0');
  out.append(buf, res.ptr);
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
