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

#include "platform/number_digits.h"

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

// The shortest text that reads back as the same double (the form of the
// long-form CSV, not of the instrument software), laid out as positional
// digits with at least one decimal from 1e-4 up to below 1e16 ("0.1", "5.0",
// "0.0001", "-0.0"), else in exponent form with at least two exponent digits
// ("1e-05", "1.5e+16", "2.5e-308"); "inf", "-inf", "nan". Written at `at`,
// which has room for kQuickTextMax characters; returns the end of the text.
char* PutShortest(char* at, double value);
void AppendShortest(std::string& out, double value);

class RowText;

// Writes the cells of a row into a RowText's buffer. The position is the
// cursor's own: a cursor that is a local object of the function assembling
// a row lives in registers, where a position kept in the row object would
// be stored and loaded again around every character written (the
// characters could alias it). The position goes back to the row when the
// cursor ends. The common number forms are written here, inline; the
// others out of line.
class RowCursor {
 public:
  explicit RowCursor(RowText& row);
  ~RowCursor();
  RowCursor(const RowCursor&) = delete;
  RowCursor& operator=(const RowCursor&) = delete;

  RowCursor& Char(char c) {
    Room(1);
    *p_++ = c;
    return *this;
  }
  RowCursor& Text(std::string_view text) {
    if (text.size() > Free()) {
      p_ = LongText(row_, p_, text);
    } else {
      PutText(p_, text);
      p_ += text.size();
    }
    return *this;
  }
  RowCursor& Int(std::int64_t value) {
    Room(kQuickTextMax);
    p_ = value >= 0 && value < 100000000 ? digits::PutShortUInt(p_, static_cast<std::uint32_t>(value))
                                         : PutInt(p_, value);
    return *this;
  }
  RowCursor& Fixed(double value, int decimals) {
    Room(kQuickTextMax);
    char* end = digits::PutFixedShort(p_, value, decimals);
    p_ = end ? end : AnyFixed(row_, p_, value, decimals);
    return *this;
  }
  RowCursor& Exponent(double value, int decimals, int exponentDigits = 3) {
    Room(kQuickTextMax);
    char* end = digits::PutExponentShort(p_, value, decimals, exponentDigits);
    p_ = end ? end : AnyExponent(row_, p_, value, decimals, exponentDigits);
    return *this;
  }
  RowCursor& Shortest(double value) {
    Room(kQuickTextMax);
    p_ = PutShortest(p_, value);
    return *this;
  }
  RowCursor& ZeroPadded(std::int64_t value, int width) {
    if (width == 2 && value >= 0 && value < 100) {  // the fields of dates and times
      Room(2);
      *p_++ = static_cast<char>('0' + value / 10);
      *p_++ = static_cast<char>('0' + value % 10);
      return *this;
    }
    p_ = AnyZeroPadded(row_, p_, value, width);
    return *this;
  }

 private:
  std::size_t Free() const { return static_cast<std::size_t>(end_ - p_); }
  void Room(std::size_t n) {
    if (Free() < n) p_ = Flush(row_, p_);
  }
  // Copies a text that fits the buffer. The texts of a row's cells are
  // short: those of 4 to 32 characters are copied by two fixed-size moves
  // that overlap as the length requires, without a call to the C runtime's
  // copy routine (which the Windows build reaches through an import).
  static void PutText(char* at, std::string_view text) {
    const char* from = text.data();
    const std::size_t n = text.size();
    if (n > 16 && n <= 32) {
      unsigned char head[16], tail[16];
      std::memcpy(head, from, 16);
      std::memcpy(tail, from + n - 16, 16);
      std::memcpy(at, head, 16);
      std::memcpy(at + n - 16, tail, 16);
    } else if (n >= 8 && n <= 16) {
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
  // The out-of-line steps: each takes the position the cursor has reached
  // and returns the position to go on from.
  static char* Flush(RowText& row, char* at);
  // A text that does not fit what is left of the buffer.
  static char* LongText(RowText& row, char* at, std::string_view text);
  static char* AnyFixed(RowText& row, char* at, double value, int decimals);
  static char* AnyExponent(RowText& row, char* at, double value, int decimals, int exponentDigits);
  static char* AnyZeroPadded(RowText& row, char* at, std::int64_t value, int width);

  RowText& row_;
  char* p_;
  char* const end_;
};

// One row of a CSV: its texts and numbers are written straight into a
// buffer on the stack and appended to `out` in one piece when the row is
// done (the object goes out of scope or Flush is called) or the buffer is
// full. The numbers come out as the Append forms above write them. A row
// written cell by cell through its own methods is fine; the rows of a
// large table are best written through a RowCursor.
class RowText {
 public:
  explicit RowText(std::string& out) : out_(out) {}
  ~RowText() { Flush(); }
  RowText(const RowText&) = delete;
  RowText& operator=(const RowText&) = delete;

  RowText& Char(char c) {
    RowCursor(*this).Char(c);
    return *this;
  }
  RowText& Text(std::string_view text) {
    RowCursor(*this).Text(text);
    return *this;
  }
  RowText& Int(std::int64_t value) {
    RowCursor(*this).Int(value);
    return *this;
  }
  RowText& Fixed(double value, int decimals) {
    RowCursor(*this).Fixed(value, decimals);
    return *this;
  }
  RowText& Exponent(double value, int decimals, int exponentDigits = 3) {
    RowCursor(*this).Exponent(value, decimals, exponentDigits);
    return *this;
  }
  RowText& ZeroPadded(std::int64_t value, int width) {
    RowCursor(*this).ZeroPadded(value, width);
    return *this;
  }
  RowText& Shortest(double value) {
    RowCursor(*this).Shortest(value);
    return *this;
  }
  // Appends what the buffer holds to `out`.
  void Flush();

 private:
  friend class RowCursor;

  std::string& out_;
  char buf_[512];
  char* p_ = buf_;
};

inline RowCursor::RowCursor(RowText& row) : row_(row), p_(row.p_), end_(row.buf_ + sizeof row.buf_) {}
inline RowCursor::~RowCursor() { row_.p_ = p_; }

}  // namespace platform
