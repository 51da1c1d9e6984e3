// The Matrix Market reader of the numera host: any text is parsed, and what
// parses is written back in both output forms.

#include <cstdint>
#include <string>
#include <string_view>

#include "numera/matrix_market.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  numera::ArrayPtr a = numera::ParseMatrixMarket(std::string_view(reinterpret_cast<const char*>(data), size), &error);
  if (!a) return 0;
  std::string out;
  numera::AppendMatrixMarket(out, a.get());
  // Written out in full, a sparse matrix takes rows x columns values, which a
  // few bytes of input can make gigabytes; keep to what fits a fuzzer.
  const hvSize rows = hvGetM(a.get()), cols = hvGetN(a.get());
  if (rows != 0 && cols > 1000000 / rows) return 0;
  out.clear();
  numera::AppendMatrixMarketArray(out, a.get(), &error);
  return 0;
}
