/*
 * Reads Matrix Market text into full or sparse matrices and writes matrices back as such text. A
 * Parser takes its lines from a LineReader, over memory or over a file read in pieces, and works
 * strictly forward: banner, size line, then entries, with the format, field and symmetry from the
 * banner steering each later step. The size a file declares is checked against the bytes that are
 * left before memory is taken for it. The first failure leaves a message in the Parser, and Run
 * hands it out in place of a matrix. The writers append to a string that the caller owns, with
 * enough digits to read the same doubles back.
 */
#include "numera/matrix_market.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/binary_file.h"

namespace numera {
namespace {

enum class Format { Coordinate, Array };
enum class Field { Real, Complex };
// Tells what belongs opposite a listed entry. For 3+2i below the diagonal, Symmetric stores 3+2i
// above it, SkewSymmetric -3-2i and Hermitian 3-2i; with General nothing is mirrored.
enum class Symmetry { General, Symmetric, SkewSymmetric, Hermitian };

// Concatenates message parts (a long token is cut short).
std::string Text(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view part : parts) {
    for (char c : part.substr(0, 80)) {
      unsigned char u = static_cast<unsigned char>(c);
      // Tokens come straight from the input, so control and non-ASCII bytes turn into '?' and a
      // message stays one line of plain ASCII.
      s += (u < 0x20 || u >= 0x7f) ? '?' : c;
    }
  }
  return s;
}

// '\r' counts as a blank because lines are cut at '\n': the '\r' of a CR LF ending stays on the
// line and must not become part of its last token.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Folds A-Z only, so the result does not depend on the locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool MultiplyFits(std::uint64_t a, std::uint64_t b, std::uint64_t* product) {
  // Divides before multiplying, since an unsigned product would wrap silently. On false, *product
  // is left untouched.
  if (a != 0 && b > UINT64_MAX / a) return false;
  *product = a * b;
  return true;
}

// Splits a line at blanks. Returns the number of tokens, counting at most
// max + 1 of them (so that "too many" can be told from "exactly max").
std::size_t SplitTokens(std::string_view line, std::string_view* tokens, std::size_t max) {
  std::size_t count = 0;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i == n) break;
    std::size_t start = i;
    while (i < n && !IsBlank(line[i])) ++i;
    // A token beyond max is counted but not stored, so the array needs just max slots. With max 3,
    // "1 2 3 4 5" fills three slots and returns 4.
    if (count < max) tokens[count] = line.substr(start, i - start);
    ++count;
    if (count > max) break;
  }
  return count;
}

// A line that holds nothing: blanks only, or a comment.
bool IsEmptyOrComment(std::string_view line) {
  // The first character that is not a blank decides. A '%' after data starts no comment: "1 2 3 %
  // x" is split into five tokens and fails the token count of an entry.
  for (char c : line) {
    if (IsBlank(c)) continue;
    return c == '%';
  }
  return true;
}

// The whole token must be digits. A sign, an empty token, trailing characters as in "12x" and a
// number beyond 64 bits all give false.
bool ParseCount(std::string_view t, std::uint64_t* value) {
  const char* b = t.data();
  const char* e = b + t.size();
  auto r = std::from_chars(b, e, *value);
  return r.ec == std::errc() && r.ptr == e;
}

bool ParseValue(std::string_view t, double* value) {
  const char* b = t.data();
  const char* e = b + t.size();
  // from_chars takes no leading "+"; the files may have one.
  if (b != e && *b == '+') {
    // Once the '+' is dropped a second sign has to be refused here, or "+-5" would be read as -5.
    ++b;
    if (b == e || *b == '+' || *b == '-') return false;
  }
  auto r = std::from_chars(b, e, *value);
  if (r.ec == std::errc::result_out_of_range && r.ptr == e) {
    // Beyond the double range (or below its smallest step): take the
    // rounded value, an infinity or a tiny number, as a C reader would.
    std::string copy(b, e);
    // from_chars leaves *value unchanged when the number is out of range, so strtod supplies it:
    // "1e400" becomes infinity. It needs a terminated string, hence the copy of the token.
    char* end = nullptr;
    *value = std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size();
  }
  return r.ec == std::errc() && r.ptr == e;
}

