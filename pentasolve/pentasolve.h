#pragma once
// The smoothing-spline solve behind the plug-in's entry.
//
// Inputs, in the order of the call:
//   1. W  (n x n, sparse, real): diagonal weights, one stored entry per column.
//   2. Qt (N x n, sparse, real, n = N + 2): column j holds rows j-2, j-1, j
//      (those of them in 0..N-1) and nothing else.
//   3. M  ((KD+1 or more) x N, full, real): the symmetric band matrix M in
//      upper symmetric band storage.
//   4. M  ((3 KD + 1) x N, full): the same M in general band storage with
//      KD sub- and superdiagonals and KD rows of fill-in space; 4 rows mean
//      KD = 1 (tridiagonal M), 7 rows KD = 2 (pentadiagonal M).
// Output: the n x 1 vector whose element i is W(i,i) q_i' M^-1 q_i, q_i being
// column i of Qt. M is factored by band Cholesky, or by band LU when it is
// not positive definite.
//
// Every failure is reported through hpxErrMsgIdAndTxt, so these functions
// must be called inside a host call (numeraCall).

#include "numera/numera_ext.h"

namespace pentasolve {

// How the quadratic forms q_i' M^-1 q_i are computed once M is factored.
enum class Route {
  // On the Cholesky route, the 2 x 2 diagonal blocks of M^-1 are computed in
  // factored form from the Cholesky factor by a backward recurrence, and
  // every output element from them and its two or three Qt entries, in one
  // pass from the last column to the first: time linear in n, no working
  // storage beyond the factor. On the LU route likewise from the band LU
  // factors: the tails of U'^-1 q_i and L^-1 P q_i below the column in
  // orthonormal bases and their cross product, from the last column to the
  // first.
  kSelectedInverse,
  // One banded solve over the whole length N for every column of Qt, on
  // either route: time quadratic in n. Kept as the reference.
  kColumnSolves,
};

// The work of the plug-in's entry hpxFunction.
void Solve(int nOutputs, hvArray* outputs[], int nInputs, const hvArray* inputs[],
           Route route = Route::kSelectedInverse);

// Solve with the reference route, in the shape of an entry (for tests and
// benchmarks).
void SolveByColumnSolves(int nOutputs, hvArray* outputs[], int nInputs, const hvArray* inputs[]);

}  // namespace pentasolve
