#include "inversion/tikhonov.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace inversion {
namespace {

using Matrix = std::vector<double>;  // square, row-major

// Cholesky factor (lower) of the n x n matrix `a` in place; false when not
// positive definite.
bool Cholesky(Matrix& a, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) {
    double s = a[j * n + j];
    for (std::size_t k = 0; k < j; ++k) s -= a[j * n + k] * a[j * n + k];
    if (!(s > 0.0)) return false;
    const double root = std::sqrt(s);
    a[j * n + j] = root;
    for (std::size_t i = j + 1; i < n; ++i) {
      double t = a[i * n + j];
      for (std::size_t k = 0; k < j; ++k) t -= a[i * n + k] * a[j * n + k];
      a[i * n + j] = t / root;
    }
  }
  return true;
}

// Solves L L' y = v with the factor of Cholesky, in place.
void CholeskySolve(const Matrix& l, std::size_t n, double* v) {
  for (std::size_t i = 0; i < n; ++i) {
    double s = v[i];
    for (std::size_t k = 0; k < i; ++k) s -= l[i * n + k] * v[k];
    v[i] = s / l[i * n + i];
  }
  for (std::size_t i = n; i-- > 0;) {
    double s = v[i];
    for (std::size_t k = i + 1; k < n; ++k) s -= l[k * n + i] * v[k];
    v[i] = s / l[i * n + i];
  }
}

// The same for the n x columns right-hand sides `v` (row-major), each column
// computed exactly as CholeskySolve would, all columns in one sweep.
void CholeskySolveColumns(const Matrix& l, std::size_t n, double* v, std::size_t columns) {
  for (std::size_t i = 0; i < n; ++i) {
    double* row = v + i * columns;
    for (std::size_t k = 0; k < i; ++k) {
      const double f = l[i * n + k];
      const double* done = v + k * columns;
      for (std::size_t j = 0; j < columns; ++j) row[j] -= f * done[j];
    }
    const double pivot = l[i * n + i];
    for (std::size_t j = 0; j < columns; ++j) row[j] /= pivot;
  }
  for (std::size_t i = n; i-- > 0;) {
    double* row = v + i * columns;
    for (std::size_t k = i + 1; k < n; ++k) {
      const double f = l[k * n + i];
      const double* done = v + k * columns;
      for (std::size_t j = 0; j < columns; ++j) row[j] -= f * done[j];
    }
    const double pivot = l[i * n + i];
    for (std::size_t j = 0; j < columns; ++j) row[j] /= pivot;
  }
}

// L'L of the second differences of n values.
Matrix CurvaturePenalty(std::size_t n) {
  Matrix p(n * n, 0.0);
  for (std::size_t r = 0; r + 2 < n; ++r) {
    const std::size_t idx[3] = {r, r + 1, r + 2};
    const double w[3] = {1.0, -2.0, 1.0};
    for (int a = 0; a < 3; ++a) {
      for (int c = 0; c < 3; ++c) p[idx[a] * n + idx[c]] += w[a] * w[c];
    }
  }
  return p;
}

struct Problem {
  const std::vector<double>* b;  // rows x n
  std::size_t rows, n;
  Matrix btb, penalty;
  std::vector<double> btd;
  double dtd;
};

// GCV of the unconstrained solution at lambda^2 = `l2`; infinity when singular.
double Gcv(const Problem& p, double l2) {
  const std::size_t n = p.n;
  Matrix s(n * n);
  for (std::size_t k = 0; k < n * n; ++k) s[k] = p.btb[k] + l2 * p.penalty[k];
  if (!Cholesky(s, n)) return std::numeric_limits<double>::infinity();
  std::vector<double> x = p.btd;
  CholeskySolve(s, n, x.data());
  // |Bx - d|^2 = x'B'Bx - 2 x'B'd + d'd.
  double quad = 0.0, cross = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double row = 0.0;
    for (std::size_t k = 0; k < n; ++k) row += p.btb[i * n + k] * x[k];
    quad += x[i] * row;
    cross += x[i] * p.btd[i];
  }
  const double residual = std::max(0.0, quad - 2.0 * cross + p.dtd);
  // trace(B S^-1 B') = |C^-1 B'|^2 for S = C C': one forward
  // substitution per row of B.
  double trace = 0.0;
  std::vector<double> column(n);
  for (std::size_t r = 0; r < p.rows; ++r) {
    const double* row = &(*p.b)[r * n];
    for (std::size_t i = 0; i < n; ++i) {
      double v = row[i];
      for (std::size_t k = 0; k < i; ++k) v -= s[i * n + k] * column[k];
      column[i] = v / s[i * n + i];
      trace += column[i] * column[i];
    }
  }
  const double free = static_cast<double>(p.rows) - trace;
  if (!(free > 0.0)) return std::numeric_limits<double>::infinity();
  return static_cast<double>(p.rows) * residual / (free * free);
}

