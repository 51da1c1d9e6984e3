#pragma once
// Building and comparing host matrices in the plug-in's tests, calling an
// entry, and an independent dense computation of the plug-in's result.

#include <string>
#include <utility>
#include <vector>

#include "numera/matrix_market.h"
#include "pentasolve/sample_system.h"

namespace pstest {

using numera::ArrayPtr;
// Columns of a sparse matrix: (row, value) pairs in storage order.
using Columns = std::vector<std::vector<std::pair<std::size_t, double>>>;

ArrayPtr Sparse(std::size_t rows, const Columns& columns, bool complex = false, std::size_t nzmax = 0);
ArrayPtr Full(std::size_t rows, std::size_t columns, const std::vector<double>& values = {}, bool complex = false);
ArrayPtr Copy(const hvArray* a);
// The same values with an imaginary part (all ones).
ArrayPtr WithImaginaryPart(const hvArray* a);
// A full matrix as sparse (every value stored) and a sparse one as full.
ArrayPtr AsSparse(const hvArray* a);
ArrayPtr AsFull(const hvArray* a);
Columns ColumnsOf(const hvArray* sparse);
// Byte-exact comparison of everything a matrix holds.
bool SameMatrix(const hvArray* a, const hvArray* b);

struct Outcome {
  int failed = -1;
  std::string identifier;
  std::string text;
  std::vector<ArrayPtr> outputs;
  std::vector<double> Column() const;  // output 0 as values
};

Outcome Call(hpxFunctionPointer entry, int nOutputs, const std::vector<const hvArray*>& inputs);

// The plug-in's entry, loaded once from the build.
hpxFunctionPointer PluginEntry();

// Inputs of a problem as a list in call order.
std::vector<ArrayPtr> InputsOf(const pentasolve::BandProblem& p);
std::vector<const hvArray*> Raw(const std::vector<ArrayPtr>& inputs);

// W(i,i) q_i' M^-1 q_i by dense Gaussian elimination with partial pivoting
// in extended precision.
std::vector<double> DenseReference(const pentasolve::BandProblem& p);

// Largest |a - b| / max(|b|, floor) over the elements.
double RelativeDifference(const std::vector<double>& a, const std::vector<double>& b, double floor = 1e-300);

}  // namespace pstest