// Lines of a text held in memory, or of a file read in pieces of a fixed
// size (a line longer than a piece grows the buffer, up to the file's size).
// A line handed out stays valid until the next call.
class LineReader {
 public:
  // Lines are views straight into the caller's text, which must outlive the reader. With file_
  // left null, Refill gives false at once.
  explicit LineReader(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()), total_(text.size()) {}

  // Starts with an empty unread part, so the first Next finds no newline and reads the first piece
  // through Refill.
  LineReader(platform::BinaryFile* file, std::uint64_t length) : file_(file), total_(length) {
    buffer_.resize(kPiece);
    p_ = end_ = buffer_.data();
  }

  bool Next(std::string_view* line) {
    for (;;) {
      const std::size_t have = static_cast<std::size_t>(end_ - p_);
      const char* nl = have != 0 ? static_cast<const char*>(std::memchr(p_, '\n', have)) : nullptr;
      // Without a newline the line may go on in the next piece. Refill moves the buffer and resets
      // p_ and end_, so the search starts again from the top; at the end of the input it falls
      // through with the last, unterminated line.
      if (nl == nullptr && Refill()) continue;
      // "a\nb" gives two lines and so does "a\nb\n": nothing is handed out after a final newline.
      if (p_ == end_) return false;
      const char* stop = nl != nullptr ? nl : end_;
      *line = std::string_view(p_, static_cast<std::size_t>(stop - p_));
      const const_pointer next = nl != nullptr ? nl + 1 : end_;
      // The newline is counted too, so Remaining is exact even while later bytes already wait in
      // the buffer.
      consumed_ += static_cast<std::uint64_t>(next - p_);
      p_ = next;
      ++number_;
      return true;
    }
  }
  // Next line with content (not blank, not a comment).
  bool NextContent(std::string_view* line) {
    while (Next(line)) {
      if (!IsEmptyOrComment(*line)) return true;
    }
    return false;
  }
  // Blank and comment lines count as well, so the number in a message is the line's place in the
  // file, starting at 1.
  std::size_t LineNumber() const { return number_; }
  // Bytes after the line last handed out.
  std::uint64_t Remaining() const { return total_ - consumed_; }
  // Whether the file gave fewer bytes than its length promised.
  bool ReadFailed() const { return readFailed_; }
  // The system's error of the failed read (0: the file ended early).
  int ReadErrorNumber() const { return file_ != nullptr ? file_->ReadErrorNumber() : 0; }

 private:
  using const_pointer = const char*;
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  // Reads the next piece behind the unread rest; false at the end.
  bool Refill() {
    if (file_ == nullptr || readFailed_ || fileRead_ == total_) return false;
    // Positions are taken as offsets first, because the resize below may move the buffer and leave
    // p_ and end_ dangling; both are set again at the end.
    const std::size_t start = static_cast<std::size_t>(p_ - buffer_.data());
    const std::size_t keep = static_cast<std::size_t>(end_ - p_);
    std::memmove(buffer_.data(), buffer_.data() + start, keep);
    // Keeps room for a full piece behind the rest. With 300000 bytes kept in a buffer of 1048576,
    // it grows to 1348576.
    if (buffer_.size() - keep < kPiece) buffer_.resize(keep + kPiece);
    const std::uint64_t left = total_ - fileRead_;
    const std::size_t want = left < kPiece ? static_cast<std::size_t>(left) : kPiece;
    const std::size_t got = file_->Read(buffer_.data() + keep, want);
    fileRead_ += got;
    if (got != want) {
      readFailed_ = true;
      // Lowering the total to what really arrived keeps Remaining true and stops further reads.
      // The bytes that did arrive are still handed out as lines; Run discards the result
      // afterwards.
      total_ = fileRead_;
    }
    p_ = buffer_.data();
    end_ = buffer_.data() + keep + got;
    return got != 0;
  }

  // Null for text in memory; otherwise the file must outlive the reader.
  platform::BinaryFile* file_ = nullptr;
  std::vector<char> buffer_;
  // p_ to end_ is the part not handed out yet. For a file it lies inside buffer_ and equals
  // fileRead_ - consumed_ bytes.
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  std::uint64_t total_ = 0;     // bytes of the whole text
  std::uint64_t consumed_ = 0;  // bytes handed out as lines
  std::uint64_t fileRead_ = 0;
  bool readFailed_ = false;
  std::size_t number_ = 0;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : lines_(text) {}
  Parser(platform::BinaryFile* file, std::uint64_t length) : lines_(file, length) {}

