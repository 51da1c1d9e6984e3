// The size distributions of the benchmark chains (bench/smps_chains.h)
// against the CSV export of the same chains. Each repetition runs both, one
// after the other, so that the load of the machine falls on both alike:
//   export:       open the chain, write the CSV (what Sizerconv does);
//   distribution: open the chain, read its samples as the export does, and
//                 invert every sample (inversion: the inversion alone).
// Three inversions: the plain one (no losses, the triangle), the corrected
// sequential one (1.5 m sampling line, 5 m equivalent length, the diffusing
// transfer function) and the corrected regularised one.
// At the end the medians of every case and the ratio distribution / export,
// to be at most 1.5 for the sequential inversions and 5 for the regularised.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/smps_chains.h"
#include "datafile/smps2_file.h"
#include "datafile/smps_file.h"
#include "export/smps_export.h"
#include "inversion/size_distribution.h"

namespace {

const bench::ChainFolder folder("smps_distribution_bench_");

struct Times {
  std::vector<double> exportMs, distributionMs, inversionMs;           // wall clock
  std::vector<double> exportCpuMs, distributionCpuMs, inversionCpuMs;  // processor time
};
std::map<std::string, Times> times;

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Wall clock and processor time of this (single-threaded) process.
struct Clock {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  std::clock_t cpu = std::clock();
  double WallMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
  }
  double CpuMs() const { return 1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC; }
};

template <class Reader, datafile::ExportStatus (*Export)(Reader*, const std::string&, SmpsSampleArray&, char),
          bool (*Read)(Reader*, SmpsSampleArray&)>
void BM_Distribution(benchmark::State& state, const char* extension, std::uint32_t version, bool ownGas,
                     const char* variant = "", const inversion::InversionOptions& options = {}) {
  const std::string base = std::string(ownGas ? "own" : "shared") + (extension + 1) + variant;
  const std::string input = folder.WriteChain(base, extension, version, ownGas);
  const std::string output = folder.path() + "/" + base + ".csv";
  Times& t = times[base];
  for (auto _ : state) {
    Clock start;
    {
      Reader reader;
      std::string path = input;
      if (!reader.OpenDataFile(path)) state.SkipWithError("the chain does not open");
      SmpsSampleArray samples;
      if (!Export(&reader, output, samples, ',').problems.empty()) state.SkipWithError("the export failed");
      if (!reader.GetProblems().empty()) state.SkipWithError(("problem: " + reader.GetProblems()[0].text).c_str());
    }
    t.exportMs.push_back(start.WallMs());
    t.exportCpuMs.push_back(start.CpuMs());

    start = Clock();
    {
      Reader reader;
      std::string path = input;
      if (!reader.OpenDataFile(path)) state.SkipWithError("the chain does not open");
      SmpsSampleArray samples;
      Read(&reader, samples);
      const Clock invertStart;
      std::vector<inversion::Diagnostic> diagnostics;
      const auto distributions = inversion::InvertSamples(samples, options, &diagnostics);
      t.inversionMs.push_back(invertStart.WallMs());
      t.inversionCpuMs.push_back(invertStart.CpuMs());
      if (distributions.size() != static_cast<std::size_t>(bench::kChainSamples) || !diagnostics.empty()) {
        state.SkipWithError("the distributions are incomplete");
      }
      benchmark::DoNotOptimize(distributions.data());
    }
    t.distributionMs.push_back(start.WallMs());
    t.distributionCpuMs.push_back(start.CpuMs());
  }
  state.counters["export_ms"] = t.exportMs.back();
  state.counters["distribution_ms"] = t.distributionMs.back();
  state.counters["ratio"] = t.distributionMs.back() / t.exportMs.back();
  std::filesystem::remove(output);
}

void S80Shared(benchmark::State& s) {
  BM_Distribution<datafile::SmpsFile, ExportSmpsCsv, ReadSmpsSamples>(s, ".S80", 266, false);
}
void S82Shared(benchmark::State& s) {
  BM_Distribution<datafile::Smps2File, ExportSmps2Csv, ReadSmps2Samples>(s, ".S82", 268, false);
}
void S80OwnGas(benchmark::State& s) {
  BM_Distribution<datafile::SmpsFile, ExportSmpsCsv, ReadSmpsSamples>(s, ".S80", 266, true);
}

inversion::InversionOptions Corrected(bool regularized) {
  inversion::InversionOptions o;
  o.tubeLength = 1.5;
  o.equivalentLength = 5.0;
  o.transfer = inversion::InversionOptions::Transfer::Diffusing;
  if (regularized) o.method = inversion::InversionOptions::Method::Regularized;
  return o;
}
void S80Corrected(benchmark::State& s) {
  BM_Distribution<datafile::SmpsFile, ExportSmpsCsv, ReadSmpsSamples>(s, ".S80", 266, false, "+seq", Corrected(false));
}
void S80Regularized(benchmark::State& s) {
  BM_Distribution<datafile::SmpsFile, ExportSmpsCsv, ReadSmpsSamples>(s, ".S80", 266, false, "+reg", Corrected(true));
}

BENCHMARK(S80Shared)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7);
BENCHMARK(S82Shared)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7);
BENCHMARK(S80OwnGas)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(S80Corrected)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(S80Regularized)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nmedians in ms (wall clock / processor time); ratio = distribution / export, to be at most 1.5 (+reg: 5)\n");
  std::printf("%-10s %4s %17s %17s %17s %13s\n", "chain", "runs", "export", "distribution", "inversion",
              "ratio");
  for (const auto& [name, t] : times) {
    const double e = Median(t.exportMs), d = Median(t.distributionMs);
    const double ec = Median(t.exportCpuMs), dc = Median(t.distributionCpuMs);
    std::printf("%-10s %4zu %8.1f / %6.1f %8.1f / %6.1f %8.1f / %6.1f %5.2f / %5.2f\n", name.c_str(),
                t.exportMs.size(), e, ec, d, dc, Median(t.inversionMs), Median(t.inversionCpuMs), d / e, dc / ec);
  }
  return 0;
}
