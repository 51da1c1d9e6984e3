// The smoothing-spline solve.
//
// An error leaves these functions through hpxErrMsgIdAndTxt without running
// any clean-up code in their frames, so they hold nothing but plain values
// and pointers; every working array comes from hvCalloc, which the host
// releases when a call ends in an error.

#include "pentasolve/pentasolve.h"

#include <cstddef>
#include <cstring>

#include "pentasolve/lapack.h"

namespace pentasolve {
namespace {

struct Failure {
  const char* identifier;
  const char* text;
};

constexpr Failure kNumArgIncorrect{"tessel:pentasolve:numArgIncorrect",
                                   "Expect 1 output argument and 4 input arguments"};
constexpr Failure kMNotReal{"tessel:pentasolve:mNotReal", "M must be real"};
constexpr Failure kWTooLarge{"tessel:pentasolve:wTooLarge", "W is too large"};
constexpr Failure kQtTooLarge{"tessel:pentasolve:QtTooLarge", "Qt is too large"};
constexpr Failure kMTooLarge{"tessel:pentasolve:mTooLarge", "Qt M is too large"};
constexpr Failure kMNotFull{"tessel:pentasolve:mNotFull", "M must be a full matrix in band storage"};
constexpr Failure kMGeneralBandTooNarrow{
    "tessel:pentasolve:mGeneralBandTooNarrow",
    "M in general band storage must have as many columns as M in symmetric band storage"};
constexpr Failure kMNotTriOrPentDiag{"tessel:pentasolve:mNotTriOrPentDiag",
                                     "M must be tridiagonal or pentadiagonal"};
constexpr Failure kIllegalDpbtrf{"tessel:pentasolve:illegalDpbtrfValue",
                                 "An input to dpbtrf had an illegal value"};
constexpr Failure kIllegalDgbtrf{"tessel:pentasolve:illegalDgbtrfValue",
                                 "An input to dgbtrf had an illegal value"};
constexpr Failure kQtNotRealSparse{"tessel:pentasolve:QtMustBeReadSparseUpper",
                                   "Qt must be real, sparse, upper tridiagonal matrix"};
constexpr Failure kIncorrectNumRows{
    "tessel:pentasolve:incorrectNumRows",
    "Sparse upper tridiagonal Qt must have as many rows as symmetric pentadiagonal M"};
constexpr Failure kIncorrectNumCols{"tessel:pentasolve:incorrectNumCols",
                                    "Sparse upper tridiagonal Qt should have two more columns than rows"};
constexpr Failure kIncorrectQt{"tessel:pentasolve:incorrectUpperTriDiagQt",
                               "Sparse upper tridiagonal Qt is incorrect"};
constexpr Failure kInvalidWeightMatrix{"tessel:pentasolve:invalidWeightMatrix",
                                       "Weight matrix W must be sparse and diagonal and have size equal to "
                                       "number of columns of upper tridiagonal Qt"};
constexpr Failure kWeightNonzeros{"tessel:pentasolve:matrixMustHaveNonzero", "Weight matrix W must have n nonzeros"};
constexpr Failure kWeightNotDiagonal{"tessel:pentasolve:weightMatrixMustBeSparseAndDiagonal",
                                     "Weight matrix W must be sparse and diagonal"};
constexpr Failure kIllegalDpbtrs{"tessel:pentasolve:illegalDpbtrsValue",
                                 "An input to dpbtrs had an illegal value"};
constexpr Failure kIllegalDgbtrs{"tessel:pentasolve:illegalDgbtrsValue",
                                 "An input to dgbtrs had an illegal value"};

// Sizes handed to LAPACK are 32-bit.
constexpr std::size_t kMaxDimension = 2147483647;

[[noreturn]] void Raise(const Failure& f) { hpxErrMsgIdAndTxt(f.identifier, f.text); }

// The factored band matrix and the working column.
struct Factor {
  int n = 0;     // N, the order of M
  int kd = 0;    // half band width
  int ldSym = 0;  // rows of input 3
  int ldGen = 0;  // rows of input 4
  double* sym = nullptr;  // copy of input 3; the Cholesky factor U (M = U'U)
  double* gen = nullptr;  // copy of input 4; the LU factors on the LU route
  int* pivots = nullptr;  // set on the LU route only
  double* x = nullptr;    // right-hand side, then solution
};

// The two or three stored entries of one column of Qt.
struct QtColumn {
  int count = 0;
  std::size_t row[3] = {0, 0, 0};
  double value[3] = {0, 0, 0};
};

// Solves M y = x in place, with the arguments checked as LAPACK checks them.
void SolveInPlace(const Factor& f) {
  const int one = 1;
  int info = 0;
  if (f.pivots == nullptr) {
    if (f.ldSym < f.kd + 1 || f.n < 1) Raise(kIllegalDpbtrs);
    dpbtrs_("U", &f.n, &f.kd, &one, f.sym, &f.ldSym, f.x, &f.n, &info, 1);
    if (info < 0) Raise(kIllegalDpbtrs);
  } else {
    if (f.ldGen < 3 * f.kd + 1 || f.n < 1) Raise(kIllegalDgbtrs);
    dgbtrs_("N", &f.n, &f.kd, &f.kd, &one, f.gen, &f.ldGen, f.pivots, f.x, &f.n, &info, 1);
    if (info < 0) Raise(kIllegalDgbtrs);
  }
}

// q' M^-1 q for one column by a full banded solve.
double QuadraticFormBySolve(const Factor& f, const QtColumn& q) {
  std::memset(f.x, 0, static_cast<std::size_t>(f.n) * sizeof(double));
  for (int k = 0; k < q.count; ++k) f.x[q.row[k]] = q.value[k];
  SolveInPlace(f);
  double s = 0.0;
  for (int k = 0; k < q.count; ++k) s += f.x[q.row[k]] * q.value[k];
  return s;
}

// Walks the columns of Qt with one cursor over its stored entries, checking
// the structure of Qt and W column by column, and fills the output.
void WalkColumns(const Factor& f, const hvArray* w, const hvArray* qt, std::size_t n, double* out) {
  const hvIndex* jc = hvGetJc_730(qt);
  const hvIndex* ir = hvGetIr_730(qt);
  const double* qv = hvGetPr(qt);
  const std::size_t capacity = hvGetNzmax_730(qt);
  const hvIndex* jcW = hvGetJc_730(w);
  const hvIndex* irW = hvGetIr_730(w);
  const double* wv = hvGetPr(w);
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Cumulative count of stored entries after column i; the earlier test
    // wins for small n.
    std::size_t expected;
    if (i == 0) {
      expected = 1;
    } else if (i == n - 2) {
      expected = 3 * n - 7;
    } else if (i == n - 1) {
      expected = 3 * n - 6;
    } else {
      expected = 3 * i;
    }
    if (jc[i + 1] != expected) Raise(kIncorrectQt);

    QtColumn q;
    auto take = [&](std::size_t row) {
      // The capacity test guards the read; a sound Qt never reaches it.
      if (cursor >= capacity || ir[cursor] != row) Raise(kIncorrectQt);
      q.row[q.count] = row;
      q.value[q.count] = qv[cursor];
      ++q.count;
      ++cursor;
    };
    if (i >= 2) take(i - 2);
    if (i >= 1 && i + 2 <= n) take(i - 1);
    if (i + 3 <= n) take(i);

    const double s = QuadraticFormBySolve(f, q);

    if (irW[i] != i || jcW[i] != i) Raise(kWeightNotDiagonal);
    out[i] = s * wv[i];
  }
}

}  // namespace