  ArrayPtr Run(std::string* error) {
    ArrayPtr result;
    if (ReadBanner() && ReadSize()) {
      result = format_ == Format::Coordinate ? ReadCoordinate() : ReadArray();
    }
    // Checked after parsing, and stronger than its outcome: a short read makes the text look as if
    // it ended early, so the parser's own message would blame the contents. It also drops a matrix
    // that seemed complete.
    if (lines_.ReadFailed()) {
      result.reset();
      message_ = "cannot read the whole file";
      if (lines_.ReadErrorNumber() != 0) message_ += std::string(": ") + std::strerror(lines_.ReadErrorNumber());
    }
    if (!result && error != nullptr) *error = message_;
    return result;
  }

 private:
  // For failures that belong to no single line. Returning the null pointer lets callers report and
  // leave in one statement.
  ArrayPtr Fail(const std::string& text) {
    message_ = text;
    return nullptr;
  }
  bool FailAtLine(const std::string& text) {
    message_ = "line " + std::to_string(lines_.LineNumber()) + ": " + text;
    return false;
  }

  bool ReadBanner() {
    std::string_view line;
    // Uses Next, not NextContent: the banner itself begins with '%' and would be skipped as a
    // comment. It therefore has to be the very first line.
    if (!lines_.Next(&line)) {
      message_ = "the file is empty";
      return false;
    }
    std::string_view t[6];
    std::size_t count = SplitTokens(line, t, 5);
    if (count == 0 || !EqualsNoCase(t[0], "%%MatrixMarket")) {
      return FailAtLine("the file does not start with a %%MatrixMarket banner");
    }
    if (count != 5) return FailAtLine("the banner needs: %%MatrixMarket matrix FORMAT FIELD SYMMETRY");
    if (!EqualsNoCase(t[1], "matrix")) return FailAtLine("only the object \"matrix\" is supported");
    if (EqualsNoCase(t[2], "coordinate")) {
      format_ = Format::Coordinate;
    } else if (EqualsNoCase(t[2], "array")) {
      format_ = Format::Array;
    } else {
      return FailAtLine(Text({"unknown format \"", t[2], "\" (coordinate or array)"}));
    }
    // "integer" values go through ParseValue like the others, so a fraction in such a file is
    // accepted.
    if (EqualsNoCase(t[3], "real") || EqualsNoCase(t[3], "double") || EqualsNoCase(t[3], "integer")) {
      field_ = Field::Real;
    } else if (EqualsNoCase(t[3], "complex")) {
      field_ = Field::Complex;
    } else if (EqualsNoCase(t[3], "pattern")) {
      return FailAtLine("field \"pattern\" is not supported: the entries need values");
    } else {
      return FailAtLine(Text({"unknown field \"", t[3], "\" (real, integer or complex)"}));
    }
    if (EqualsNoCase(t[4], "general")) {
      symmetry_ = Symmetry::General;
    } else if (EqualsNoCase(t[4], "symmetric")) {
      symmetry_ = Symmetry::Symmetric;
    } else if (EqualsNoCase(t[4], "skew-symmetric")) {
      symmetry_ = Symmetry::SkewSymmetric;
    } else if (EqualsNoCase(t[4], "hermitian")) {
      symmetry_ = Symmetry::Hermitian;
    } else {
      return FailAtLine(Text({"unknown symmetry \"", t[4], "\" (general, symmetric, skew-symmetric or hermitian)"}));
    }
    if (symmetry_ == Symmetry::Hermitian && field_ != Field::Complex) {
      return FailAtLine("symmetry \"hermitian\" needs the field \"complex\"");
    }
    return true;
  }

