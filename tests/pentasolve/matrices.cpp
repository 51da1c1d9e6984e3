/*
 * Builds, converts, copies and compares host matrices for the tests, calls a plug-in entry with
 * them, and computes the expected result by a separate dense route. Sparse and Full do the
 * creating for most of the other helpers, and ColumnsOf turns a sparse matrix back into the column
 * lists that Sparse takes, so a test can take a valid matrix apart, change an entry and rebuild
 * it. InputsOf gives the four inputs in call order, Raw lends their pointers, and Call runs an
 * entry and takes ownership of what it returns. DenseReference works from the same problem
 * description without the band storage, and RelativeDifference measures how far the two results
 * are apart.
 */
#include "tests/pentasolve/matrices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pstest {

// Writes the entries exactly as listed: rows are neither sorted nor checked and duplicates stay,
// which lets tests build malformed patterns. The capacity is the larger of the entry count and
// nzmax. The first column start is not written here and is taken to be 0 from creation.
ArrayPtr Sparse(std::size_t rows, const Columns& columns, bool complex, std::size_t nzmax) {
  std::size_t count = 0;
  for (const auto& c : columns) count += c.size();
  ArrayPtr a(numeraCreateSparse(rows, columns.size(), std::max(count, nzmax), complex ? hvCOMPLEX : hvREAL));
  std::size_t k = 0;
  for (std::size_t j = 0; j < columns.size(); ++j) {
    for (const auto& [row, value] : columns[j]) {
      hvGetIr_730(a.get())[k] = row;
      hvGetPr(a.get())[k] = value;
      if (complex) hvGetPi(a.get())[k] = 1.0;
      ++k;
    }
    // After column j, k is the number of entries so far and hence the start of column j + 1.
    // Columns with 1, 0 and 2 entries give the starts 0, 1, 1, 3.
    hvGetJc_730(a.get())[j + 1] = k;
  }
  return a;
}

// The values are in column-major order and must not outnumber rows * columns. A shorter list
// leaves the remaining elements as created, which AsFull relies on being zero.
ArrayPtr Full(std::size_t rows, std::size_t columns, const std::vector<double>& values, bool complex) {
  ArrayPtr a(numeraCreateFull(rows, columns, complex ? hvCOMPLEX : hvREAL));
  std::copy(values.begin(), values.end(), hvGetPr(a.get()));
  if (complex) std::fill(hvGetPi(a.get()), hvGetPi(a.get()) + rows * columns, 1.0);
  return a;
}

// Copies the whole capacity of a sparse matrix, not just the entries in use, because SameMatrix
// compares up to the capacity too.
ArrayPtr Copy(const hvArray* a) {
  const bool complex = hvGetPi(a) != nullptr;
  if (!hvIsSparse(a)) {
    const std::size_t count = hvGetM(a) * hvGetN(a);
    ArrayPtr c = Full(hvGetM(a), hvGetN(a), {hvGetPr(a), hvGetPr(a) + count}, complex);
    if (complex) std::copy(hvGetPi(a), hvGetPi(a) + count, hvGetPi(c.get()));
    return c;
  }
  ArrayPtr c(numeraCreateSparse(hvGetM(a), hvGetN(a), hvGetNzmax_730(a), complex ? hvCOMPLEX : hvREAL));
  std::copy(hvGetJc_730(a), hvGetJc_730(a) + hvGetN(a) + 1, hvGetJc_730(c.get()));
  std::copy(hvGetIr_730(a), hvGetIr_730(a) + hvGetNzmax_730(a), hvGetIr_730(c.get()));
  std::copy(hvGetPr(a), hvGetPr(a) + hvGetNzmax_730(a), hvGetPr(c.get()));
  if (complex) std::copy(hvGetPi(a), hvGetPi(a) + hvGetNzmax_730(a), hvGetPi(c.get()));
  return c;
}

ArrayPtr WithImaginaryPart(const hvArray* a) {
  if (!hvIsSparse(a)) {
    return Full(hvGetM(a), hvGetN(a), {hvGetPr(a), hvGetPr(a) + hvGetM(a) * hvGetN(a)}, true);
  }
  return Sparse(hvGetM(a), ColumnsOf(a), true, hvGetNzmax_730(a));
}

