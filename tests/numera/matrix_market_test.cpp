// Matrix Market files as host matrices: what each kind of file becomes, and
// that damaged or hostile files are refused with the line at fault.

#include "numera/matrix_market.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using numera::ArrayPtr;
using numera::ParseMatrixMarket;

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. On failure
// the null pointer goes back, which is why callers assert on it before reading the matrix.
ArrayPtr Parse(const std::string& text) {
  std::string error;
  ArrayPtr a = ParseMatrixMarket(text, &error);
  EXPECT_TRUE(a) << error << "\n" << text;
  return a;
}

// There is one more column start than there are columns; the last is the total number of entries,
// which Ir relies on for its length.
std::vector<std::size_t> Jc(const hvArray* a) {
  return {hvGetJc_730(a), hvGetJc_730(a) + hvGetN(a) + 1};
}
std::vector<std::size_t> Ir(const hvArray* a) {
  return {hvGetIr_730(a), hvGetIr_730(a) + hvGetJc_730(a)[hvGetN(a)]};
}
std::vector<double> Values(const double* v, std::size_t count) { return {v, v + count}; }

TEST(MatrixMarket, CoordinateKeepsEveryEntryOrderedByColumnThenRow) {
  // Out of order, an explicit zero, and a position listed twice (kept in
  // file order); comments, blank lines and CR LF line ends on the way.
  ArrayPtr a = Parse(
      "%%MatrixMarket matrix coordinate real general\r\n"
      "% a comment\r\n"
      "\r\n"
      "3 4 6\r\n"
      "3 2 5.5\r\n"
      "1 4 0\r\n"
      "2 2 -1e-3\r\n"
      "  1 1   +2\t\r\n"
      "3 2 7\r\n"
      "% trailing comment\r\n"
      "1 2 8\r\n");
  ASSERT_TRUE(a);
  EXPECT_TRUE(hvIsSparse(a.get()));
  EXPECT_EQ(hvGetPi(a.get()), nullptr);
  EXPECT_EQ(hvGetM(a.get()), 3u);
  EXPECT_EQ(hvGetN(a.get()), 4u);
  EXPECT_EQ(hvGetNzmax_730(a.get()), 6u);
  // Column 1 holds one entry, column 2 four, column 3 none and column 4 one, giving starts 0, 1,
  // 5, 5, 6. In column 2 the two entries at row 3 keep 5.5 before 7, so the ordering has to be
  // stable, and the listed zero in column 4 still takes a place.
  EXPECT_EQ(Jc(a.get()), (std::vector<std::size_t>{0, 1, 5, 5, 6}));
  EXPECT_EQ(Ir(a.get()), (std::vector<std::size_t>{0, 0, 1, 2, 2, 0}));
  EXPECT_EQ(Values(hvGetPr(a.get()), 6), (std::vector<double>{2, 8, -1e-3, 5.5, 7, 0}));
  EXPECT_TRUE(numeraSparseIsSound(a.get()));
}