  bool ReadSize() {
    std::string_view line;
    if (!lines_.NextContent(&line)) return FailAtLine("the file ends before the size line");
    const std::size_t want = format_ == Format::Coordinate ? 3 : 2;
    std::string_view t[4];
    std::size_t count = SplitTokens(line, t, want);
    if (count != want) {
      return FailAtLine(format_ == Format::Coordinate ? "the size line needs: ROWS COLUMNS ENTRIES"
                                                      : "the size line needs: ROWS COLUMNS");
    }
    // An array file has no third number, so entries_ becomes 0 for it.
    std::uint64_t v[3] = {0, 0, 0};
    for (std::size_t i = 0; i < want; ++i) {
      if (!ParseCount(t[i], &v[i])) {
        return FailAtLine(Text({"\"", t[i], "\" in the size line is not a whole number"}));
      }
    }
    rows_ = v[0];
    columns_ = v[1];
    entries_ = v[2];
    // Mirroring swaps row and column, so both must have the same range; ReadArray also uses the
    // column count as its stride in that case.
    if (symmetry_ != Symmetry::General && rows_ != columns_) {
      return FailAtLine("a matrix with symmetry must be square");
    }
    return true;
  }

  std::size_t TokensPerValue() const { return field_ == Field::Complex ? 2 : 1; }

  // Whether `count` lines of `tokens` tokens each fit into the rest of the
  // text: every token takes at least one character and a separator.
  bool Fits(std::uint64_t count, std::size_t tokens) const {
    std::uint64_t bytes;
    if (!MultiplyFits(count, 2 * tokens, &bytes)) return false;
    // The extra 1 allows for a last line without a newline. Three real array values "1\n2\n3" take
    // 5 bytes, and 3 * 2 * 1 = 6 <= 5 + 1.
    return bytes <= lines_.Remaining() + 1;
  }

  // Reads the next content line into `values` (real part, imaginary part).
  bool ReadValues(std::string_view* tokens, double* values, std::size_t first) {
    // The caller has already split the line. `first` is 2 in a coordinate entry, behind row and
    // column, and 0 in an array file.
    for (std::size_t k = 0; k < TokensPerValue(); ++k) {
      if (!ParseValue(tokens[first + k], &values[k])) {
        return FailAtLine(Text({"\"", tokens[first + k], "\" is not a number"}));
      }
    }
    if (field_ == Field::Real) values[1] = 0.0;
    return true;
  }

  // Blank lines and comments may still follow the last entry. Reading on to the end also brings
  // out a file shorter than its stated length, which Run then reports.
  bool NoMoreEntries() {
    std::string_view line;
    if (lines_.NextContent(&line)) return FailAtLine("more entries than the size line declares");
    return true;
  }

  // One entry of a coordinate file, 0-based.
  struct Entry {
    std::size_t row = 0, column = 0;
    double value[2] = {0.0, 0.0};
  };

  // Reads entry `k` of the file (the next content line) into `e`.
  bool ReadEntry(std::uint64_t k, Entry* e) {
    const std::size_t tokensPerEntry = 2 + TokensPerValue();
    std::string_view t[5];
    std::string_view line;
    if (!lines_.NextContent(&line)) {
      // k counts from 0, so it is also the number of entries read before this one.
      return FailAtLine("the file ends after " + std::to_string(k) + " of " + std::to_string(entries_) + " entries");
    }
    if (SplitTokens(line, t, tokensPerEntry) != tokensPerEntry) {
      return FailAtLine(field_ == Field::Complex ? "an entry needs: ROW COLUMN REAL IMAGINARY"
                                                 : "an entry needs: ROW COLUMN VALUE");
    }
    std::uint64_t row, column;
    // The order of the tests matters: row has no value when ParseCount fails. Row 0 is refused
    // here, so the step to 0-based indices below cannot wrap.
    if (!ParseCount(t[0], &row) || row < 1 || row > rows_) {
      return FailAtLine(Text({"row index \"", t[0], "\" is not in 1..", std::to_string(rows_)}));
    }
    if (!ParseCount(t[1], &column) || column < 1 || column > columns_) {
      return FailAtLine(Text({"column index \"", t[1], "\" is not in 1..", std::to_string(columns_)}));
    }
    if (!ReadValues(t, e->value, 2)) return false;
    if (symmetry_ != Symmetry::General) {
      // Entries above the diagonal are refused, since the mirror of their counterpart would land
      // in the same place. A skew-symmetric diagonal is zero by definition and is not listed.
      bool lower = symmetry_ == Symmetry::SkewSymmetric ? row > column : row >= column;
      if (!lower) {
        return FailAtLine(symmetry_ == Symmetry::SkewSymmetric
                              ? "a skew-symmetric matrix lists only entries below the diagonal"
                              : "a matrix with symmetry lists only entries on and below the diagonal");
      }
    }
    e->row = static_cast<std::size_t>(row - 1);
    e->column = static_cast<std::size_t>(column - 1);
    return true;
  }