void Solve(int nOutputs, hvArray* outputs[], int nInputs, const hvArray* inputs[]) {
  if (nOutputs > 1 || nInputs != 4) Raise(kNumArgIncorrect);
  const hvArray* w = inputs[0];
  const hvArray* qt = inputs[1];
  const hvArray* mSym = inputs[2];
  const hvArray* mGen = inputs[3];

  if (hvGetPi(mSym) != nullptr) Raise(kMNotReal);

  const std::size_t n = hvGetN(qt);
  if (n > kMaxDimension) Raise(kWTooLarge);
  const std::size_t bigN = hvGetN(mSym);
  if (bigN > kMaxDimension) Raise(kQtTooLarge);
  const std::size_t rowsSym = hvGetM(mSym);
  const std::size_t rowsGen = hvGetM(mGen);
  if (rowsSym > kMaxDimension || rowsGen > kMaxDimension) Raise(kMTooLarge);

  // Both storages are read as rows x N values: they must be full, and the
  // general storage must have at least N columns.
  if (hvIsSparse(mSym) || hvIsSparse(mGen)) Raise(kMNotFull);
  if (hvGetN(mGen) < bigN) Raise(kMGeneralBandTooNarrow);

  Factor f;
  f.n = static_cast<int>(bigN);
  f.ldSym = static_cast<int>(rowsSym);
  f.ldGen = static_cast<int>(rowsGen);
  // Below 2^62 values each: no overflow.
  const std::size_t symValues = rowsSym * bigN;
  const std::size_t genValues = rowsGen * bigN;
  f.sym = static_cast<double*>(hvCalloc(symValues, sizeof(double)));
  if (symValues != 0) std::memcpy(f.sym, hvGetPr(mSym), symValues * sizeof(double));
  f.gen = static_cast<double*>(hvCalloc(genValues, sizeof(double)));
  if (genValues != 0) std::memcpy(f.gen, hvGetPr(mGen), genValues * sizeof(double));

  if (rowsGen == 4) {
    f.kd = 1;
  } else if (rowsGen == 7) {
    f.kd = 2;
  } else {
    Raise(kMNotTriOrPentDiag);
  }

  // Cholesky first; LU when M is not positive definite.
  int info = 0;
  if (f.ldSym < f.kd + 1) Raise(kIllegalDpbtrf);
  dpbtrf_("U", &f.n, &f.kd, f.sym, &f.ldSym, &info, 1);
  if (info < 0) Raise(kIllegalDpbtrf);
  if (info > 0) {
    f.pivots = static_cast<int*>(hvCalloc(bigN, sizeof(int)));
    if (f.ldGen < 3 * f.kd + 1) Raise(kIllegalDgbtrf);
    info = 0;
    dgbtrf_(&f.n, &f.n, &f.kd, &f.kd, f.gen, &f.ldGen, f.pivots, &info);
    if (info < 0) Raise(kIllegalDgbtrf);
    // A positive info (an exactly singular U) is not an error here.
  }

  if (!hvIsSparse(qt) || hvGetPi(qt) != nullptr) Raise(kQtNotRealSparse);
  if (hvGetM(qt) != bigN) Raise(kIncorrectNumRows);
  if (n != bigN + 2) Raise(kIncorrectNumCols);
  if (hvGetJc_730(qt)[0] != 0) Raise(kIncorrectQt);

  f.x = static_cast<double*>(hvCalloc(bigN, sizeof(double)));

  if (hvGetPi(w) != nullptr || !hvIsSparse(w) || hvGetM(w) != n || hvGetN(w) != n || hvGetNzmax_730(w) < n) {
    Raise(kInvalidWeightMatrix);
  }
  if (hvGetJc_730(w)[n] != n) Raise(kWeightNonzeros);

  hvArray* result = hvCreateDoubleMatrix_730(n, 1, hvREAL);
  outputs[0] = result;

  WalkColumns(f, w, qt, n, hvGetPr(result));

  hvFree(f.pivots);
  hvFree(f.sym);
  hvFree(f.gen);
  hvFree(f.x);
}

}  // namespace pentasolve