TEST(MatrixMarket, CoordinateWithoutEntriesHasCapacityOne) {
  ArrayPtr a = Parse("%%MatrixMarket matrix coordinate real general\n0 2 0\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(hvGetM(a.get()), 0u);
  // Capacity is 1 even with no entries, so the entry count has to be read from the last column
  // start and not from nzmax.
  EXPECT_EQ(hvGetNzmax_730(a.get()), 1u);
  EXPECT_EQ(Jc(a.get()), (std::vector<std::size_t>{0, 0, 0}));
}

TEST(MatrixMarket, ArrayIsFullColumnByColumn) {
  // The file ends without a line break, so the last value must be accepted at the end of the
  // input.
  ArrayPtr a = Parse("%%MatrixMarket matrix array real general\n2 3\n1\n2\n3\n4\n5\n6.25");
  ASSERT_TRUE(a);
  EXPECT_FALSE(hvIsSparse(a.get()));
  EXPECT_EQ(Values(hvGetPr(a.get()), 6), (std::vector<double>{1, 2, 3, 4, 5, 6.25}));
  // An empty array can be as wide as it likes: it holds no values.
  ArrayPtr wide = Parse("%%MatrixMarket matrix array real general\n0 2147483648\n");
  ASSERT_TRUE(wide);
  EXPECT_EQ(hvGetN(wide.get()), 2147483648u);
}

TEST(MatrixMarket, ComplexAndIntegerFields) {
  ArrayPtr c = Parse("%%MatrixMarket matrix array complex general\n2 1\n1 -1\n2.5 0\n");
  ASSERT_TRUE(c);
  ASSERT_NE(hvGetPi(c.get()), nullptr);
  EXPECT_EQ(Values(hvGetPr(c.get()), 2), (std::vector<double>{1, 2.5}));
  EXPECT_EQ(Values(hvGetPi(c.get()), 2), (std::vector<double>{-1, 0}));
  ArrayPtr s = Parse("%%MatrixMarket matrix coordinate complex general\n2 2 1\n2 1 3 4\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(hvGetPi(s.get())[0], 4.0);
  // Banner words match without regard to case, and integer values land in the real part as
  // doubles.
  ArrayPtr i = Parse("%%MATRIXMARKET Matrix Coordinate Integer General\n1 1 1\n1 1 -7\n");
  ASSERT_TRUE(i);
  EXPECT_EQ(hvGetPi(i.get()), nullptr);
  EXPECT_EQ(hvGetPr(i.get())[0], -7.0);
}

TEST(MatrixMarket, SymmetricFilesFillTheUpperTriangle) {
  ArrayPtr s = Parse(
      "%%MatrixMarket matrix coordinate real symmetric\n3 3 3\n1 1 4\n3 1 -2\n2 2 5\n");
  ASSERT_TRUE(s);
  // Three stored entries become four: -2 at row 3, column 1 is mirrored to row 1, column 3, while
  // the diagonal values 4 and 5 are not repeated. The mirrored entry is the one item of column 3,
  // hence starts 0, 2, 3, 4.
  EXPECT_EQ(Jc(s.get()), (std::vector<std::size_t>{0, 2, 3, 4}));
  EXPECT_EQ(Ir(s.get()), (std::vector<std::size_t>{0, 2, 1, 0}));
  EXPECT_EQ(Values(hvGetPr(s.get()), 4), (std::vector<double>{4, -2, 5, -2}));

  // A skew-symmetric array lists just the values below the diagonal, here positions (2,1), (3,1)
  // and (3,2). Their mirrors are negated and the diagonal is filled with zeros, which makes nine
  // values out of three.
  ArrayPtr k = Parse("%%MatrixMarket matrix array real skew-symmetric\n3 3\n1\n2\n3\n");
  ASSERT_TRUE(k);
  EXPECT_EQ(Values(hvGetPr(k.get()), 9), (std::vector<double>{0, 1, 2, -1, 0, 3, -2, -3, 0}));

  ArrayPtr h = Parse("%%MatrixMarket matrix array complex hermitian\n2 2\n1 0\n2 3\n4 0\n");
  ASSERT_TRUE(h);
  // The stored 2+3i at (2,1) is mirrored as its conjugate 2-3i at (1,2): the real part repeats and
  // the imaginary part changes sign.
  EXPECT_EQ(Values(hvGetPr(h.get()), 4), (std::vector<double>{1, 2, 2, 4}));
  EXPECT_EQ(Values(hvGetPi(h.get()), 4), (std::vector<double>{0, 3, -3, 0}));
}

TEST(MatrixMarket, OutOfRangeValuesRoundAsACReaderWould) {
  // 1e400 and 1e-400 lie outside the range of double; they are accepted as infinity and zero, as
  // strtod gives, and not refused as malformed numbers.
  ArrayPtr a = Parse("%%MatrixMarket matrix array real general\n3 1\n1e400\n-1e400\n1e-400\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(hvGetPr(a.get())[0], std::numeric_limits<double>::infinity());
  EXPECT_EQ(hvGetPr(a.get())[1], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(hvGetPr(a.get())[2], 0.0);
}

TEST(MatrixMarket, DamagedFilesAreRefusedWithTheLineAtFault) {
  const std::string coord = "%%MatrixMarket matrix coordinate real general\n";
  const std::string array = "%%MatrixMarket matrix array real general\n";
  // An empty message marks a text that must parse. Declared sizes are checked against the bytes
  // that remain, so "2 2 2" with one short entry is refused at the size line, while blank lines
  // after the entry let that check pass and the count at the end reports 1 of 2. The 70000-column
  // case is accepted because its trailing spaces supply the bytes so wide a matrix requires; 65537
  // columns without padding are refused.
  struct Case {
    std::string text;
    std::string message;  // expected part of the message
  } cases[] = {
      {"", "the file is empty"},
      {"3 3 1\n1 1 1\n", "line 1: the file does not start with a %%MatrixMarket banner"},
      {"%%MatrixMarket matrix coordinate real\n", "line 1: the banner needs"},
      {"%%MatrixMarket vector coordinate real general\n", "only the object \"matrix\""},
      {"%%MatrixMarket matrix packed real general\n", "unknown format \"packed\""},
      {"%%MatrixMarket matrix coordinate pattern general\n1 1 1\n1 1\n", "\"pattern\" is not supported"},
      {"%%MatrixMarket matrix coordinate real upper\n", "unknown symmetry \"upper\""},
      {"%%MatrixMarket matrix array real hermitian\n", "needs the field \"complex\""},
      {coord, "ends before the size line"},
      {coord + "3 3\n", "line 2: the size line needs: ROWS COLUMNS ENTRIES"},
      {coord + "3 -3 1\n1 1 1\n", "\"-3\" in the size line is not a whole number"},
      {coord + "3 3 1 1\n", "the size line needs"},
      {coord + "3 3 99999999999999999999\n", "is not a whole number"},
      {coord + "2 2 1\n0 1 1\n", "line 3: row index \"0\" is not in 1..2"},
      {coord + "2 2 1\n3 1 1\n", "row index \"3\" is not in 1..2"},
      {coord + "2 2 1\n1 3 1\n", "column index \"3\" is not in 1..2"},
      {coord + "2 2 1\n1 1     \n", "line 3: an entry needs: ROW COLUMN VALUE"},
      {coord + "2 2 1\n1 1 1 1\n", "an entry needs"},
      {coord + "2 2 1\n1 1 x\n", "\"x\" is not a number"},
      {coord + "2 2 1\n1 1 1.5.5\n", "is not a number"},
      {coord + "2 2 1\n1 1 ++1\n", "is not a number"},
      {coord + "2 2 2\n1 1 1\n", "declares 2 entries, more than the file can hold"},
      {coord + "2 2 2\n1 1 1\n2 2 2\n\n% nothing\n", ""},  // fine: counted below
      {coord + "2 2 1\n1 1 1\n2 2 2\n", "line 4: more entries than the size line declares"},
      {coord + "2 2 2\n1 1 1\n\n\n\n\n\n", "ends after 1 of 2 entries"},
      // Declared sizes that the rest of the file cannot hold allocate nothing.
      {coord + "1000000 1000000 1000000000000\n1 1 1\n", "declares 1000000000000 entries, more than"},
      {array + "100000 100000\n1\n", "declares a 100000 x 100000 array, more than"},
      {array + "4294967296 4294967296\n1\n", "more than the file can hold"},
      {coord + "1 1000000000 0\n", "a coordinate matrix may have at most 67108864"},
      // Column starts for 2^26 columns would take half a gigabyte before the
      // first entry; a file this small gets at most 65536 of them.
      {coord + "1 67108864 1\n1 1 1\n", "beyond 65536 columns a coordinate matrix needs a byte"},
      {coord + "1 65536 1\n1 65536 1\n", ""},
      {coord + "1 65537 1\n1 65537 1\n", "the matrix has 65537 columns but its entries take only"},
      {coord + "1 70000 1\n1 70000 1" + std::string(70000, ' ') + "\n", ""},
      {array + "2 2\n1\n2\n3\n  \n", "ends after 3 of 4 values"},
      {array + "1 1\n1 2\n", "a line holds one value"},
      {"%%MatrixMarket matrix array complex general\n1 1\n1  \n", "a value needs: REAL IMAGINARY"},
      {"%%MatrixMarket matrix coordinate real symmetric\n2 3 0\n", "must be square"},
      {"%%MatrixMarket matrix coordinate real symmetric\n2 2 1\n1 2 1\n", "on and below the diagonal"},
      {"%%MatrixMarket matrix coordinate real skew-symmetric\n2 2 1\n1 1 1\n", "only entries below"},
      {coord + "2 2 1\n1 1 \x01\xff\n", "\"??\" is not a number"},
  };
  for (const auto& c : cases) {
    std::string error;
    ArrayPtr a = ParseMatrixMarket(c.text, &error);
    if (c.message.empty()) {
      EXPECT_TRUE(a) << c.text << "\n" << error;
      continue;
    }
    EXPECT_FALSE(a) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << "text:\n" << c.text << "\nmessage: " << error;
  }
}

TEST(MatrixMarket, WrittenValuesReadBackExactly) {
  // Covers values that short decimal output would change, the smallest subnormal 5e-324, the
  // largest finite double, and negative zero.
  const double values[] = {0.1, -1.0 / 3.0, 1e-300, 5e-324, 1.7976931348623157e308, 123456789.123456789, -0.0};
  const std::size_t count = sizeof values / sizeof values[0];
  ArrayPtr full(numeraCreateFull(count, 1, hvCOMPLEX));
  // Rows 1 to 7 of eight are used, leaving row 0 empty, and the starts 0, 2, 7 split the seven
  // entries between two columns. Rows rise within each column, so reading back keeps the order and
  // values can be compared index by index.
  ArrayPtr sparse(numeraCreateSparse(count + 1, 2, count, hvREAL));
  for (std::size_t k = 0; k < count; ++k) {
    hvGetPr(full.get())[k] = values[k];
    hvGetPi(full.get())[k] = -values[k];
    hvGetIr_730(sparse.get())[k] = k + 1;
    hvGetPr(sparse.get())[k] = values[k];
  }
  hvGetJc_730(sparse.get())[1] = 2;
  hvGetJc_730(sparse.get())[2] = count;

  for (const hvArray* a : {full.get(), sparse.get()}) {
    std::string text;
    numera::AppendMatrixMarket(text, a);
    ArrayPtr back = Parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(hvIsSparse(back.get()), hvIsSparse(a));
    for (std::size_t k = 0; k < count; ++k) {
      EXPECT_EQ(hvGetPr(back.get())[k], values[k]) << text;
      // -0.0 == 0.0 is true, so a lost sign would pass the comparison above; the sign bit is
      // compared separately.
      EXPECT_EQ(std::signbit(hvGetPr(back.get())[k]), std::signbit(values[k]));
    }
    if (hvIsSparse(a)) {
      EXPECT_EQ(Ir(back.get()), Ir(a));
    }
  }
}

TEST(MatrixMarket, ArrayOutputOfEveryKindOfMatrix) {
  ArrayPtr column(numeraCreateFull(2, 1, hvREAL));
  hvGetPr(column.get())[0] = 0.5;
  hvGetPr(column.get())[1] = 0.1;
  std::string text;
  ASSERT_TRUE(numera::AppendMatrixMarketArray(text, column.get(), nullptr));
  // 0.1 takes 17 significant digits, enough to identify every double, while 0.5 is written without
  // trailing zeros.
  EXPECT_EQ(text, "%%MatrixMarket matrix array real general\n2 1\n0.5\n0.10000000000000001\n");

  // A sparse matrix is written in full, entries at one position added up.
  ArrayPtr s = Parse("%%MatrixMarket matrix coordinate real general\n2 2 3\n2 1 1\n2 1 2\n1 2 4\n");
  text.clear();
  ASSERT_TRUE(numera::AppendMatrixMarketArray(text, s.get(), nullptr));
  // Column by column: (1,1) has no entry and prints 0, (2,1) is 1 + 2 = 3, (1,2) is 4 and (2,2) is
  // 0.
  EXPECT_EQ(text, "%%MatrixMarket matrix array real general\n2 2\n0\n3\n4\n0\n");

  // Stored sparsely this takes one entry slot and about a million column starts, but written in
  // full it would be 2^40 values. The refusal must leave the text untouched, so that no partial
  // output stays in it.
  ArrayPtr huge(numeraCreateSparse(std::size_t{1} << 20, std::size_t{1} << 20, 1, hvREAL));
  std::string error;
  text.clear();
  EXPECT_FALSE(numera::AppendMatrixMarketArray(text, huge.get(), &error));
  EXPECT_EQ(text, "");
  EXPECT_NE(error, "");
}

TEST(MatrixMarket, LargeFilesAreReadPieceByPiece) {
  // Several megabytes, with lines across every piece boundary and a comment
  // line longer than a piece.
  const std::size_t rows = 400000;
  std::string text = "%%MatrixMarket matrix array real general\n% " + std::string(3 << 20, 'c') + "\n";
  text += std::to_string(rows) + " 1\n";
  // Quarters are exact in binary, so the parsed values can be compared with != and no tolerance.
  for (std::size_t i = 0; i < rows; ++i) text += std::to_string(i) + ".25\n";
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir.File("big.mtx"), text);
  std::string error;
  ArrayPtr a = numera::ReadMatrixMarketFile(dir.File("big.mtx"), &error);
  ASSERT_TRUE(a) << error;
  ASSERT_EQ(hvGetM(a.get()), rows);
  for (std::size_t i = 0; i < rows; ++i) {
    if (hvGetPr(a.get())[i] != static_cast<double>(i) + 0.25) {
      ADD_FAILURE() << "value " << i << " is " << hvGetPr(a.get())[i];
      break;
    }
  }
  // The same text without its last value: the message counts what was read.
  testsupport::WriteFileBytes(dir.File("short.mtx"), text.substr(0, text.size() - 10));
  // The ten characters cut off are "399999.25" and its line break, so exactly one value is gone
  // and 399999 remain.
  EXPECT_FALSE(numera::ReadMatrixMarketFile(dir.File("short.mtx"), &error));
  EXPECT_NE(error.find("ends after 399999 of 400000 values"), std::string::npos) << error;
}

TEST(MatrixMarket, DamagedCopiesOfGoodFilesNeverCrashTheReader) {
  // Random byte changes, cut-offs and repeated pieces of valid files: each
  // either parses into a sound matrix or is refused with a message.
  const std::string good[] = {
      "%%MatrixMarket matrix coordinate real general\n3 4 4\n3 2 5.5\n1 4 0\n2 2 -1e-3\n1 1 2\n",
      "%%MatrixMarket matrix coordinate complex hermitian\n3 3 3\n1 1 1 0\n3 1 2 3\n3 3 4 0\n",
      "%%MatrixMarket matrix array real symmetric\n3 3\n1\n2\n3\n4\n5\n6\n",
      "%%MatrixMarket matrix array complex general\n2 1\n1 2\n3 4\n",
  };
  // The fixed seed makes a failing round repeatable. The generator is linear congruential modulo
  // 2^64, whose low bits have short periods, so the shift hands out the upper 31 bits.
  std::uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state >> 33);
  };
  // The explicit zero byte belongs to the choices. Picking by sizeof minus 1 leaves out just the
  // terminator that the literal adds itself.
  const char alphabet[] = "0123456789 \n\t%-+.eE:xA\r\0";
  for (int round = 0; round < 3000; ++round) {
    std::string text = good[next() % 4];
    const int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = next() % text.size();
      switch (next() % 4) {
        case 0: text[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
        case 1: text.resize(at); break;
        case 2: {
          const std::string piece = text.substr(at, next() % 20);
          text.insert(at, piece);
          break;
        }
        case 3: text.erase(at, 1 + next() % 5); break;
      }
      // A cut at 0 or an erase can leave nothing, and the next edit takes a remainder by
      // text.size(); one character keeps that from dividing by zero.
      if (text.empty()) text.push_back('%');
    }
    std::string error;
    ArrayPtr a = ParseMatrixMarket(text, &error);
    if (a) {
      // Array files yield full matrices, so the soundness check must accept those as well as
      // sparse ones.
      EXPECT_TRUE(numeraSparseIsSound(a.get())) << text;
    } else {
      EXPECT_FALSE(error.empty()) << text;
    }
  }
}

TEST(MatrixMarket, FilesThatCannotBeRead) {
  testsupport::TempDir dir;
  std::string error;
  EXPECT_FALSE(numera::ReadMatrixMarketFile(dir.File("none.mtx"), &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  // On Linux, opening a folder for reading can succeed and then fail at the first read; the caller
  // still has to see the "cannot open" message.
  EXPECT_FALSE(numera::ReadMatrixMarketFile(dir.path(), &error));  // a folder
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  testsupport::WriteFileBytes(dir.File("ok.mtx"), "%%MatrixMarket matrix array real general\n1 1\n3\n");
  ArrayPtr a = numera::ReadMatrixMarketFile(dir.File("ok.mtx"), &error);
  ASSERT_TRUE(a) << error;
  EXPECT_EQ(hvGetPr(a.get())[0], 3.0);
}

}  // namespace