// Zeros are stored as entries as well, so the result has rows * columns entries.
ArrayPtr AsSparse(const hvArray* a) {
  Columns columns(hvGetN(a));
  for (std::size_t j = 0; j < hvGetN(a); ++j) {
    for (std::size_t i = 0; i < hvGetM(a); ++i) columns[j].push_back({i, hvGetPr(a)[i + j * hvGetM(a)]});
  }
  return Sparse(hvGetM(a), columns);
}

// Adds instead of assigning, so entries that share a row and column are summed.
ArrayPtr AsFull(const hvArray* a) {
  ArrayPtr f = Full(hvGetM(a), hvGetN(a));
  Columns columns = ColumnsOf(a);
  for (std::size_t j = 0; j < columns.size(); ++j) {
    for (const auto& [row, value] : columns[j]) hvGetPr(f.get())[row + j * hvGetM(a)] += value;
  }
  return f;
}

Columns ColumnsOf(const hvArray* a) {
  Columns columns(hvGetN(a));
  const hvIndex* jc = hvGetJc_730(a);
  for (std::size_t j = 0; j < hvGetN(a); ++j) {
    for (hvIndex k = jc[j]; k < jc[j + 1]; ++k) columns[j].push_back({hvGetIr_730(a)[k], hvGetPr(a)[k]});
  }
  return columns;
}

// Compares bytes, so 0.0 and -0.0 differ while identical NaNs match. For sparse matrices the
// capacity must agree, and unused slots count as well.
bool SameMatrix(const hvArray* a, const hvArray* b) {
  if (hvGetM(a) != hvGetM(b) || hvGetN(a) != hvGetN(b) || hvIsSparse(a) != hvIsSparse(b) ||
      (hvGetPi(a) == nullptr) != (hvGetPi(b) == nullptr)) {
    return false;
  }
  const std::size_t values = hvIsSparse(a) ? hvGetNzmax_730(a) : hvGetM(a) * hvGetN(a);
  if (hvIsSparse(a)) {
    if (hvGetNzmax_730(a) != hvGetNzmax_730(b)) return false;
    if (std::memcmp(hvGetJc_730(a), hvGetJc_730(b), (hvGetN(a) + 1) * sizeof(hvIndex)) != 0) return false;
    if (std::memcmp(hvGetIr_730(a), hvGetIr_730(b), values * sizeof(hvIndex)) != 0) return false;
  }
  if (values != 0 && std::memcmp(hvGetPr(a), hvGetPr(b), values * sizeof(double)) != 0) return false;
  if (hvGetPi(a) != nullptr && values != 0 &&
      std::memcmp(hvGetPi(a), hvGetPi(b), values * sizeof(double)) != 0) {
    return false;
  }
  return true;
}

std::vector<double> Outcome::Column() const {
  if (outputs.empty() || !outputs[0]) return {};
  const hvArray* a = outputs[0].get();
  return {hvGetPr(a), hvGetPr(a) + hvGetM(a) * hvGetN(a)};
}

Outcome Call(hpxFunctionPointer entry, int nOutputs, const std::vector<const hvArray*>& inputs) {
  Outcome r;
  // There is at least one slot even for a count of 0, since the plug-in fills slot 0 in that case
  // too. The slots start as null, so one that was not filled can be recognised afterwards.
  std::vector<hvArray*> slots(nOutputs > 0 ? nOutputs : 1, nullptr);
  numeraError error;
  r.failed = numeraCall(entry, nOutputs, slots.data(), static_cast<int>(inputs.size()),
                        const_cast<const hvArray**>(inputs.data()), &error);
  r.identifier = error.identifier;
  r.text = error.text;
  // Each slot, null or not, is handed to an owning pointer, which releases the matrix together
  // with the Outcome.
  for (hvArray* a : slots) r.outputs.emplace_back(a);
  return r;
}

hpxFunctionPointer PluginEntry() {
  // The initializer runs on the first call only. If loading fails, the failure is recorded in that
  // test, and later calls return null without another attempt.
  static numeraPlugin* plugin = [] {
    char reason[1024] = "";
    numeraPlugin* p = numeraLoadPlugin(PENTASOLVE_PLUGIN_PATH, reason, sizeof reason);
    if (p == nullptr) ADD_FAILURE() << "cannot load " << PENTASOLVE_PLUGIN_PATH << ": " << reason;
    return p;
  }();
  return plugin != nullptr ? numeraPluginEntry(plugin) : nullptr;
}