  // numeraCreateSparse returns NULL on failure instead of jumping out through hpxErrMsgIdAndTxt,
  // so the vectors and strings of this class still get their destructors run.
  ArrayPtr NewSparse(std::size_t count) {
    return ArrayPtr(numeraCreateSparse(static_cast<hvSize>(rows_), static_cast<hvSize>(columns_), count,
                                       field_ == Field::Complex ? hvCOMPLEX : hvREAL));
  }

  ArrayPtr ReadCoordinate() {
    if (columns_ > kMaxSparseColumns) {
      return Fail("the matrix has " + std::to_string(columns_) + " columns; a coordinate matrix may have at most " +
                  std::to_string(kMaxSparseColumns));
    }
    if (!Fits(entries_, 2 + TokensPerValue())) {
      FailAtLine("the size line declares " + std::to_string(entries_) + " entries, more than the file can hold");
      return nullptr;
    }
    // The column pointers take columns + 1 elements however few entries there are, so the check of
    // the entry count does not bound them; this one ties them to the size of the input.
    if (columns_ > kFreeSparseColumns && columns_ > lines_.Remaining()) {
      return Fail("the matrix has " + std::to_string(columns_) + " columns but its entries take only " +
                  std::to_string(lines_.Remaining()) + " bytes; beyond " + std::to_string(kFreeSparseColumns) +
                  " columns a coordinate matrix needs a byte of entries per column");
    }
    const bool complex = field_ == Field::Complex;
    std::vector<Entry> entries;  // in file order, mirrored ones after their originals
    if (symmetry_ == Symmetry::General) {
      // Files written column by column go straight into place; the first
      // entry out of that order sends the rest through the general path.
      const std::size_t count = static_cast<std::size_t>(entries_);
      // jc starts zeroed. While entries are read, jc[j + 1] holds the number of entries in column
      // j, not yet a start position.
      ArrayPtr a = NewSparse(count);
      if (!a) return Fail("out of memory");
      hvIndex* jc = hvGetJc_730(a.get());
      hvIndex* ir = hvGetIr_730(a.get());
      double* pr = hvGetPr(a.get());
      double* pi = hvGetPi(a.get());
      bool inOrder = true;
      Entry e, last;
      for (std::size_t k = 0; k < count; ++k) {
        if (!ReadEntry(k, &e)) return nullptr;
        // The same row and column again is still in order, so duplicates stay as separate stored
        // entries. `last` starts at 0, 0, which no first entry can precede.
        if (inOrder && (e.column < last.column || (e.column == last.column && e.row < last.row))) {
          inOrder = false;
          entries.reserve(count);
          std::size_t column = 0;
          // Rebuilds the k entries stored so far. The matrix holds no column per entry, so it
          // comes from the counts: with 2, 0 and 1 entries in three columns, q = 0 and 1 belong to
          // column 0, and q = 2 skips to column 2. Each step uses up one count.
          for (std::size_t q = 0; q < k; ++q) {
            while (jc[column + 1] == 0) ++column;  // counts so far, columns ascending
            Entry before;
            before.row = ir[q];
            before.column = column;
            before.value[0] = pr[q];
            before.value[1] = complex ? pi[q] : 0.0;
            entries.push_back(before);
            --jc[column + 1];
          }
        }
        if (inOrder) {
          ir[k] = e.row;
          pr[k] = e.value[0];
          if (complex) pi[k] = e.value[1];
          ++jc[e.column + 1];
          last = e;
        } else {
          entries.push_back(e);
        }
      }
      if (!NoMoreEntries()) return nullptr;
      if (inOrder) {
        const std::size_t n = static_cast<std::size_t>(columns_);
        // Turns counts into start positions: counts 2, 0, 1 are stored as 0, 2, 0, 1 and become 0,
        // 2, 2, 3.
        for (std::size_t j = 0; j < n; ++j) jc[j + 1] += jc[j];
        return a;
      }
    } else {
      // Twice the declared count is the upper bound, reached when no entry lies on the diagonal.
      entries.reserve(static_cast<std::size_t>(entries_) * 2);
      Entry e;
      for (std::uint64_t k = 0; k < entries_; ++k) {
        if (!ReadEntry(k, &e)) return nullptr;
        entries.push_back(e);
        // A diagonal entry is its own mirror; adding it again would store it twice.
        if (e.row == e.column) continue;
        Entry mirror;
        mirror.row = e.column;
        mirror.column = e.row;
        const double sign = symmetry_ == Symmetry::SkewSymmetric ? -1.0 : 1.0;
        const double imagSign = symmetry_ == Symmetry::Symmetric ? 1.0 : -1.0;
        mirror.value[0] = sign * e.value[0];
        mirror.value[1] = symmetry_ == Symmetry::SkewSymmetric ? -e.value[1] : imagSign * e.value[1];
        entries.push_back(mirror);
      }
      if (!NoMoreEntries()) return nullptr;
    }
    return Assemble(entries);
  }

