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
#include <utility>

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
};

// The two or three stored entries of one column of Qt.
struct QtColumn {
  int count = 0;
  std::size_t row[3] = {0, 0, 0};
  double value[3] = {0, 0, 0};
};

// Qt and W as the walk over the columns reads them.
struct ColumnInputs {
  std::size_t n = 0;  // columns of Qt
  const hvIndex* jc = nullptr;
  const hvIndex* ir = nullptr;
  const double* values = nullptr;
  std::size_t capacity = 0;
  const hvIndex* jcW = nullptr;
  const hvIndex* irW = nullptr;
  const double* weights = nullptr;
};

ColumnInputs ColumnsOf(const hvArray* w, const hvArray* qt) {
  ColumnInputs c;
  c.n = hvGetN(qt);
  c.jc = hvGetJc_730(qt);
  c.ir = hvGetIr_730(qt);
  c.values = hvGetPr(qt);
  c.capacity = hvGetNzmax_730(qt);
  c.jcW = hvGetJc_730(w);
  c.irW = hvGetIr_730(w);
  c.weights = hvGetPr(w);
  return c;
}

// Cumulative count of stored entries of a sound Qt after column i; the
// earlier test wins for small n.
inline std::size_t CumulativeCount(std::size_t i, std::size_t n) {
  if (i == 0) return 1;
  if (i == n - 2) return 3 * n - 7;
  if (i == n - 1) return 3 * n - 6;
  return 3 * i;
}

// Checks column i of Qt and takes its entries: its cumulative count, then
// each stored entry's row. A walk in column order that stops at the first
// failure reaches column i with its cursor at the cumulative count of column
// i - 1, so the entries are read from there.
const Failure* ReadColumn(const ColumnInputs& c, std::size_t i, QtColumn* q) {
  if (c.jc[i + 1] != CumulativeCount(i, c.n)) return &kIncorrectQt;
  std::size_t cursor = i == 0 ? 0 : CumulativeCount(i - 1, c.n);
  const std::size_t n = c.n;
  auto take = [&](std::size_t row) {
    // The capacity test guards the read; a sound Qt never reaches it.
    if (cursor >= c.capacity || c.ir[cursor] != row) return false;
    q->row[q->count] = row;
    q->value[q->count] = c.values[cursor];
    ++q->count;
    ++cursor;
    return true;
  };
  if (i >= 2 && !take(i - 2)) return &kIncorrectQt;
  if (i >= 1 && i + 2 <= n && !take(i - 1)) return &kIncorrectQt;
  if (i + 3 <= n && !take(i)) return &kIncorrectQt;
  return nullptr;
}

inline bool WeightOnDiagonal(const ColumnInputs& c, std::size_t i) { return c.irW[i] == i && c.jcW[i] == i; }

// Every check the walk in column order makes at column i, in its order: Qt,
// the solve's own argument check (N = 0, only with n = 2, leaves nothing to
// solve), W.
const Failure* CheckColumn(const ColumnInputs& c, std::size_t i, std::size_t bigN, const Failure& solveFailure,
                           QtColumn* q) {
  if (const Failure* failure = ReadColumn(c, i, q)) return failure;
  if (bigN < 1) return &solveFailure;
  if (!WeightOnDiagonal(c, i)) return &kWeightNotDiagonal;
  return nullptr;
}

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

// U(i, k) of the band Cholesky factor; zero outside the band and beyond N.
inline double FactorEntry(const Factor& f, std::size_t i, std::size_t k) {
  if (k >= static_cast<std::size_t>(f.n) || k < i || k - i > static_cast<std::size_t>(f.kd)) return 0.0;
  return f.sym[(static_cast<std::size_t>(f.kd) + i - k) + k * static_cast<std::size_t>(f.ldSym)];
}

