#include "platform/number_format.h"

#include <charconv>
#include <cmath>
#include <cstring>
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
  if (AppendNonFinite(out, value)) return;
  CharsText text;
  out += text.Of(value, std::chars_format::fixed, decimals);
}

void AppendExponent(std::string& out, double value, int decimals) {
  if (AppendNonFinite(out, value)) return;
  AppendChars(out, value, std::chars_format::scientific, decimals);
}

void AppendInt(std::string& out, std::int64_t value) {
  CharsText text;
  out += text.Of(value);
}

void AppendUInt(std::string& out, std::uint64_t value) {
  CharsText text;
  out += text.Of(value);
}

void AppendZeroPadded(std::string& out, std::int64_t value, int width) {
  CharsText text;
  const std::string_view t = text.Of(value);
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