// The GCV function of one system at any lambda in O(n), after one O(n^3)
// decomposition. With S0 = B'B + l0 L'L = C C' and C^-1 L'L C^-T = U diag(t) U',
//   B'B + l2 L'L = C U (I + (l2 - l0) diag(t)) U' C',
// so with f = U' C^-1 B'd and D_i = 1 / (1 + (l2 - l0) t_i):
//   trace(B S^-1 B') = sum (1 - l0 t_i) D_i,
//   |B x - d|^2 = d'd - 2 sum D_i f_i^2 + sum (1 - l0 t_i) D_i^2 f_i^2.
// l0 lies inside the range searched, where S0 is well conditioned.
class GcvCurve {
 public:
  // False when S0 is not positive definite or the eigenvalues do not converge.
  bool Prepare(const Problem& p, double l0) {
    const std::size_t n = p.n;
    l0_ = l0;
    dtd_ = p.dtd;
    rows_ = static_cast<double>(p.rows);
    Matrix c(n * n);
    for (std::size_t k = 0; k < n * n; ++k) c[k] = p.btb[k] + l0 * p.penalty[k];
    if (!Cholesky(c, n)) return false;
    std::vector<double> g = p.btd;
    ForwardSubstitute(c, n, g.data(), 1);
    // M = C^-1 L'L C^-T: W = C^-1 L'L, then M = C^-1 W' (L'L symmetric).
    Matrix w = p.penalty;
    ForwardSubstitute(c, n, w.data(), n);
    Matrix m(n * n);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < n; ++k) m[i * n + k] = w[k * n + i];
    }
    ForwardSubstitute(c, n, m.data(), n);
    theta_.assign(n, 0.0);
    std::vector<double> off(n, 0.0);
    Tridiagonalize(m, n, theta_, off, g);
    if (!TridiagonalEigenvalues(theta_, off, g)) return false;
    f2_.resize(n);
    for (std::size_t i = 0; i < n; ++i) f2_[i] = g[i] * g[i];
    return true;
  }

  double operator()(double l2) const {
    const double shift = l2 - l0_;
    double residual = dtd_, trace = 0.0;
    for (std::size_t i = 0; i < theta_.size(); ++i) {
      const double denominator = 1.0 + shift * theta_[i];
      if (!(denominator > 0.0)) return std::numeric_limits<double>::infinity();
      const double d = 1.0 / denominator;
      const double k = 1.0 - l0_ * theta_[i];
      residual += f2_[i] * (k * d * d - 2.0 * d);
      trace += k * d;
    }
    residual = std::max(0.0, residual);
    const double free = rows_ - trace;
    if (!(free > 0.0)) return std::numeric_limits<double>::infinity();
    return rows_ * residual / (free * free);
  }

 private:
  // Solves C Y = V in place for the n x columns matrix V (row-major).
  static void ForwardSubstitute(const Matrix& c, std::size_t n, double* v, std::size_t columns) {
    for (std::size_t i = 0; i < n; ++i) {
      double* row = v + i * columns;
      for (std::size_t k = 0; k < i; ++k) {
        const double f = c[i * n + k];
        const double* done = v + k * columns;
        for (std::size_t j = 0; j < columns; ++j) row[j] -= f * done[j];
      }
      const double inverse = 1.0 / c[i * n + i];
      for (std::size_t j = 0; j < columns; ++j) row[j] *= inverse;
    }
  }

  // Householder reduction of the symmetric `a` to tridiagonal form Q' a Q:
  // its diagonal to `diagonal`, its subdiagonal to `off`; `g` becomes Q' g.
  static void Tridiagonalize(Matrix& a, std::size_t n, std::vector<double>& diagonal, std::vector<double>& off,
                             std::vector<double>& g) {
    std::vector<double> v(n), p(n);
    for (std::size_t k = 0; k + 2 < n; ++k) {
      const std::size_t first = k + 1, size = n - first;
      double norm = 0.0;
      for (std::size_t i = 0; i < size; ++i) norm += a[(first + i) * n + k] * a[(first + i) * n + k];
      norm = std::sqrt(norm);
      if (norm == 0.0) continue;
      const double x0 = a[first * n + k];
      const double alpha = x0 > 0.0 ? -norm : norm;
      for (std::size_t i = 0; i < size; ++i) v[i] = a[(first + i) * n + k];
      v[0] -= alpha;
      double vv = 0.0;
      for (std::size_t i = 0; i < size; ++i) vv += v[i] * v[i];
      if (!(vv > 0.0)) continue;
      const double beta = 2.0 / vv;
      // The trailing block less v w' + w v', with p = beta A v and
      // w = p - (beta / 2)(p'v) v.
      double pv = 0.0;
      for (std::size_t i = 0; i < size; ++i) {
        double s = 0.0;
        const double* row = &a[(first + i) * n + first];
        for (std::size_t j = 0; j < size; ++j) s += row[j] * v[j];
        p[i] = beta * s;
        pv += p[i] * v[i];
      }
      const double half = 0.5 * beta * pv;
      for (std::size_t i = 0; i < size; ++i) p[i] -= half * v[i];
      for (std::size_t i = 0; i < size; ++i) {
        double* row = &a[(first + i) * n + first];
        for (std::size_t j = 0; j < size; ++j) row[j] -= v[i] * p[j] + p[i] * v[j];
      }
      for (std::size_t i = 0; i < size; ++i) a[(first + i) * n + k] = a[k * n + first + i] = 0.0;
      a[first * n + k] = a[k * n + first] = alpha;
      double vg = 0.0;
      for (std::size_t i = 0; i < size; ++i) vg += v[i] * g[first + i];
      for (std::size_t i = 0; i < size; ++i) g[first + i] -= beta * vg * v[i];
    }
    for (std::size_t i = 0; i < n; ++i) diagonal[i] = a[i * n + i];
    for (std::size_t i = 0; i + 1 < n; ++i) off[i] = a[(i + 1) * n + i];
  }

  // Eigenvalues of the symmetric tridiagonal matrix (`diagonal`, `off`) by
  // implicit QR steps with Wilkinson's shift, into `diagonal`; `g` becomes
  // Z' g for the rotations Z that diagonalize it.
  static bool TridiagonalEigenvalues(std::vector<double>& a, std::vector<double>& e, std::vector<double>& g) {
    const std::size_t n = a.size();
    constexpr double kEps = std::numeric_limits<double>::epsilon();
    auto negligible = [&](std::size_t i) {
      return std::fabs(e[i]) <= kEps * (std::fabs(a[i]) + std::fabs(a[i + 1])) ||
             std::fabs(e[i]) < std::numeric_limits<double>::min();
    };
    std::size_t hi = n == 0 ? 0 : n - 1;
    std::size_t steps = 0;
    while (hi > 0) {
      if (negligible(hi - 1)) {
        e[hi - 1] = 0.0;
        --hi;
        continue;
      }
      if (++steps > 30 * n) return false;
      std::size_t lo = hi - 1;
      while (lo > 0 && !negligible(lo - 1)) --lo;
      const double dd = 0.5 * (a[hi - 1] - a[hi]);
      const double ee = e[hi - 1];
      const double mu = a[hi] - ee * ee / (dd + std::copysign(std::hypot(dd, ee), dd));
      double x = a[lo] - mu, z = e[lo];
      for (std::size_t k = lo; k < hi; ++k) {
        // hypot without its care for overflow, which is slow; an overflow
        // ends in values that are not finite, and the caller falls back.
        const double r = std::sqrt(x * x + z * z);
        const double c = r > 0.0 ? x / r : 1.0;
        const double s = r > 0.0 ? -z / r : 0.0;
        if (k > lo) e[k - 1] = c * x - s * z;
        const double p = a[k], q = e[k], t = a[k + 1];
        a[k] = c * c * p - 2.0 * c * s * q + s * s * t;
        e[k] = c * s * (p - t) + (c * c - s * s) * q;
        a[k + 1] = s * s * p + 2.0 * c * s * q + c * c * t;
        const double gk = g[k], gk1 = g[k + 1];
        g[k] = c * gk - s * gk1;
        g[k + 1] = s * gk + c * gk1;
        if (k + 1 < hi) {
          x = e[k];
          z = -s * e[k + 1];
          e[k + 1] *= c;
        }
      }
    }
    for (double v : a) {
      if (!std::isfinite(v)) return false;
    }
    return true;
  }

  double l0_ = 0.0, dtd_ = 0.0, rows_ = 0.0;
  std::vector<double> theta_, f2_;
};