// The selected inverse of M from its Cholesky factor M = U'U (L = U' lower
// triangular with kd <= 2 subdiagonals).
//
// Let T_j be the trailing block of L from row and column j, and Y_j the first
// two columns of T_j^-1. Y_j'Y_j is the 2 x 2 block of M^-1 at rows and
// columns j, j+1 (the trailing block of M^-1 is (T_j T_j')^-1). With
// T_j = [u 0; l T_(j+1)], where l holds U(j, j+1) and U(j, j+2),
//   Y_j = [1/u 0; -Y_(j+1) l / u  Y_(j+1) e1],
// so from Y_(j+1) = Q R_(j+1) (Q with orthonormal columns) follows
//   Y_j = diag(1, Q) S,  S = [1/u 0; -R_(j+1) l / u  R_(j+1) e1]  (3 x 2),
// and the R factor of S is R_j: from R_N = 0 backwards, O(1) work per row.
//
// q' M^-1 q = |L^-1 q|^2 for one column of Qt. q lives on consecutive rows
// lo..hi; so does z = L^-1 q up to row hi (a small triangular solve), and
// below it z solves T_(hi+1) z_tail = -c, c = L(hi+1.., lo..hi) z_head living
// on rows hi+1, hi+2, so |z_tail|^2 = |Y_(hi+1) c|^2 = |R_(hi+1) c|^2. The
// result is a sum of squares; adding up entries of M^-1 weighted by the
// entries of q instead cancels badly when M is ill-conditioned (10 to 30
// times the error of the column solves on the tests' stiff splines).
//
// R_k is kept without its square roots: d0 = r00^2, m = r01 / r00,
// d1 = r11^2, so that |R_k c|^2 = d0 (c0 + m c1)^2 + d1 c1^2. The rotations
// that make R_k from S, in this form, with u = U(k, k), l0 = U(k, k+1),
// l1 = U(k, k+2), t = l0 + m l1, e = 1 + d1 l1^2 and F = e + d0 t^2:
//   d0' = F / u^2,   m' = -u d0 t / F,   d1' = d0 e / F.
// Every sum in them is one of squares except t, which the rotations form
// alike, so the results are as accurate, at a third of the work (no square
// root, one division from row to row). d0 is the diagonal entry of M^-1 at
// row k and d1 its Schur complement in the 2 x 2 block, so the squares stay
// in the double range wherever M^-1 does.
struct SquaredBlock {
  double d0 = 0.0;
  double m = 0.0;
  double d1 = 0.0;
};

// R_k from R_(k+1); iu = 1 / u.
inline SquaredBlock StepBack(const SquaredBlock& next, double u, double iu, double l0, double l1) {
  const double t = l0 + next.m * l1;
  const double e = 1.0 + next.d1 * (l1 * l1);
  const double big = e + next.d0 * (t * t);
  const double g = 1.0 / big;
  SquaredBlock r;
  r.d0 = big * (iu * iu);
  r.m = -(u * next.d0 * t) * g;
  r.d1 = next.d0 * e * g;
  return r;
}

inline double TailOfColumn(const SquaredBlock& r, double c0, double c1) {
  const double y0 = c0 + r.m * c1;
  return r.d0 * (y0 * y0) + r.d1 * (c1 * c1);
}

// |z_head|^2 of one column; sets c and hi + 1 (N when there is no tail).
double HeadOfColumn(const Factor& f, const QtColumn& q, double c[2], std::size_t* below) {
  const std::size_t n = static_cast<std::size_t>(f.n);
  double z[3];
  double sum = 0.0;
  for (int a = 0; a < q.count; ++a) {
    double v = q.value[a];
    for (int b = 0; b < a; ++b) v -= FactorEntry(f, q.row[b], q.row[a]) * z[b];
    z[a] = v / FactorEntry(f, q.row[a], q.row[a]);
    sum += z[a] * z[a];
  }
  c[0] = c[1] = 0.0;
  *below = q.count == 0 ? n : q.row[q.count - 1] + 1;
  if (*below < n) {
    for (std::size_t k = 0; k < 2; ++k) {
      for (int b = 0; b < q.count; ++b) c[k] += FactorEntry(f, q.row[b], *below + k) * z[b];
    }
  }
  return sum;
}

// Walks the columns of Qt in order, checking the structure of Qt and W
// column by column, and fills the output with one banded solve per column.
void WalkColumns(const Factor& f, const ColumnInputs& c, double* out) {
  for (std::size_t i = 0; i < c.n; ++i) {
    QtColumn q;
    if (const Failure* failure = ReadColumn(c, i, &q)) Raise(*failure);
    const double s = QuadraticFormBySolve(f, q);
    if (!WeightOnDiagonal(c, i)) Raise(kWeightNotDiagonal);
    out[i] = s * c.weights[i];
  }
}

