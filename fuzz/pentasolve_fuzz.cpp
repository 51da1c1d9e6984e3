// pentasolve called through the host layer with small matrices whose count,
// shapes, storage kinds and values come from the input. Most inputs keep the
// structure a smoothing-spline system has and disturb a few entries, so the
// fuzzer reaches the solve as well as every check.

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "numera/numera_host.h"
#include "pentasolve/pentasolve.h"

namespace {

class Input : public fuzzsupport::ByteInput {
 public:
  using ByteInput::ByteInput;
  // Mostly small, exactly representable values; now and then any double.
  double Value() {
    std::uint8_t kind = U8();
    if (kind < 240) return static_cast<std::int8_t>(U8()) / 8.0;
    return AnyDouble();
  }
};

hvArray* Full(Input& in, hvSize rows, hvSize cols, bool complex) {
  hvArray* a = numeraCreateFull(rows, cols, complex ? hvCOMPLEX : hvREAL);
  if (!a) return nullptr;
  double* pr = hvGetPr(a);
  for (hvSize i = 0; i < rows * cols; ++i) pr[i] = in.Value();
  return a;
}

// A sparse matrix whose column j holds the rows rowsOf(j); entries beyond
// `capacity` are not stored.
template <class RowsOf>
hvArray* Sparse(Input& in, hvSize rows, hvSize cols, bool complex, RowsOf rowsOf) {
  std::vector<hvIndex> jc{0}, ir;
  for (hvSize j = 0; j < cols; ++j) {
    for (hvIndex r : rowsOf(j)) ir.push_back(r);
    jc.push_back(ir.size());
  }
  hvArray* a = numeraCreateSparse(rows, cols, ir.size(), complex ? hvCOMPLEX : hvREAL);
  if (!a) return nullptr;
  std::memcpy(hvGetJc_730(a), jc.data(), jc.size() * sizeof(hvIndex));
  if (!ir.empty()) std::memcpy(hvGetIr_730(a), ir.data(), ir.size() * sizeof(hvIndex));
  for (std::size_t k = 0; k < ir.size(); ++k) hvGetPr(a)[k] = in.Value();
  return a;
}

void Entry(int nOutputs, hvArray* outputs[], int nInputs, const hvArray* inputs[]) {
  pentasolve::Solve(nOutputs, outputs, nInputs, inputs);
}

void Reference(int nOutputs, hvArray* outputs[], int nInputs, const hvArray* inputs[]) {
  pentasolve::SolveByColumnSolves(nOutputs, outputs, nInputs, inputs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const int nOutputs = in.U8() % 3;
  const std::uint8_t shape = in.U8();
  const int nInputs = (shape & 0x80) ? in.U8() % 6 : 4;
  const hvSize n = in.U8() % 24;
  const hvSize N = n >= 2 ? n - 2 : 0;
  const hvSize kd = (shape & 1) ? 2 : 1;
  const std::uint8_t kinds = in.U8();  // per input: sparse and complex bits
  const std::uint8_t sizes = in.U8();  // disturbed shapes
  auto dim = [&](hvSize v, int bit) -> hvSize { return (sizes >> bit) & 1 ? (v + in.U8() % 3) : v; };

  std::vector<hvArray*> inputs;
  // W: diagonal, n x n.
  inputs.push_back((kinds & 0x01) ? Full(in, dim(n, 0), n, kinds & 0x02)
                                  : Sparse(in, dim(n, 0), n, kinds & 0x02, [](hvSize j) { return std::vector<hvIndex>{j}; }));
  // Qt: N x n, column j holds rows j-2, j-1, j that exist.
  auto qtRows = [N](hvSize j) {
    std::vector<hvIndex> r;
    for (hvSize i = (j >= 2 ? j - 2 : 0); i <= j; ++i) {
      if (i < N) r.push_back(i);
    }
    return r;
  };
  inputs.push_back((kinds & 0x04) ? Full(in, N, n, kinds & 0x08) : Sparse(in, dim(N, 1), dim(n, 2), kinds & 0x08, qtRows));
  // M in symmetric band storage, then in general band storage.
  inputs.push_back(Full(in, dim(kd + 1, 3), N, kinds & 0x10));
  inputs.push_back(Full(in, dim(3 * kd + 1, 4), dim(N, 5), kinds & 0x20));
  for (hvArray* a : inputs) {
    if (!a || !numeraSparseIsSound(a)) {
      for (hvArray* b : inputs) if (b) numeraDestroyArray(b);
      return 0;
    }
  }
  // A few inputs more or less than four.
  while (static_cast<int>(inputs.size()) < nInputs) inputs.push_back(Full(in, 1, 1, false));
  std::vector<const hvArray*> args(inputs.begin(), inputs.begin() + std::min<std::size_t>(inputs.size(), nInputs));

  for (auto entry : {Entry, Reference}) {
    hvArray* outputs[3] = {};
    numeraError error;
    if (numeraCall(entry, nOutputs, outputs, static_cast<int>(args.size()), args.data(), &error) == 0) {
      for (hvArray* o : outputs) if (o) numeraDestroyArray(o);
    }
  }
  for (hvArray* a : inputs) numeraDestroyArray(a);
  return 0;
}