// Where the decomposition of the GCV function is taken, relative to the
// scale of B'B against L'L: the middle of the coarse search.
constexpr double kCurveOrigin = 1e-6;

// Lawson and Hanson's NNLS on the normal equations q x = c (q positive definite).
bool NonNegativeSolve(const Matrix& q, const std::vector<double>& c, std::size_t n, std::vector<double>& x,
                      std::vector<char>& passive) {
  x.assign(n, 0.0);
  passive.assign(n, 0);
  std::vector<double> z(n), w(n);
  Matrix sub;
  std::vector<std::size_t> set;
  const double tolerance = 1e-12 * (1.0 + *std::max_element(c.begin(), c.end(), [](double a, double b) {
                                      return std::fabs(a) < std::fabs(b);
                                    }));
  auto solvePassive = [&]() {
    set.clear();
    for (std::size_t i = 0; i < n; ++i) {
      if (passive[i]) set.push_back(i);
    }
    const std::size_t m = set.size();
    sub.assign(m * m, 0.0);
    std::vector<double> rhs(m);
    for (std::size_t a = 0; a < m; ++a) {
      rhs[a] = c[set[a]];
      for (std::size_t b = 0; b < m; ++b) sub[a * m + b] = q[set[a] * n + set[b]];
    }
    if (!Cholesky(sub, m)) return false;
    CholeskySolve(sub, m, rhs.data());
    std::fill(z.begin(), z.end(), 0.0);
    for (std::size_t a = 0; a < m; ++a) z[set[a]] = rhs[a];
    return true;
  };
  // Most systems here are solved by their unconstrained solution with its
  // negative values held at 0, or nearly so: try the sets that such
  // solutions suggest; the optimality conditions (a positive solution on the
  // set, no gradient pointing into the rest) certify one. The solution is
  // unique (q positive definite), so this is the answer the method below
  // finds, computed by the same solve on the same set.
  std::fill(passive.begin(), passive.end(), 1);
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (!solvePassive()) break;
    bool dropped = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (passive[i] && !(z[i] > 0.0)) {
        passive[i] = 0;
        dropped = true;
      }
    }
    if (dropped) continue;
    bool optimal = true;
    for (std::size_t i = 0; i < n && optimal; ++i) {
      if (passive[i]) continue;
      double g = c[i];
      for (std::size_t k = 0; k < n; ++k) g -= q[i * n + k] * z[k];
      optimal = !(g > tolerance);
    }
    if (optimal) {
      x = z;
      return true;
    }
    break;
  }
  std::fill(passive.begin(), passive.end(), 0);
  for (std::size_t outer = 0; outer < 3 * n; ++outer) {
    for (std::size_t i = 0; i < n; ++i) {
      double g = c[i];
      for (std::size_t k = 0; k < n; ++k) g -= q[i * n + k] * x[k];
      w[i] = g;
    }
    std::size_t best = n;
    double most = tolerance;
    for (std::size_t i = 0; i < n; ++i) {
      if (!passive[i] && w[i] > most) {
        most = w[i];
        best = i;
      }
    }
    if (best == n) return true;
    passive[best] = 1;
    for (std::size_t inner = 0; inner < 3 * n; ++inner) {
      if (!solvePassive()) return false;
      double alpha = 1.0;
      bool feasible = true;
      for (std::size_t i = 0; i < n; ++i) {
        if (passive[i] && z[i] <= 0.0) {
          feasible = false;
          alpha = std::min(alpha, x[i] / (x[i] - z[i]));
        }
      }
      if (feasible) {
        x = z;
        break;
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (!passive[i]) continue;
        x[i] += alpha * (z[i] - x[i]);
        if (x[i] <= 1e-15 * (1.0 + std::fabs(z[i]))) {
          x[i] = 0.0;
          passive[i] = 0;
        }
      }
    }
  }
  return true;
}

}  // namespace