// The Cholesky route in one pass over the columns from last to first: the
// squared blocks are made row by row as the pass comes to them, and every
// column's output from its Qt entries, the factor rows it touches and the
// block below it. Nothing is stored beyond the output.
//
// The checks of Qt and W are the walk's in column order; a failure found on
// the way is kept and the one of the lowest column reported at the end, as
// the walk in column order would have stopped there.
template <int KD>
void SelectedInverseBackward(const Factor& f, const ColumnInputs& c, double* out) {
  const std::size_t n = c.n;
  const std::size_t bigN = static_cast<std::size_t>(f.n);
  const std::size_t ld = static_cast<std::size_t>(f.ldSym);
  // diag(k)[-d] = U(k - d, k)
  auto diag = [&](std::size_t k) { return f.sym + KD + k * ld; };
  SquaredBlock r;  // R_k
  std::size_t k = bigN;
  const Failure* failure = nullptr;
  // 1 / U(j, j) for j = i - 2 .. i + 1, one division per row (zero beyond N).
  double inv0 = 0.0, inv1 = 0.0, inv2 = 0.0, inv3 = 0.0;
  for (std::size_t i = n; i-- > 0;) {
    inv3 = inv2;
    inv2 = inv1;
    inv1 = inv0;
    inv0 = i >= 2 ? 1.0 / diag(i - 2)[0] : 0.0;
    if (i + 1 < k) {
      k = i + 1;
      const double l0 = k + 1 < bigN ? diag(k + 1)[-1] : 0.0;
      const double l1 = KD == 2 && k + 2 < bigN ? diag(k + 2)[-KD] : 0.0;
      r = StepBack(r, diag(k)[0], inv3, l0, l1);
    }
    // Columns with three entries and two factor rows below them.
    if (i >= 2 && i + 5 <= n) {
      const std::size_t p = 3 * i - 3;
      if (c.jc[i + 1] == 3 * i && p + 2 < c.capacity && c.ir[p] == i - 2 && c.ir[p + 1] == i - 1 &&
          c.ir[p + 2] == i && WeightOnDiagonal(c, i)) {
        const double* u1 = diag(i - 1);
        const double* u2 = diag(i);
        const double* u3 = diag(i + 1);
        const double* u4 = diag(i + 2);
        const double z0 = c.values[p] * inv0;
        const double z1 = (c.values[p + 1] - u1[-1] * z0) * inv1;
        double v2 = c.values[p + 2];
        if constexpr (KD == 2) v2 -= u2[-2] * z0;
        const double z2 = (v2 - u2[-1] * z1) * inv2;
        double c0 = u3[-1] * z2;
        double c1 = 0.0;
        if constexpr (KD == 2) {
          c0 = u3[-2] * z1 + c0;
          c1 = u4[-2] * z2;
        }
        const double s = ((z0 * z0 + z1 * z1) + z2 * z2) + TailOfColumn(r, c0, c1);
        out[i] = s * c.weights[i];
        continue;
      }
    }
    QtColumn q;
    if (const Failure* columnFailure = CheckColumn(c, i, bigN, kIllegalDpbtrs, &q)) {
      failure = columnFailure;
      continue;
    }
    double cc[2];
    std::size_t below;
    double s = HeadOfColumn(f, q, cc, &below);
    if (below < bigN) s += TailOfColumn(r, cc[0], cc[1]);
    out[i] = s * c.weights[i];
  }
  if (failure != nullptr) Raise(*failure);
}

