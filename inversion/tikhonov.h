#pragma once
// Non-negative Tikhonov regularisation of a small dense linear system:
//   minimise |B x - d|^2 + lambda^2 |L x|^2 subject to x >= 0,
// L the second differences of x (a smooth x costs nothing but its curvature).
// lambda is chosen by generalised cross-validation (Golub, Heath and Wahba
// 1979) of the unconstrained problem,
//   GCV(lambda) = rows |B x_lambda - d|^2 / (rows - trace(B (B'B + lambda^2 L'L)^-1 B'))^2,
// minimised over log lambda; the constrained solution at that lambda is
// found by Lawson and Hanson's active-set method on the normal equations.
// B and d must already be weighted by the inverse standard deviations of d.

#include <cstddef>
#include <vector>

namespace inversion {

struct TikhonovSolution {
  bool solved = false;        // false: B has no rows, or the normal equations are singular
  std::vector<double> x;      // columns
  std::vector<double> variance;  // of each x, first order (the constraint held fixed); 0 where x is bound at 0
  std::vector<double> covariance;  // columns x columns, row-major
  double lambda = 0.0;
};

// B: rows x columns, row-major.
TikhonovSolution NonNegativeTikhonov(const std::vector<double>& b, std::size_t rows, std::size_t columns,
                                     const std::vector<double>& d);

}  // namespace inversion
