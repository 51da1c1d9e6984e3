// The smoothing-spline solve.
//
// An error leaves these functions through hpxErrMsgIdAndTxt without running
// any clean-up code in their frames, so they hold nothing but plain values
// and pointers; every working array comes from hvCalloc, which the host
// releases when a call ends in an error.

#include "pentasolve/pentasolve.h"

#include <cstddef>
#include <cmath>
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

// The factored band matrix and the working storage of the walk.
struct Factor {
  int n = 0;     // N, the order of M
  int kd = 0;    // half band width
  int ldSym = 0;  // rows of input 3
  int ldGen = 0;  // rows of input 4
  double* sym = nullptr;  // copy of input 3; the Cholesky factor U (M = U'U)
  double* gen = nullptr;  // copy of input 4 on the LU route; its LU factors
  int* pivots = nullptr;  // set on the LU route only
  double* x = nullptr;    // right-hand side, then solution (column solves)
  // R_j of InverseBlockFactors as blocks[3 j ..] = r00, r01, r11, j = 0..N
  double* blocks = nullptr;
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

// sqrt(a^2 + b^2); the plain formula where it can neither overflow nor lose
// digits to underflow, else the library's careful one.
inline double Norm2(double a, double b) {
  const double h = std::sqrt(a * a + b * b);
  if (h > 1e-150 && h < 1e150) return h;
  return std::hypot(a, b);
}

// U(i, k) of the band Cholesky factor; zero outside the band and beyond N.
inline double FactorEntry(const Factor& f, std::size_t i, std::size_t k) {
  if (k >= static_cast<std::size_t>(f.n) || k < i || k - i > static_cast<std::size_t>(f.kd)) return 0.0;
  return f.sym[(static_cast<std::size_t>(f.kd) + i - k) + k * static_cast<std::size_t>(f.ldSym)];
}

// The selected inverse of M in factored form, from its Cholesky factor
// M = U'U (L = U' lower triangular with kd <= 2 subdiagonals).
//
// Let T_j be the trailing block of L from row and column j, and Y_j the first
// two columns of T_j^-1. Y_j'Y_j is the 2 x 2 block of M^-1 at rows and
// columns j, j+1 (the trailing block of M^-1 is (T_j T_j')^-1). With
// T_j = [u 0; l T_(j+1)], where l holds U(j, j+1) and U(j, j+2),
//   Y_j = [1/u 0; -Y_(j+1) l / u  Y_(j+1) e1],
// so from Y_(j+1) = Q R_(j+1) (Q with orthonormal columns) follows
//   Y_j = diag(1, Q) S,  S = [1/u 0; -R_(j+1) l / u  R_(j+1) e1]  (3 x 2),
// and the R factor of S is R_j. Going backwards from R_N = 0, two plane
// rotations per row give every R_j: O(N) time, three numbers per row.
//
// This is the square-root form of the backward recurrence for the entries of
// M^-1 near the diagonal. It forms q' M^-1 q as a sum of squares (see
// QuadraticFormFromBlocks) instead of adding up entries of M^-1 weighted by
// the entries of q, which cancel badly when M is ill-conditioned; its results
// stay as close to the exact ones as those of the column-by-column solves.
void InverseBlockFactors(const Factor& f) {
  const std::size_t n = static_cast<std::size_t>(f.n);
  double* r = f.blocks;
  r[3 * n] = r[3 * n + 1] = r[3 * n + 2] = 0.0;
  for (std::size_t j = n; j-- > 0;) {
    const double inverse = 1.0 / FactorEntry(f, j, j);
    const double l0 = FactorEntry(f, j, j + 1);
    const double l1 = FactorEntry(f, j, j + 2);
    const double* next = r + 3 * (j + 1);  // R_(j+1) = [next0 next1; 0 next2]
    // S = [s00 0; s10 s11; s20 0]
    const double s00 = inverse;
    const double s10 = -(next[0] * l0 + next[1] * l1) * inverse;
    const double s20 = -(next[2] * l1) * inverse;
    const double s11 = next[0];
    // Rotate rows 1 and 2 to clear s20; column 2 becomes (0, t1, t2).
    const double rho = Norm2(s10, s20);
    double t1 = s11, t2 = 0.0;
    if (rho != 0.0) {
      t1 = (s10 / rho) * s11;
      t2 = -(s20 / rho) * s11;
    }
    // Rotate rows 0 and 1 to clear rho.
    const double r00 = Norm2(s00, rho);
    r[3 * j] = r00;
    r[3 * j + 1] = (rho / r00) * t1;
    r[3 * j + 2] = Norm2((s00 / r00) * t1, t2);
  }
}

// q' M^-1 q = |L^-1 q|^2 for one column. q lives on consecutive rows lo..hi;
// so does z = L^-1 q up to row hi (a small triangular solve), and below it
// z solves T_(hi+1) z_tail = -c, c = L(hi+1.., lo..hi) z_head living on rows
// hi+1, hi+2, so |z_tail|^2 = |Y_(hi+1) c|^2 = |R_(hi+1) c|^2. The argument
// check is the one the solve would make at this point of the walk.
double QuadraticFormFromBlocks(const Factor& f, const QtColumn& q) {
  if (f.ldSym < f.kd + 1 || f.n < 1) Raise(kIllegalDpbtrs);
  if (q.count == 0) return 0.0;
  const std::size_t n = static_cast<std::size_t>(f.n);
  double z[3];
  double sum = 0.0;
  for (int a = 0; a < q.count; ++a) {
    double v = q.value[a];
    for (int b = 0; b < a; ++b) v -= FactorEntry(f, q.row[b], q.row[a]) * z[b];
    z[a] = v / FactorEntry(f, q.row[a], q.row[a]);
    sum += z[a] * z[a];
  }
  const std::size_t below = q.row[q.count - 1] + 1;
  if (below < n) {
    double c[2] = {0.0, 0.0};
    for (std::size_t k = 0; k < 2; ++k) {
      for (int b = 0; b < q.count; ++b) c[k] += FactorEntry(f, q.row[b], below + k) * z[b];
    }
    const double* r = f.blocks + 3 * below;
    const double y0 = r[0] * c[0] + r[1] * c[1];
    const double y1 = r[2] * c[1];
    sum += y0 * y0 + y1 * y1;
  }
  return sum;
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

    const double s = f.blocks != nullptr ? QuadraticFormFromBlocks(f, q) : QuadraticFormBySolve(f, q);

    if (irW[i] != i || jcW[i] != i) Raise(kWeightNotDiagonal);
    out[i] = s * wv[i];
  }
}

}  // namespace