// Thin QR of a (C + 1) x C matrix by Householder reflections: s = q r with
// q's columns orthonormal and r upper triangular.
template <int C>
void ThinQr(double s[C + 1][C], double q[C + 1][C], double r[C][C]) {
  constexpr int R = C + 1;
  double v[C][R];
  double vv[C];
  for (int k = 0; k < C; ++k) {
    double norm2 = 0.0;
    for (int i = k; i < R; ++i) norm2 += s[i][k] * s[i][k];
    const double norm = std::sqrt(norm2);
    const double alpha = s[k][k] > 0 ? -norm : norm;
    for (int i = 0; i < R; ++i) v[k][i] = i < k ? 0.0 : s[i][k];
    v[k][k] -= alpha;
    vv[k] = 0.0;
    for (int i = k; i < R; ++i) vv[k] += v[k][i] * v[k][i];
    if (vv[k] == 0.0) continue;
    for (int j = k; j < C; ++j) {
      double dot = 0.0;
      for (int i = k; i < R; ++i) dot += v[k][i] * s[i][j];
      const double g = 2.0 * dot / vv[k];
      for (int i = k; i < R; ++i) s[i][j] -= g * v[k][i];
    }
  }
  for (int i = 0; i < C; ++i) {
    for (int j = 0; j < C; ++j) r[i][j] = j < i ? 0.0 : s[i][j];
  }
  for (int i = 0; i < R; ++i) {
    for (int j = 0; j < C; ++j) q[i][j] = i == j ? 1.0 : 0.0;
  }
  for (int k = C; k-- > 0;) {
    if (vv[k] == 0.0) continue;
    for (int j = 0; j < C; ++j) {
      double dot = 0.0;
      for (int i = k; i < R; ++i) dot += v[k][i] * q[i][j];
      const double g = 2.0 * dot / vv[k];
      for (int i = k; i < R; ++i) q[i][j] -= g * v[k][i];
    }
  }
}