TikhonovSolution NonNegativeTikhonov(const std::vector<double>& b, std::size_t rows, std::size_t n,
                                     const std::vector<double>& d) {
  TikhonovSolution out;
  if (rows == 0 || n == 0 || b.size() != rows * n || d.size() != rows) return out;
  Problem p{&b, rows, n, Matrix(n * n, 0.0), CurvaturePenalty(n), std::vector<double>(n, 0.0), 0.0};
  for (std::size_t r = 0; r < rows; ++r) {
    const double* row = &b[r * n];
    p.dtd += d[r] * d[r];
    for (std::size_t i = 0; i < n; ++i) {
      if (row[i] == 0.0) continue;
      p.btd[i] += row[i] * d[r];
      for (std::size_t k = 0; k < n; ++k) p.btb[i * n + k] += row[i] * row[k];
    }
  }
  // lambda^2 relative to the scale of B'B against L'L; golden-section search
  // on log lambda^2 after a coarse scan.
  double traceB = 0.0, traceL = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    traceB += p.btb[i * n + i];
    traceL += p.penalty[i * n + i];
  }
  if (!(traceB > 0.0)) return out;
  const double scale = traceL > 0.0 ? traceB / traceL : traceB;
  // One decomposition for all lambdas; should it fail, a factorization for each.
  GcvCurve curve;
  const bool decomposed = curve.Prepare(p, scale * kCurveOrigin);
  auto gcvAt = [&](double l2) { return decomposed ? curve(l2) : Gcv(p, l2); };
  double bestLog = 0.0, bestGcv = std::numeric_limits<double>::infinity();
  constexpr double kLow = -12.0, kHigh = 3.0, kStep = 3.0;
  for (double e = kLow; e <= kHigh + 1e-9; e += kStep) {
    const double g = gcvAt(scale * std::pow(10.0, e));
    if (g < bestGcv) {
      bestGcv = g;
      bestLog = e;
    }
  }
  double a = bestLog - kStep, c = bestLog + kStep;
  const double phi = 0.5 * (std::sqrt(5.0) - 1.0);
  double x1 = c - phi * (c - a), x2 = a + phi * (c - a);
  double g1 = gcvAt(scale * std::pow(10.0, x1)), g2 = gcvAt(scale * std::pow(10.0, x2));
  for (int i = 0; i < 7; ++i) {
    if (g1 < g2) {
      c = x2;
      x2 = x1;
      g2 = g1;
      x1 = c - phi * (c - a);
      g1 = gcvAt(scale * std::pow(10.0, x1));
    } else {
      a = x1;
      x1 = x2;
      g1 = g2;
      x2 = a + phi * (c - a);
      g2 = gcvAt(scale * std::pow(10.0, x2));
    }
  }
  const double l2 = scale * std::pow(10.0, g1 < g2 ? x1 : x2);
  if (!std::isfinite(std::min(g1, g2)) && !std::isfinite(bestGcv)) return out;
  out.lambda = std::sqrt(l2);

  Matrix q(n * n);
  for (std::size_t k = 0; k < n * n; ++k) q[k] = p.btb[k] + l2 * p.penalty[k];
  std::vector<char> passive;
  if (!NonNegativeSolve(q, p.btd, n, out.x, passive)) return out;

  // First order with the bound values held at 0: x_P = Q_PP^-1 B_P' d,
  // cov(d) = I, so cov(x_P) = Q_PP^-1 (B'B)_PP Q_PP^-1.
  std::vector<std::size_t> set;
  for (std::size_t i = 0; i < n; ++i) {
    if (passive[i]) set.push_back(i);
  }
  const std::size_t m = set.size();
  out.variance.assign(n, 0.0);
  out.covariance.assign(n * n, 0.0);
  if (m > 0) {
    Matrix factor(m * m);
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t k = 0; k < m; ++k) factor[i * m + k] = q[set[i] * n + set[k]];
    }
    if (!Cholesky(factor, m)) return out;
    // G = Q_PP^-1 (B'B)_PP, column by column; cov = G Q_PP^-1 = (Q_PP^-1 G')'.
    Matrix g(m * m);
    for (std::size_t k = 0; k < m; ++k) {
      for (std::size_t c2 = 0; c2 < m; ++c2) g[k * m + c2] = p.btb[set[k] * n + set[c2]];
    }
    CholeskySolveColumns(factor, m, g.data(), m);
    // Column r of the second system is row r of G.
    Matrix h(m * m);
    for (std::size_t k = 0; k < m; ++k) {
      for (std::size_t r = 0; r < m; ++r) h[k * m + r] = g[r * m + k];
    }
    CholeskySolveColumns(factor, m, h.data(), m);
    for (std::size_t r = 0; r < m; ++r) {
      for (std::size_t k = 0; k < m; ++k) out.covariance[set[r] * n + set[k]] = h[k * m + r];
    }
    for (std::size_t i = 0; i < n; ++i) out.variance[i] = out.covariance[i * n + i];
  }
  out.solved = true;
  return out;
}

}  // namespace inversion