  // The sparse matrix of `entries`, ordered by column, then row, then their
  // order in the list.
  ArrayPtr Assemble(const std::vector<Entry>& entries) {
    const bool complex = field_ == Field::Complex;
    const std::size_t total = entries.size();
    const std::size_t n = static_cast<std::size_t>(columns_);
    ArrayPtr a = NewSparse(total);
    if (!a) return Fail("out of memory");
    hvIndex* jc = hvGetJc_730(a.get());
    hvIndex* ir = hvGetIr_730(a.get());
    double* pr = hvGetPr(a.get());
    double* pi = hvGetPi(a.get());
    // Counting sort by column keeps the list order within a column.
    for (const Entry& e : entries) ++jc[e.column + 1];
    for (std::size_t j = 0; j < n; ++j) jc[j + 1] += jc[j];
    // A copy of the column starts that moves forward as places are handed out; jc itself must keep
    // the starts for the sort below and for the result.
    std::vector<std::size_t> next(jc, jc + n);
    std::vector<std::size_t> from(total);  // list index of each stored entry
    for (std::size_t k = 0; k < total; ++k) from[next[entries[k].column]++] = k;
    // Then by row within each column, stably.
    for (std::size_t j = 0; j < n; ++j) {
      // Must be stable: entries with equal row and column keep the order in which they were
      // listed.
      std::stable_sort(from.begin() + static_cast<std::ptrdiff_t>(jc[j]),
                       from.begin() + static_cast<std::ptrdiff_t>(jc[j + 1]),
                       [&](std::size_t x, std::size_t y) { return entries[x].row < entries[y].row; });
    }
    for (std::size_t k = 0; k < total; ++k) {
      const Entry& e = entries[from[k]];
      ir[k] = e.row;
      pr[k] = e.value[0];
      if (complex) pi[k] = e.value[1];
    }
    return a;
  }

