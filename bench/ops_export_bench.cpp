// Optical sizer conversion: a 3-file ".O30" chain of 65535 records with 16
// channels becomes its CSV. Reports CSV throughput, the peak memory of the
// Sizerconv program converting the same chain, and the CPU time (user and
// system) of that program against the CPU time of cat copying the three
// files into a file of the same folder: medians of runs taken alternately,
// and their ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "datafile/ropc_file.h"
#include "export/ops_export.h"
#include "child_cpu.h"
#include "peak_memory.h"
#include "tools/datagen/o30_writer.h"

namespace {

struct Chain {
  std::string folder;
  std::string first;
  std::vector<std::string> files;
  Chain() {
    folder = (std::filesystem::temp_directory_path() / "ops-bench").string();
    std::filesystem::create_directories(folder);
    for (const auto& name : datagen::WriteO30Chain(folder, "chain", {21845, 21845, 21845}, 16)) {
      files.push_back(folder + "/" + name);
    }
    first = files.front();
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
    if (!ExportOpsCsv(reader, out).complete) state.SkipWithError("export failed");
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

void BM_SizerconvCpuAgainstCat(benchmark::State& state) {
  const Chain& chain = TheChain();
  bench::CpuRatio r;
  for (auto _ : state) {
    r = bench::MeasureAgainstCat(std::string(BENCH_BIN_DIR) + "/Sizerconv",
                                 {chain.first + "??" + chain.folder + "/cpu.csv"}, chain.files, chain.folder, bench::kCpuRounds);
  }
  bench::ReportAgainstCat(state, r, "Sizerconv", ".O30 chain of 65535 records");
}
BENCHMARK(BM_SizerconvCpuAgainstCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
