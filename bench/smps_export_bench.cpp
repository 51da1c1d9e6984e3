// The SMPS export of the benchmark chains (bench/smps_chains.h), both kinds,
// with shared settings and with every sample's own gas values.
//
// Reported: CSV bytes per second, samples per second, the peak resident
// memory of the process and the bytes the sample array must hold (counts,
// dead times and diameters of every sample, as if none were shared). Run one
// benchmark per process (--benchmark_filter) for a peak of its own.
//
// S80OwnGasThreads and S82OwnGasThreads export the own-gas chains with the
// diameter computation limited to one thread and to two (SIZERCONV_THREADS),
// alternately, and print how many times faster two threads are: by the wall
// times (the machine's load shows in them) and by the CPU times (see below).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "bench/smps_chains.h"
#include "datafile/smps2_file.h"
#include "datafile/smps_file.h"
#include "export/smps_export.h"

namespace {

constexpr int kSamples = bench::kChainSamples;
constexpr std::uint64_t kBins = bench::kChainBins;

const bench::ChainFolder folder("smps_export_bench_");

std::string WriteChain(const std::string& base, const std::string& extension, std::uint32_t version, bool ownGas) {
  return folder.WriteChain(base, extension, version, ownGas);
}

std::string Folder() { return folder.path(); }

std::map<std::string, double> programPeakMB;

template <class Reader, datafile::ExportStatus (*Export)(Reader*, const std::string&, SmpsSampleArray&, char)>
void BM_SmpsExport(benchmark::State& state, const char* extension, std::uint32_t version, bool ownGas) {
  const std::string base = std::string(ownGas ? "own" : "shared") + (extension + 1);
  const std::string input = WriteChain(base, extension, version, ownGas);
  const std::string output = Folder() + "/" + base + ".csv";
  const std::uint64_t before = bench::PeakResidentBytes();
  for (auto _ : state) {
    Reader reader;
    std::string path = input;
    if (!reader.OpenDataFile(path)) {
      state.SkipWithError("the chain does not open");
      break;
    }
    SmpsSampleArray samples;
    if (!Export(&reader, output, samples, ',').problems.empty()) state.SkipWithError("the export failed");
    // The chain is whole: any problem of its reading would mean it is not.
    if (!reader.GetProblems().empty()) state.SkipWithError(("problem: " + reader.GetProblems()[0].text).c_str());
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
}

// Wall time and CPU times of one export: the whole process (all threads,
// the diameter threads joined before the export returns) and the calling
// thread alone, which holds the sequential part (reading, sharing, writing
// the CSV) and its share of the diameters.
struct ExportTimes {
  double wall = -1.0;
  double processCpu = 0.0;
  double threadCpu = 0.0;
};

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

template <class Reader, datafile::ExportStatus (*Export)(Reader*, const std::string&, SmpsSampleArray&, char)>
ExportTimes TimeExport(const std::string& input, const std::string& output, const char* threads) {
  setenv(kThreadsVariable, threads, 1);
  const double process0 = ProcessCpuSeconds(), thread0 = ThreadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  Reader reader;
  std::string path = input;
  int code = reader.OpenDataFile(path) ? 0 : -1;
  SmpsSampleArray samples;
  if (code == 0 && !Export(&reader, output, samples, ',').problems.empty()) code = -1;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  unsetenv(kThreadsVariable);
  ExportTimes t;
  if (code != 0) return t;
  t.wall = took.count();
  t.processCpu = ProcessCpuSeconds() - process0;
  t.threadCpu = ThreadCpuSeconds() - thread0;
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Wall times tell the speed-up only on an idle machine. Beside them: the CPU
// time of one thread against the longer of the two threads' CPU times (the
// calling thread's, or the rest of the process's), which is what the two
// threads take side by side on two free cores, whatever else runs.
template <class Reader, datafile::ExportStatus (*Export)(Reader*, const std::string&, SmpsSampleArray&, char)>
void BM_SmpsExportThreads(benchmark::State& state, const char* extension, std::uint32_t version) {
  const std::string base = std::string("own") + (extension + 1);
  const std::string input = WriteChain(base, extension, version, true);
  const std::string output = Folder() + "/" + base + "_threads.csv";
  constexpr int kRounds = 5;
  std::vector<double> wall1, wall2, cpu1, path2;
  bool failed = false;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      const ExportTimes one = TimeExport<Reader, Export>(input, output, "1");
      const ExportTimes two = TimeExport<Reader, Export>(input, output, "2");
      failed = failed || one.wall < 0 || two.wall < 0;
      wall1.push_back(one.wall);
      wall2.push_back(two.wall);
      cpu1.push_back(one.processCpu);
      path2.push_back(std::max(two.threadCpu, two.processCpu - two.threadCpu));
    }
  }
  std::filesystem::remove(output);
  if (failed) {
    state.SkipWithError("the export failed");
    return;
  }
  const double w1 = Median(wall1), w2 = Median(wall2), c1 = Median(cpu1), p2 = Median(path2);
  state.counters["one_thread_ms"] = w1 * 1e3;
  state.counters["two_threads_ms"] = w2 * 1e3;
  state.counters["speedup_wall"] = w1 / w2;
  state.counters["speedup_cpu"] = c1 / p2;
  std::printf("own-gas %s chain, %d samples, medians of %d: wall %.0f ms on one thread, %.0f ms on two, %.2fx; "
              "CPU %.0f ms on one thread, %.0f ms on the longer of two, %.2fx\n",
              extension, kSamples, kRounds, w1 * 1e3, w2 * 1e3, w1 / w2, c1 * 1e3, p2 * 1e3, c1 / p2);
}

void S80Shared(benchmark::State& s) { BM_SmpsExport<datafile::SmpsFile, ExportSmpsCsv>(s, ".S80", 266, false); }
void S82Shared(benchmark::State& s) { BM_SmpsExport<datafile::Smps2File, ExportSmps2Csv>(s, ".S82", 268, false); }
void S80OwnGas(benchmark::State& s) { BM_SmpsExport<datafile::SmpsFile, ExportSmpsCsv>(s, ".S80", 266, true); }
void S82OwnGas(benchmark::State& s) { BM_SmpsExport<datafile::Smps2File, ExportSmps2Csv>(s, ".S82", 268, true); }

void S80OwnGasThreads(benchmark::State& s) {
  BM_SmpsExportThreads<datafile::SmpsFile, ExportSmpsCsv>(s, ".S80", 266);
}
void S82OwnGasThreads(benchmark::State& s) {
  BM_SmpsExportThreads<datafile::Smps2File, ExportSmps2Csv>(s, ".S82", 268);
}

BENCHMARK(S80Shared)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(S82Shared)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(S80OwnGas)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(S82OwnGas)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(S80OwnGasThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(S82OwnGasThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