  ArrayPtr ReadArray() {
    std::uint64_t count = 0;
    bool ok = true;
    const std::uint64_t n64 = columns_;
    // n64 + 1 below would wrap to 0.
    if (n64 == UINT64_MAX) ok = false;
    if (ok) switch (symmetry_) {
      case Symmetry::General: ok = MultiplyFits(rows_, columns_, &count); break;
      case Symmetry::Symmetric:
      case Symmetry::Hermitian:  // n (n + 1) / 2 values
        // Halves whichever factor is even, so nothing is rounded and the full product, which might
        // overflow, is never formed. n = 4 gives 2 * 5 = 10, n = 5 gives 5 * 3 = 15.
        ok = n64 % 2 == 0 ? MultiplyFits(n64 / 2, n64 + 1, &count) : MultiplyFits(n64, (n64 + 1) / 2, &count);
        break;
      case Symmetry::SkewSymmetric:  // n (n - 1) / 2 values
        // n = 0 is taken out first because n64 - 1 would wrap; count stays 0. n = 4 gives 2 * 3 =
        // 6, n = 5 gives 5 * 2 = 10.
        ok = n64 == 0 || (n64 % 2 == 0 ? MultiplyFits(n64 / 2, n64 - 1, &count)
                                       : MultiplyFits(n64, (n64 - 1) / 2, &count));
        break;
    }
    if (!ok || !Fits(count, TokensPerValue())) {
      FailAtLine("the size line declares a " + std::to_string(rows_) + " x " + std::to_string(columns_) +
                 " array, more than the file can hold");
      return nullptr;
    }
    const bool complex = field_ == Field::Complex;
    ArrayPtr a(numeraCreateFull(static_cast<hvSize>(rows_), static_cast<hvSize>(columns_),
                                complex ? hvCOMPLEX : hvREAL));
    if (!a) return Fail("out of memory");
    double* pr = hvGetPr(a.get());
    double* pi = hvGetPi(a.get());
    const std::size_t m = static_cast<std::size_t>(rows_);
    const std::size_t n = static_cast<std::size_t>(columns_);
    std::string_view t[3];
    std::uint64_t read = 0;
    auto next = [&](double* v) {
      std::string_view line;
      if (!lines_.NextContent(&line)) {
        return FailAtLine("the file ends after " + std::to_string(read) + " of " + std::to_string(count) +
                          " values");
      }
      if (SplitTokens(line, t, TokensPerValue()) != TokensPerValue()) {
        return FailAtLine(complex ? "a value needs: REAL IMAGINARY" : "a line holds one value");
      }
      ++read;
      return ReadValues(t, v, 0);
    };
    double v[2];
    if (symmetry_ == Symmetry::General) {
      for (std::size_t k = 0; k < m * n; ++k) {
        if (!next(v)) return nullptr;
        pr[k] = v[0];
        if (complex) pi[k] = v[1];
      }
    } else {
      // The skew-symmetric diagonal is not in the file and keeps the zeros that numeraCreateFull
      // filled in.
      const std::size_t skip = symmetry_ == Symmetry::SkewSymmetric ? 1 : 0;
      for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = j + skip; i < n; ++i) {
          if (!next(v)) return nullptr;
          // Storage runs column by column. With n = 3, the value for row 2, column 0 goes to index
          // 2 and its mirror to index 6.
          pr[i + j * n] = v[0];
          if (complex) pi[i + j * n] = v[1];
          // Besides saving work, this keeps a Hermitian diagonal as it was read; the mirror step
          // would flip the sign of its imaginary part.
          if (i == j) continue;
          double sign = symmetry_ == Symmetry::SkewSymmetric ? -1.0 : 1.0;
          double imagSign = symmetry_ == Symmetry::Symmetric ? 1.0 : -1.0;
          pr[j + i * n] = sign * v[0];
          if (complex) pi[j + i * n] = imagSign * v[1];
        }
      }
    }
    if (!NoMoreEntries()) return nullptr;
    return a;
  }

  LineReader lines_;
  std::string message_;
  Format format_ = Format::Coordinate;
  Field field_ = Field::Real;
  Symmetry symmetry_ = Symmetry::General;
  std::uint64_t rows_ = 0, columns_ = 0, entries_ = 0;
};

void AppendCount(std::string& out, std::uint64_t value) {
  // The largest 64-bit count has 20 digits. to_chars writes no terminator, so r.ptr marks the end.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void AppendHeader(std::string& out, const char* format, bool complex) {
  out += "%%MatrixMarket matrix ";
  out += format;
  // The symmetry is always "general": both triangles are written out, even for a matrix that was
  // read from a symmetric file.
  out += complex ? " complex general\n" : " real general\n";
}

void AppendFullValues(std::string& out, const double* pr, const double* pi, std::size_t count) {
  // The longest value takes 24 characters (sign, 17 digits, point, and an exponent such as e-308),
  // plus one for the blank or newline behind it.
  out.reserve(out.size() + count * (pi != nullptr ? 50 : 25));
  for (std::size_t k = 0; k < count; ++k) {
    AppendFullPrecision(out, pr[k]);
    if (pi != nullptr) {
      out += ' ';
      AppendFullPrecision(out, pi[k]);
    }
    out += '\n';
  }
}

// Largest sparse matrix that is written out in full.
constexpr std::uint64_t kMaxDenseValues = std::uint64_t{1} << 28;

}  // namespace

void AppendFullPrecision(std::string& out, double value) {
  char buf[40];
  // 17 significant digits are enough to get the same double back; 0.1 is written as
  // 0.10000000000000001.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 17);
  out.append(buf, r.ptr);
}

ArrayPtr ParseMatrixMarket(std::string_view text, std::string* error) { return Parser(text).Run(error); }

