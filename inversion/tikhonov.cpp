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
  double bestLog = 0.0, bestGcv = std::numeric_limits<double>::infinity();
  constexpr double kLow = -12.0, kHigh = 3.0, kStep = 3.0;
  for (double e = kLow; e <= kHigh + 1e-9; e += kStep) {
    const double g = Gcv(p, scale * std::pow(10.0, e));
    if (g < bestGcv) {
      bestGcv = g;
      bestLog = e;
    }
  }
  double a = bestLog - kStep, c = bestLog + kStep;
  const double phi = 0.5 * (std::sqrt(5.0) - 1.0);
  double x1 = c - phi * (c - a), x2 = a + phi * (c - a);
  double g1 = Gcv(p, scale * std::pow(10.0, x1)), g2 = Gcv(p, scale * std::pow(10.0, x2));
  for (int i = 0; i < 7; ++i) {
    if (g1 < g2) {
      c = x2;
      x2 = x1;
      g2 = g1;
      x1 = c - phi * (c - a);
      g1 = Gcv(p, scale * std::pow(10.0, x1));
    } else {
      a = x1;
      x1 = x2;
      g1 = g2;
      x2 = a + phi * (c - a);
      g2 = Gcv(p, scale * std::pow(10.0, x2));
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
    std::vector<double> column(m);
    for (std::size_t c2 = 0; c2 < m; ++c2) {
      for (std::size_t k = 0; k < m; ++k) column[k] = p.btb[set[k] * n + set[c2]];
      CholeskySolve(factor, m, column.data());
      for (std::size_t k = 0; k < m; ++k) g[k * m + c2] = column[k];
    }
    for (std::size_t r = 0; r < m; ++r) {
      for (std::size_t k = 0; k < m; ++k) column[k] = g[r * m + k];
      CholeskySolve(factor, m, column.data());
      for (std::size_t k = 0; k < m; ++k) out.covariance[set[r] * n + set[k]] = column[k];
    }
    for (std::size_t i = 0; i < n; ++i) out.variance[i] = out.covariance[i * n + i];
  }
  out.solved = true;
  return out;
}

}  // namespace inversion