// The LU route in one pass over the columns from last to first.
//
// dgbtrf factors M as P_0 L_0 P_1 L_1 ... U: step j swaps rows j and
// ipiv(j) <= j + KD, then subtracts multiples (the multipliers of column j)
// of row j from rows j+1 .. j+KD; U's band widens to 2 KD by the
// interchanges. q' M^-1 q = a'b with a = U'^-1 q and b = L^-1 P q (the
// steps applied to q), which the column solves form as q'(U^-1 b). With q
// on rows lo..hi, both a and b up to row hi come from a few rows of the
// factors around the column; below row h = hi, a follows from its last 2 KD
// values (the window wa) and b from its next KD values after step h (wb)
// by the factors alone: a_tail = A_h wa, b_tail = B_h wb. So
//   q' M^-1 q = (head of a'b) + wa' A_h' B_h wb.
// A_h and B_h are kept as Q R with orthonormal Q, as R_a, R_b and the
// cross product C = Q_a' Q_b, whose entries lie within 1:
//   wa' A_h' B_h wb = (R_a wa)' C (R_b wb),
// which, like the solves, errs by a few units of roundoff in |a_tail| |b_tail|.
// From h + 1 to h the bases gain one row in front (a_(h+1), b_(h+1)): with
// the new first rows alpha', beta' and the maps F, G from the windows at h
// to those at h + 1,
//   S_a = [alpha'; R_a F] = Q_s R_a',  S_b = [beta'; R_b G] = Q_t R_b',
//   C' = Q_s' [1 0; 0 C] Q_t,
// two small QR factorizations per row: O(1) work per row.
template <int KD>
void LuInverseBackward(const Factor& f, const ColumnInputs& c, double* out) {
  constexpr int WA = 2 * KD;  // window of a
  constexpr int WB = KD;      // window of b
  const std::size_t n = c.n;
  const std::size_t bigN = static_cast<std::size_t>(f.n);
  const std::size_t ld = static_cast<std::size_t>(f.ldGen);
  // U(m, k) for 0 <= k - m <= 2 KD, L(k + t, k) for 1 <= t <= KD, zero
  // outside the matrix.
  auto upper = [&](std::ptrdiff_t m, std::size_t k) {
    if (m < 0 || k >= bigN) return 0.0;
    return f.gen[(2 * KD + static_cast<std::size_t>(m) - k) + k * ld];
  };
  auto lower = [&](std::size_t k, std::size_t t) {
    if (k + t >= bigN) return 0.0;
    return f.gen[(2 * KD + t) + k * ld];
  };
  auto pivotOffset = [&](std::size_t k) {
    // A pivot out of its range (only from a broken factorization) swaps
    // nothing.
    const std::size_t p = static_cast<std::size_t>(f.pivots[k]) - 1;
    return p >= k && p - k <= static_cast<std::size_t>(KD) ? p - k : 0;
  };
  // State at h: bases of the tails below row h (none below N - 1).
  double ra[WA][WA] = {}, rb[WB][WB] = {}, cross[WA][WB] = {};
  for (int t = 0; t < WB; ++t) cross[t][t] = 1.0;
  std::size_t h = bigN == 0 ? 0 : bigN - 1;
  const Failure* failure = nullptr;
  for (std::size_t i = n; i-- > 0;) {
    QtColumn q;
    if (const Failure* columnFailure = CheckColumn(c, i, bigN, kIllegalDgbtrs, &q)) {
      failure = columnFailure;
      continue;
    }
    if (q.count == 0) {
      out[i] = 0.0;
      continue;
    }
    const std::size_t lo = q.row[0], hi = q.row[q.count - 1];
    while (h > hi) {
      --h;
      // a: a_(h+1) = alpha' wa, wa = (a_(h+1-WA) .. a_h).
      const std::size_t k = h + 1;
      const double inverse = 1.0 / upper(static_cast<std::ptrdiff_t>(k), k);
      double alpha[WA];
      for (int t = 0; t < WA; ++t) {
        alpha[t] = -upper(static_cast<std::ptrdiff_t>(k) - WA + t, k) * inverse;
      }
      double sa[WA + 1][WA];
      for (int j = 0; j < WA; ++j) sa[0][j] = alpha[j];
      // R_a F: F shifts the window and appends alpha' wa.
      for (int r = 0; r < WA; ++r) {
        for (int j = 0; j < WA; ++j) sa[r + 1][j] = (j >= 1 ? ra[r][j - 1] : 0.0) + ra[r][WA - 1] * alpha[j];
      }
      // b: step k swaps b_k with b_(k + p), then b_(k+t) -= L(k+t, k) b_k.
      // In terms of wb = (b_k .. b_(k+KD-1)) after step h (b_(k+KD) is 0):
      const std::size_t p = pivotOffset(k);
      double ext[WB + 1][WB] = {};  // (b_k .. b_(k+KD)) after the swap
      for (int t = 0; t < WB; ++t) ext[t][t] = 1.0;
      for (int j = 0; j < WB; ++j) std::swap(ext[0][j], ext[p][j]);
      double sb[WB + 1][WB];
      for (int j = 0; j < WB; ++j) sb[0][j] = ext[0][j];
      double g[WB][WB];
      for (int t = 0; t < WB; ++t) {
        for (int j = 0; j < WB; ++j) g[t][j] = ext[t + 1][j] - lower(k, static_cast<std::size_t>(t) + 1) * ext[0][j];
      }
      for (int r = 0; r < WB; ++r) {
        for (int j = 0; j < WB; ++j) {
          double v = 0.0;
          for (int t = 0; t < WB; ++t) v += rb[r][t] * g[t][j];
          sb[r + 1][j] = v;
        }
      }
      double qs[WA + 1][WA], qt[WB + 1][WB];
      ThinQr<WA>(sa, qs, ra);
      ThinQr<WB>(sb, qt, rb);
      // C' = Q_s' [1 0; 0 C] Q_t
      double dq[WA + 1][WB];
      for (int j = 0; j < WB; ++j) {
        dq[0][j] = qt[0][j];
        for (int r = 0; r < WA; ++r) {
          double v = 0.0;
          for (int t = 0; t < WB; ++t) v += cross[r][t] * qt[t + 1][j];
          dq[r + 1][j] = v;
        }
      }
      for (int r = 0; r < WA; ++r) {
        for (int j = 0; j < WB; ++j) {
          double v = 0.0;
          for (int t = 0; t < WA + 1; ++t) v += qs[t][r] * dq[t][j];
          cross[r][j] = v;
        }
      }
    }
    // The head: a on rows lo..hi by the triangular solve, b by the steps
    // from lo - KD to hi, which touch rows lo - KD .. hi + KD only.
    const std::size_t first = lo >= static_cast<std::size_t>(KD) ? lo - KD : 0;
    // a on rows hi - 2 - WA .. hi (zero before lo), b on rows first .. hi + KD.
    double av[3 + WA] = {};
    const std::ptrdiff_t aBase = static_cast<std::ptrdiff_t>(hi) + 1 - (3 + WA);
    double bv[3 + 2 * KD] = {};
    for (int a = 0; a < q.count; ++a) {
      const std::size_t row = q.row[a];
      double v = q.value[a];
      for (std::size_t m = row > static_cast<std::size_t>(WA) ? row - WA : 0; m < row; ++m) {
        if (m >= lo) v -= upper(static_cast<std::ptrdiff_t>(m), row) * av[m - aBase];
      }
      av[row - aBase] = v / upper(static_cast<std::ptrdiff_t>(row), row);
      bv[row - first] = q.value[a];
    }
    for (std::size_t j = first; j <= hi; ++j) {
      std::swap(bv[j - first], bv[j - first + pivotOffset(j)]);
      for (std::size_t t = 1; t <= static_cast<std::size_t>(KD); ++t) bv[j + t - first] -= lower(j, t) * bv[j - first];
    }
    double s = 0.0;
    for (std::size_t row = lo; row <= hi; ++row) s += av[row - aBase] * bv[row - first];
    if (hi + 1 < bigN) {
      double ya[WA], yb[WB];
      for (int r = 0; r < WA; ++r) {
        ya[r] = 0.0;
        for (int t = r; t < WA; ++t) ya[r] += ra[r][t] * av[3 + t];
      }
      for (int r = 0; r < WB; ++r) {
        yb[r] = 0.0;
        for (int t = r; t < WB; ++t) yb[r] += rb[r][t] * bv[hi + 1 + t - first];
      }
      double tail = 0.0;
      for (int r = 0; r < WA; ++r) {
        double v = 0.0;
        for (int j = 0; j < WB; ++j) v += cross[r][j] * yb[j];
        tail += ya[r] * v;
      }
      s += tail;
    }
    out[i] = s * c.weights[i];
  }
  if (failure != nullptr) Raise(*failure);
}

