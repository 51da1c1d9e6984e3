// Optical sizer conversion: a 3-file ".O30" chain of 65535 records with 16
// channels becomes its CSV. Reports CSV throughput, and the peak memory of
// the Sizerconv program converting the same chain.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "datafile/ropc_file.h"
#include "export/ops_export.h"
#include "peak_memory.h"
#include "tools/datagen/o30_writer.h"

namespace {

struct Chain {
  std::string folder;
  std::string first;
  Chain() {
    folder = (std::filesystem::temp_directory_path() / "ops-bench").string();
    std::filesystem::create_directories(folder);
    first = folder + "/" + datagen::WriteO30Chain(folder, "chain", {21845, 21845, 21845}, 16).front();
  }
  ~Chain() { std::filesystem::remove_all(folder); }
};

const Chain& TheChain() {
  static Chain chain;
  return chain;
}

void BM_ConvertO30Chain(benchmark::State& state) {
  const Chain& chain = TheChain();
  const std::string out = chain.folder + "/out.csv";
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    datafile::RopcFile reader;
    std::string path = chain.first;
    if (!reader.OpenDataFile(path)) state.SkipWithError("open failed");
    int code = 0;
    if (!ExportOpsCsv(reader, out, code)) state.SkipWithError("export failed");
    bytes = std::filesystem::file_size(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["csv_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["records"] = 65535;
}
BENCHMARK(BM_ConvertO30Chain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SizerconvPeakMemory(benchmark::State& state) {
  const Chain& chain = TheChain();
  std::uint64_t peak = 0;
  for (auto _ : state) {
    peak = bench::PeakResidentBytesOf(std::string(BENCH_BIN_DIR) + "/Sizerconv",
                                      {chain.first + "??" + chain.folder + "/proc.csv"});
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_SizerconvPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