void Solve(int nOutputs, hvArray* outputs[], int nInputs, const hvArray* inputs[], Route route) {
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
  // Below 2^62 values: no overflow. The general band storage is copied only
  // when the LU route needs it.
  const std::size_t symValues = rowsSym * bigN;
  f.sym = static_cast<double*>(hvCalloc(symValues, sizeof(double)));
  if (symValues != 0) std::memcpy(f.sym, hvGetPr(mSym), symValues * sizeof(double));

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
    const std::size_t genValues = rowsGen * bigN;
    f.gen = static_cast<double*>(hvCalloc(genValues, sizeof(double)));
    if (genValues != 0) std::memcpy(f.gen, hvGetPr(mGen), genValues * sizeof(double));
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

  // Working storage of the walk: the dense column for the solves, or the
  // factored diagonal blocks of M^-1.
  const bool selected = route == Route::kSelectedInverse && f.pivots == nullptr;
  if (selected) {
    f.blocks = static_cast<double*>(hvCalloc(3 * (bigN + 1), sizeof(double)));
  } else {
    f.x = static_cast<double*>(hvCalloc(bigN, sizeof(double)));
  }

  if (hvGetPi(w) != nullptr || !hvIsSparse(w) || hvGetM(w) != n || hvGetN(w) != n || hvGetNzmax_730(w) < n) {
    Raise(kInvalidWeightMatrix);
  }
  if (hvGetJc_730(w)[n] != n) Raise(kWeightNonzeros);

  hvArray* result = hvCreateDoubleMatrix_730(n, 1, hvREAL);
  outputs[0] = result;

  if (selected) InverseBlockFactors(f);
  WalkColumns(f, w, qt, n, hvGetPr(result));

  hvFree(f.pivots);
  hvFree(f.sym);
  hvFree(f.gen);
  hvFree(f.x);
  hvFree(f.blocks);
}

void SolveByColumnSolves(int nOutputs, hvArray* outputs[], int nInputs, const hvArray* inputs[]) {
  Solve(nOutputs, outputs, nInputs, inputs, Route::kColumnSolves);
}

}  // namespace pentasolve