// The sizes of the inputs.
struct Sizes {
  std::size_t n = 0;        // columns of Qt and order of W
  std::size_t bigN = 0;     // N, the order of M
  std::size_t rowsSym = 0;  // rows of M in symmetric band storage
  std::size_t rowsGen = 0;  // rows of M in general band storage
};

// The argument count, then the sizes and storage of the inputs as far as
// they can be told before M is factored.
Sizes CheckArguments(int nOutputs, int nInputs, const hvArray* inputs[]) {
  if (nOutputs > 1 || nInputs != 4) Raise(kNumArgIncorrect);
  const hvArray* qt = inputs[1];
  const hvArray* mSym = inputs[2];
  const hvArray* mGen = inputs[3];

  if (hvGetPi(mSym) != nullptr) Raise(kMNotReal);

  Sizes s;
  s.n = hvGetN(qt);
  if (s.n > kMaxDimension) Raise(kWTooLarge);
  s.bigN = hvGetN(mSym);
  if (s.bigN > kMaxDimension) Raise(kQtTooLarge);
  s.rowsSym = hvGetM(mSym);
  s.rowsGen = hvGetM(mGen);
  if (s.rowsSym > kMaxDimension || s.rowsGen > kMaxDimension) Raise(kMTooLarge);

  // Both storages are read as rows x N values: they must be full, and the
  // general storage must have at least N columns.
  if (hvIsSparse(mSym) || hvIsSparse(mGen)) Raise(kMNotFull);
  if (hvGetN(mGen) < s.bigN) Raise(kMGeneralBandTooNarrow);
  return s;
}