std::vector<ArrayPtr> InputsOf(const pentasolve::BandProblem& p) {
  pentasolve::BandInputs in = pentasolve::MakeInputs(p);
  std::vector<ArrayPtr> list;
  list.push_back(std::move(in.w));
  list.push_back(std::move(in.qt));
  list.push_back(std::move(in.mSym));
  list.push_back(std::move(in.mGen));
  return list;
}

// The pointers are borrowed, so the list of inputs must outlive the call that uses them.
std::vector<const hvArray*> Raw(const std::vector<ArrayPtr>& inputs) {
  std::vector<const hvArray*> raw;
  for (const auto& a : inputs) raw.push_back(a.get());
  return raw;
}

std::vector<double> DenseReference(const pentasolve::BandProblem& p) {
  const std::size_t bigN = p.order(), n = p.n;
  std::vector<long double> a(bigN * bigN), b(bigN * n, 0.0L), q(bigN * n, 0.0L);
  for (std::size_t j = 0; j < bigN; ++j) {
    for (std::size_t i = 0; i < bigN; ++i) a[i + j * bigN] = p.M(i, j);
  }
  std::size_t k = 0;
  for (std::size_t j = 0; j < n; ++j) {
    // Column j of Qt has rows j - 2 to j, cut off at 0 and N. For n = 4, N = 2 the columns keep 1,
    // 2, 2 and 1 entries; k advances only for kept ones, so p.qt is read without gaps.
    for (std::size_t r = j >= 2 ? j - 2 : 0; r <= j; ++r) {
      if (r < bigN) {
        q[r + j * bigN] = p.qt[k];
        ++k;
      }
    }
  }
  b = q;
  // Forward elimination with row pivoting, applied to all right-hand sides.
  for (std::size_t c = 0; c < bigN; ++c) {
    // Pivoting lets the elimination also handle an indefinite M, whose diagonal can be zero or
    // tiny.
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < bigN; ++r) {
      if (std::fabs(a[r + c * bigN]) > std::fabs(a[pivot + c * bigN])) pivot = r;
    }
    if (pivot != c) {
      for (std::size_t j = 0; j < bigN; ++j) std::swap(a[c + j * bigN], a[pivot + j * bigN]);
      for (std::size_t j = 0; j < n; ++j) std::swap(b[c + j * bigN], b[pivot + j * bigN]);
    }
    for (std::size_t r = c + 1; r < bigN; ++r) {
      long double f = a[r + c * bigN] / a[c + c * bigN];
      if (f == 0.0L) continue;
      for (std::size_t j = c; j < bigN; ++j) a[r + j * bigN] -= f * a[c + j * bigN];
      for (std::size_t j = 0; j < n; ++j) b[r + j * bigN] -= f * b[c + j * bigN];
    }
  }
  for (std::size_t j = 0; j < n; ++j) {
    // The index is unsigned, so the test comes before the decrement: r runs from N - 1 down to 0,
    // and not at all for N = 0. Each solved row replaces its right-hand side, ready for the rows
    // above.
    for (std::size_t r = bigN; r-- > 0;) {
      long double s = b[r + j * bigN];
      for (std::size_t c = r + 1; c < bigN; ++c) s -= a[r + c * bigN] * b[c + j * bigN];
      b[r + j * bigN] = s / a[r + r * bigN];
    }
  }
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    long double s = 0.0L;
    for (std::size_t r = 0; r < bigN; ++r) s += q[r + i * bigN] * b[r + i * bigN];
    out[i] = static_cast<double>(s * p.weights[i]);
  }
  return out;
}

// The error is relative to b, so the expected values go second. Different lengths give infinity,
// which fails any finite limit. The floor keeps a zero in b from causing a division by zero.
double RelativeDifference(const std::vector<double>& a, const std::vector<double>& b, double floor) {
  if (a.size() != b.size()) return INFINITY;
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    double d = std::fabs(a[i] - b[i]) / std::max(std::fabs(b[i]), floor);
    if (!(d <= worst)) worst = d;  // a NaN wins
  }
  return worst;
}

}  // namespace pstest
