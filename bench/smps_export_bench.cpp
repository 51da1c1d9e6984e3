// The SMPS export of the benchmark chains (bench/smps_chains.h), both kinds,
// with shared settings and with every sample's own gas values.
//
// Reported: CSV bytes per second, samples per second, the peak resident
// memory of the process and the bytes the sample array must hold (counts,
// dead times and diameters of every sample, as if none were shared). Run one
// benchmark per process (--benchmark_filter) for a peak of its own.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "bench/smps_chains.h"
#include "datafile/smps2_file.h"
#include "datafile/smps_file.h"
#include "export/smps_export.h"
#include "platform/message_box.h"

namespace {

constexpr int kSamples = bench::kChainSamples;
constexpr std::uint64_t kBins = bench::kChainBins;

const bench::ChainFolder folder("smps_export_bench_");

std::string WriteChain(const std::string& base, const std::string& extension, std::uint32_t version, bool ownGas) {
  return folder.WriteChain(base, extension, version, ownGas);
}

std::string Folder() { return folder.path(); }

std::map<std::string, double> programPeakMB;

template <class Reader, bool (*Export)(Reader*, const std::string&, SmpsSampleArray&, char, int&)>
void BM_SmpsExport(benchmark::State& state, const char* extension, std::uint32_t version, bool ownGas) {
  const std::string base = std::string(ownGas ? "own" : "shared") + (extension + 1);
  const std::string input = WriteChain(base, extension, version, ownGas);
  const std::string output = Folder() + "/" + base + ".csv";
  // No person to answer: a reader's box would only stop the run.
  platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& box) {
    state.SkipWithError(("message box: " + box.text).c_str());
    return platform::BoxAnswer::Ok;
  });
  const std::uint64_t before = bench::PeakResidentBytes();
  for (auto _ : state) {
    Reader reader;
    std::string path = input;
    if (!reader.OpenDataFile(path)) {
      state.SkipWithError("the chain does not open");
      break;
    }
    SmpsSampleArray samples;
    int code = 0;
    Export(&reader, output, samples, ',', code);
    if (code != 0) state.SkipWithError("the export failed");
  }
  const auto csvBytes = static_cast<std::int64_t>(std::filesystem::file_size(output));
  state.SetBytesProcessed(state.iterations() * csvBytes);
  state.counters["samples/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSamples, benchmark::Counter::kIsRate);
  state.counters["csv_MB"] = static_cast<double>(csvBytes) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(bench::PeakResidentBytes()) / 1e6;
  state.counters["peak_before_MB"] = static_cast<double>(before) / 1e6;
  // Counts and dead times (4 bytes each) and diameters (8 bytes) per bin.
  state.counters["array_MB"] = static_cast<double>(kSamples * kBins * (4 + 4 + 8)) / 1e6;
  // The whole conversion by the program itself, once per chain: its peak
  // resident memory is the figure to hold against the array's bytes.
  static std::vector<std::string> measured;
  if (std::find(measured.begin(), measured.end(), base) == measured.end()) {
    measured.push_back(base);
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/Sizerconv";
    programPeakMB[base] = static_cast<double>(bench::PeakResidentBytesOf(program, {input + "??" + output})) / 1e6;
  }
  state.counters["sizerconv_peak_MB"] = programPeakMB[base];
  std::filesystem::remove(output);
  platform::SetMessageBoxHandler(nullptr);
}

void S80Shared(benchmark::State& s) { BM_SmpsExport<datafile::SmpsFile, ExportSmpsCsv>(s, ".S80", 266, false); }
void S82Shared(benchmark::State& s) { BM_SmpsExport<datafile::Smps2File, ExportSmps2Csv>(s, ".S82", 268, false); }
void S80OwnGas(benchmark::State& s) { BM_SmpsExport<datafile::SmpsFile, ExportSmpsCsv>(s, ".S80", 266, true); }
void S82OwnGas(benchmark::State& s) { BM_SmpsExport<datafile::Smps2File, ExportSmps2Csv>(s, ".S82", 268, true); }

BENCHMARK(S80Shared)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(S82Shared)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(S80OwnGas)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(S82OwnGas)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace
BENCHMARK_MAIN();
