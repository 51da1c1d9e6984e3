#pragma once
// Matrix Market text files as host matrices.
//
// Reading: the banner "%%MatrixMarket matrix FORMAT FIELD SYMMETRY", comment
// lines starting with "%", a size line, and the entries.
//  - FORMAT "coordinate" gives a sparse matrix. Every listed entry becomes a
//    stored entry, explicit zeros and repeated positions included, ordered by
//    column, then by row, then by their order in the file. Its capacity is the
//    number of stored entries, or 1 when there are none.
//  - FORMAT "array" gives a full matrix (values listed column by column).
//  - FIELD "real", "double" or "integer" gives a real matrix, "complex" a
//    complex one (two numbers per value); "pattern" is refused, it has no
//    values.
//  - SYMMETRY "general", or "symmetric", "skew-symmetric", "hermitian": only
//    the lower triangle is listed and the upper one is filled in from it.
// Everything is checked against the file's own contents: a size that the
// remaining text cannot hold, an index outside the matrix, a token that is
// not a number, too few or too many entries are reported with the line.
//
// Writing: full matrices as "array", sparse ones as "coordinate", with 17
// significant digits, so that a value read back is the value written.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "numera/numera_host.h"

namespace numera {

struct ArrayDeleter {
  void operator()(hvArray* a) const { numeraDestroyArray(a); }
};
using ArrayPtr = std::unique_ptr<hvArray, ArrayDeleter>;

// Most columns a coordinate matrix may have (its column starts are stored
// for every column, also for empty ones).
inline constexpr std::size_t kMaxSparseColumns = std::size_t{1} << 26;
// Column starts are allocated before any entry is read, so a size line may
// ask for them only in proportion to the file: up to this many columns
// whatever the file's size, and beyond it one column per byte of the text
// after the size line. A few dozen bytes thus never cost more than about a
// megabyte; a matrix with one entry in most columns always fits the rule.
inline constexpr std::size_t kFreeSparseColumns = std::size_t{1} << 16;

// Parses the text of a Matrix Market file. On failure returns null and puts
// a message into `error` ("line 7: ...").
ArrayPtr ParseMatrixMarket(std::string_view text, std::string* error);

// Reads and parses a file; the message names what went wrong, not the path.
ArrayPtr ReadMatrixMarketFile(const std::string& path, std::string* error);

// Appends `a` as a dense "array" matrix: "real general" for a real matrix,
// "complex general" for a complex one; a sparse matrix is written out in full
// (values at the same position added up). False, with nothing appended, when
// a sparse matrix is too large to be written in full.
bool AppendMatrixMarketArray(std::string& out, const hvArray* a, std::string* error);

// Appends `a` in its own storage: full as "array", sparse as "coordinate"
// with its stored entries in storage order.
void AppendMatrixMarket(std::string& out, const hvArray* a);

// Appends one value with 17 significant digits.
void AppendFullPrecision(std::string& out, double value);

}  // namespace numera
