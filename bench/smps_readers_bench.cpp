// Mobility sizer readers: opening a generated 3000-sample chain of three
// files and selecting every sample, as the SMPS export does. Samples are
// realistic scans (120 s up, 15 s retrace, 10 bins per second: 1350 counts,
// and as many dead times in ".S82"). Run with --benchmark_repetitions for a
// median.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "datafile/smps2_file.h"
#include "datafile/smps_file.h"
#include "tools/datagen/smps_writer.h"

namespace {

constexpr int kSamplesPerFile = 1000;

struct Chain {
  std::string folder;
  std::string s82First;
  std::string s80First;
  Chain() {
    folder = (std::filesystem::temp_directory_path() / ("smps-readers-bench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    const std::vector<int> samples{kSamplesPerFile, kSamplesPerFile, kSamplesPerFile};
    s82First = folder + "/" + datagen::WriteSmpsChain(folder, "chain", ".S82", 268, samples).front();
    // The ".S80" samples store the delay time the reader recomputes: every
    // selection recomputes it, and nothing is written.
    s80First = folder + "/" + datagen::WriteSmpsChain(folder, "chain", ".S80", 266, samples).front();
  }
  ~Chain() { std::filesystem::remove_all(folder); }
};

const Chain& TheChain() {
  static Chain chain;
  return chain;
}

template <class Reader>
void OpenAndSelectAll(benchmark::State& state, const std::string& first) {
  std::uint64_t counts = 0;
  for (auto _ : state) {
    Reader reader;
    std::string path = first;
    if (!reader.OpenDataFile(path)) {
      state.SkipWithError("open failed");
      break;
    }
    counts = 0;
    for (std::uint32_t n = 0; n < reader.GetTotalRecordCount(); ++n) {
      if (!reader.SelectRecord(n)) state.SkipWithError("select failed");
      counts += reader.GetRawCounts().size();
      benchmark::DoNotOptimize(reader.GetDelayTime());
    }
  }
  state.counters["samples"] = 3.0 * kSamplesPerFile;
  state.counters["counts"] = static_cast<double>(counts);
  state.counters["samples/s"] =
      benchmark::Counter(3.0 * kSamplesPerFile * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_S82ChainOpenAndSelectAll(benchmark::State& state) {
  OpenAndSelectAll<datafile::Smps2File>(state, TheChain().s82First);
}
BENCHMARK(BM_S82ChainOpenAndSelectAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_S80ChainOpenAndSelectAll(benchmark::State& state) {
  OpenAndSelectAll<datafile::SmpsFile>(state, TheChain().s80First);
}
BENCHMARK(BM_S80ChainOpenAndSelectAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening alone: the chain walk and the index (fixed parts only).
void BM_S82ChainOpenOnly(benchmark::State& state) {
  for (auto _ : state) {
    datafile::Smps2File reader;
    std::string path = TheChain().s82First;
    if (!reader.OpenDataFile(path)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(reader.GetTotalRecordCount());
  }
}
BENCHMARK(BM_S82ChainOpenOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