ArrayPtr ReadMatrixMarketFile(const std::string& path, std::string* error) {
  platform::BinaryFile file;
  std::string why;
  if (!file.Open(path, platform::OpenMode::Read, platform::Share::DenyWrite, &why)) {
    if (error != nullptr) *error = "cannot open: " + why;
    return nullptr;
  }
  // The length is taken once, here. The reader expects exactly that many bytes and treats fewer as
  // a failed read.
  return Parser(&file, file.Length()).Run(error);
}

bool AppendMatrixMarketArray(std::string& out, const hvArray* a, std::string* error) {
  const std::size_t m = hvGetM(a), n = hvGetN(a);
  const double* pr = hvGetPr(a);
  const double* pi = hvGetPi(a);
  if (!hvIsSparse(a)) {
    AppendHeader(out, "array", pi != nullptr);
    AppendCount(out, m);
    out += ' ';
    AppendCount(out, n);
    out += '\n';
    AppendFullValues(out, pr, pi, m * n);
    return true;
  }
  std::uint64_t count;
  // The cap of 2^28 values means up to 2 GiB for the real parts and as much again for the
  // imaginary ones. On this failure nothing has been appended to out.
  if (!MultiplyFits(m, n, &count) || count > kMaxDenseValues) {
    if (error != nullptr) *error = "a sparse output is too large to be written as an array";
    return false;
  }
  std::vector<double> re(count, 0.0), im(pi != nullptr ? count : 0, 0.0);
  const hvIndex* jc = hvGetJc_730(a);
  const hvIndex* ir = hvGetIr_730(a);
  for (std::size_t j = 0; j < n; ++j) {
    // Entries stored at or past nzmax, or with a row outside the matrix, are left out, so re and
    // im are indexed within their m * n values.
    for (hvIndex k = jc[j]; k < jc[j + 1] && k < hvGetNzmax_730(a); ++k) {
      if (ir[k] >= m) continue;
      // Duplicates add up: 2 and 3 stored for the same place are written as 5.
      re[ir[k] + j * m] += pr[k];
      if (pi != nullptr) im[ir[k] + j * m] += pi[k];
    }
  }
  AppendHeader(out, "array", pi != nullptr);
  AppendCount(out, m);
  out += ' ';
  AppendCount(out, n);
  out += '\n';
  AppendFullValues(out, re.data(), pi != nullptr ? im.data() : nullptr, re.size());
  return true;
}

void AppendMatrixMarket(std::string& out, const hvArray* a) {
  if (!hvIsSparse(a)) {
    // No error pointer is needed, because the branch for full matrices has no way to fail.
    AppendMatrixMarketArray(out, a, nullptr);
    return;
  }
  const std::size_t m = hvGetM(a), n = hvGetN(a);
  // From here on jc and ir are used as they stand, unlike in AppendMatrixMarketArray, so the
  // matrix must meet the conditions that numeraSparseIsSound tests.
  const hvIndex* jc = hvGetJc_730(a);
  const hvIndex* ir = hvGetIr_730(a);
  const double* pr = hvGetPr(a);
  const double* pi = hvGetPi(a);
  AppendHeader(out, "coordinate", pi != nullptr);
  AppendCount(out, m);
  out += ' ';
  AppendCount(out, n);
  out += ' ';
  // The entry count is jc[n], not nzmax, which is the capacity and is at least 1 even for a matrix
  // without entries.
  AppendCount(out, jc[n]);
  out += '\n';
  // An estimate to save reallocations; a complex entry can take more, and the string then grows by
  // itself.
  out.reserve(out.size() + jc[n] * 40);
  for (std::size_t j = 0; j < n; ++j) {
    for (hvIndex k = jc[j]; k < jc[j + 1]; ++k) {
      // Indices in the file start at 1. Duplicates are written as separate lines, and going column
      // by column lets ReadCoordinate store the entries directly when the rows ascend too.
      AppendCount(out, ir[k] + 1);
      out += ' ';
      AppendCount(out, j + 1);
      out += ' ';
      AppendFullPrecision(out, pr[k]);
      if (pi != nullptr) {
        out += ' ';
        AppendFullPrecision(out, pi[k]);
      }
      out += '\n';
    }
  }
}

}  // namespace numera