// Factors M: by band Cholesky, or by band LU when M is not positive
// definite.
Factor FactorBand(const hvArray* mSym, const hvArray* mGen, const Sizes& s) {
  Factor f;
  f.n = static_cast<int>(s.bigN);
  f.ldSym = static_cast<int>(s.rowsSym);
  f.ldGen = static_cast<int>(s.rowsGen);
  // Below 2^62 values: no overflow. The general band storage is copied only
  // when the LU route needs it.
  const std::size_t symValues = s.rowsSym * s.bigN;
  f.sym = static_cast<double*>(hvCalloc(symValues, sizeof(double)));
  if (symValues != 0) std::memcpy(f.sym, hvGetPr(mSym), symValues * sizeof(double));

  if (s.rowsGen == 4) {
    f.kd = 1;
  } else if (s.rowsGen == 7) {
    f.kd = 2;
  } else {
    Raise(kMNotTriOrPentDiag);
  }

  int info = 0;
  if (f.ldSym < f.kd + 1) Raise(kIllegalDpbtrf);
  dpbtrf_("U", &f.n, &f.kd, f.sym, &f.ldSym, &info, 1);
  if (info < 0) Raise(kIllegalDpbtrf);
  if (info > 0) {
    const std::size_t genValues = s.rowsGen * s.bigN;
    f.gen = static_cast<double*>(hvCalloc(genValues, sizeof(double)));
    if (genValues != 0) std::memcpy(f.gen, hvGetPr(mGen), genValues * sizeof(double));
    f.pivots = static_cast<int*>(hvCalloc(s.bigN, sizeof(int)));
    if (f.ldGen < 3 * f.kd + 1) Raise(kIllegalDgbtrf);
    info = 0;
    dgbtrf_(&f.n, &f.n, &f.kd, &f.kd, f.gen, &f.ldGen, f.pivots, &info);
    if (info < 0) Raise(kIllegalDgbtrf);
    // A positive info (an exactly singular U) is not an error here.
  }
  return f;
}

// The shape of Qt against M; its entries are checked column by column as the
// output is made.
void CheckQtShape(const hvArray* qt, const Sizes& s) {
  if (!hvIsSparse(qt) || hvGetPi(qt) != nullptr) Raise(kQtNotRealSparse);
  if (hvGetM(qt) != s.bigN) Raise(kIncorrectNumRows);
  if (s.n != s.bigN + 2) Raise(kIncorrectNumCols);
  if (hvGetJc_730(qt)[0] != 0) Raise(kIncorrectQt);
}

// The shape of W; that its entries lie on the diagonal is checked column by
// column as the output is made.
void CheckWeightShape(const hvArray* w, std::size_t n) {
  if (hvGetPi(w) != nullptr || !hvIsSparse(w) || hvGetM(w) != n || hvGetN(w) != n || hvGetNzmax_730(w) < n) {
    Raise(kInvalidWeightMatrix);
  }
  if (hvGetJc_730(w)[n] != n) Raise(kWeightNonzeros);
}

// Fills the output by the route asked for, on the factorization made.
void ComputeOutput(Route route, const Factor& f, const ColumnInputs& columns, double* out) {
  if (route != Route::kSelectedInverse) {
    WalkColumns(f, columns, out);
  } else if (f.pivots != nullptr) {
    if (f.kd == 2) {
      LuInverseBackward<2>(f, columns, out);
    } else {
      LuInverseBackward<1>(f, columns, out);
    }
  } else {
    if (f.kd == 2) {
      SelectedInverseBackward<2>(f, columns, out);
    } else {
      SelectedInverseBackward<1>(f, columns, out);
    }
  }
}

}  // namespace

void Solve(int nOutputs, hvArray* outputs[], int nInputs, const hvArray* inputs[], Route route) {
  const Sizes sizes = CheckArguments(nOutputs, nInputs, inputs);
  const hvArray* w = inputs[0];
  const hvArray* qt = inputs[1];
  Factor f = FactorBand(inputs[2], inputs[3], sizes);
  CheckQtShape(qt, sizes);
  // Working storage of the walk: the dense column for the solves. The
  // linear route needs none beyond the factor.
  if (route != Route::kSelectedInverse) f.x = static_cast<double*>(hvCalloc(sizes.bigN, sizeof(double)));
  CheckWeightShape(w, sizes.n);

  hvArray* result = hvCreateDoubleMatrix_730(sizes.n, 1, hvREAL);
  outputs[0] = result;
  ComputeOutput(route, f, ColumnsOf(w, qt), hvGetPr(result));

  hvFree(f.pivots);
  hvFree(f.sym);
  hvFree(f.gen);
  hvFree(f.x);
}

void SolveByColumnSolves(int nOutputs, hvArray* outputs[], int nInputs, const hvArray* inputs[]) {
  Solve(nOutputs, outputs, nInputs, inputs, Route::kColumnSolves);
}

}  // namespace pentasolve
