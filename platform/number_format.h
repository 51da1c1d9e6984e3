#pragma once
// The one number formatter of every CSV writer. Each form appends to a text
// buffer and matches the printf conversion it is named after, with two rules
// of the instrument software's output: an exponent has at least three digits
// (1.83245e-005), and infinities and not-a-number values print as "inf",
// "-inf" and "nan" in every form.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {

// printf "%g" with precision 6: "296.15", "3", "1e+006", "1.83245e-005".
void AppendReal(std::string& out, double value);
// printf "%.<decimals>f": "12.500000" for 6 decimals.
void AppendFixed(std::string& out, double value, int decimals);
// printf "%.<decimals>e" with an exponent of at least `exponentDigits`
// digits: "1.2346e+004" for three (printf's two-digit exponent is widened,
// a longer one kept), "1.2346e+4" for one.
void AppendExponent(std::string& out, double value, int decimals, int exponentDigits = 3);
// printf "%d" / "%u".
void AppendInt(std::string& out, std::int64_t value);
void AppendUInt(std::string& out, std::uint64_t value);
// printf "%0<width>d": "05", "-5" padded as printf pads it ("-5" for width 2).
void AppendZeroPadded(std::string& out, std::int64_t value, int width);

// Convenience forms returning the text.
std::string Real(double value);
std::string Fixed(double value, int decimals);

// The most characters the forms below write straight into a buffer: an
// integer, or a fixed or exponent form of up to nine decimals of a value
// the double arithmetic rounds exactly (any other is left to the exact
// formatter).
inline constexpr std::size_t kQuickTextMax = 32;

// printf "%d" written at `at`, which has room for kQuickTextMax characters;
// returns the end of the text.
char* PutInt(char* at, std::int64_t value);

// One row of a CSV: its texts and numbers are written straight into a
// buffer on the stack and appended to `out` in one piece when the row is
// done (the object goes out of scope or Flush is called) or the buffer is
// full. The numbers come out as the Append forms above write them.
class RowText {
 public:
  explicit RowText(std::string& out) : out_(out) {}
  ~RowText() { Flush(); }
  RowText(const RowText&) = delete;
  RowText& operator=(const RowText&) = delete;

  RowText& Char(char c) {
    Room(1);
    *p_++ = c;
    return *this;
  }
  RowText& Text(std::string_view text) {
    if (text.size() > Free()) {
      LongText(text);
    } else {
      PutText(p_, text);
      p_ += text.size();
    }
    return *this;
  }
  RowText& Int(std::int64_t value) {
    Room(kQuickTextMax);
    p_ = PutInt(p_, value);
    return *this;
  }
  RowText& Fixed(double value, int decimals);
  RowText& Exponent(double value, int decimals, int exponentDigits = 3);
  RowText& ZeroPadded(std::int64_t value, int width) {
    if (width == 2 && value >= 0 && value < 100) {  // the fields of dates and times
      Room(2);
      *p_++ = static_cast<char>('0' + value / 10);
      *p_++ = static_cast<char>('0' + value % 10);
      return *this;
    }
    return AnyZeroPadded(value, width);
  }
  // Appends what the buffer holds to `out`.
  void Flush();

 private:
  std::size_t Free() const { return static_cast<std::size_t>(buf_ + sizeof buf_ - p_); }
  void Room(std::size_t n) {
    if (Free() < n) Flush();
  }
  // Copies a text that fits the buffer. The texts of a row's cells are
  // short: those of 4 to 16 characters are copied by two fixed-size moves
  // that overlap as the length requires, without a call to the C runtime's
  // copy routine (which the Windows build reaches through an import).
  static void PutText(char* at, std::string_view text) {
    const char* from = text.data();
    const std::size_t n = text.size();
    if (n >= 8 && n <= 16) {
      std::uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(at, &head, 8);
      std::memcpy(at + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
      std::uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(at, &head, 4);
      std::memcpy(at + n - 4, &tail, 4);
    } else {
      std::memcpy(at, from, n);
    }
  }
  // A text that does not fit what is left of the buffer.
  void LongText(std::string_view text);
  RowText& AnyZeroPadded(std::int64_t value, int width);
  // A fixed form left to the exact formatter.
  [[gnu::noinline]] void ExactFixed(double value, int decimals);

  std::string& out_;
  char buf_[512];
  char* p_ = buf_;
};

}  // namespace platform
