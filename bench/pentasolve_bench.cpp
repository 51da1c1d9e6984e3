// The smoothing-spline plug-in: one call through the host for growing n
// (KD = 2) on the linear-time route and on the reference route (one banded
// solve per column), and the command-line host `numera` from Matrix Market
// files to its printed output, with its reading and writing on their own.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "numera/matrix_market.h"
#include "numera/numera_host.h"
#include "peak_memory.h"
#include "pentasolve/pentasolve.h"
#include "pentasolve/sample_system.h"

extern char** environ;

namespace {

hpxFunctionPointer PluginEntry() {
  static numeraPlugin* plugin = [] {
    char reason[1024] = "";
    numeraPlugin* p = numeraLoadPlugin(PENTASOLVE_PLUGIN_PATH, reason, sizeof reason);
    if (p == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", PENTASOLVE_PLUGIN_PATH, reason);
      std::exit(1);
    }
    return p;
  }();
  return numeraPluginEntry(plugin);
}

// Inputs of a smoothing spline with n points, made once per n.
const pentasolve::BandInputs& Inputs(std::size_t n) {
  static std::map<std::size_t, pentasolve::BandInputs> cache;
  auto it = cache.find(n);
  if (it == cache.end()) {
    it = cache.emplace(n, pentasolve::MakeInputs(pentasolve::SmoothingSplineProblem(n, 2, 42))).first;
  }
  return it->second;
}

// The same with M's diagonal lowered by its mean: M is indefinite, and the
// plug-in takes the LU route.
const pentasolve::BandInputs& IndefiniteInputs(std::size_t n) {
  static std::map<std::size_t, pentasolve::BandInputs> cache;
  auto it = cache.find(n);
  if (it == cache.end()) {
    pentasolve::BandProblem p = pentasolve::SmoothingSplineProblem(n, 2, 42);
    double mean = 0.0;
    for (std::size_t j = 0; j < p.order(); ++j) mean += p.upper[j];
    mean /= static_cast<double>(p.order());
    for (std::size_t j = 0; j < p.order(); ++j) p.upper[j] -= mean;
    it = cache.emplace(n, pentasolve::MakeInputs(p)).first;
  }
  return it->second;
}

void RunCall(benchmark::State& state, hpxFunctionPointer entry, bool indefinite = false) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const auto& in = indefinite ? IndefiniteInputs(n) : Inputs(n);
  const hvArray* inputs[4] = {in.w.get(), in.qt.get(), in.mSym.get(), in.mGen.get()};
  for (auto _ : state) {
    hvArray* out[1];
    numeraError error;
    if (numeraCall(entry, 1, out, 4, inputs, &error) != 0) {
      state.SkipWithError(error.text);
      break;
    }
    benchmark::DoNotOptimize(hvGetPr(out[0]));
    numeraDestroyArray(out[0]);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
  state.counters["peak_MiB"] = static_cast<double>(bench::PeakResidentBytes()) / (1 << 20);
}

// The plug-in as the host loads it.
void BM_PluginCall(benchmark::State& state) { RunCall(state, PluginEntry()); }
BENCHMARK(BM_PluginCall)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Indefinite M: the LU route, also linear in n.
void BM_PluginCallIndefinite(benchmark::State& state) { RunCall(state, PluginEntry(), true); }
BENCHMARK(BM_PluginCallIndefinite)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The LU route's reference: one banded solve per column.
void BM_ColumnSolvesIndefinite(benchmark::State& state) { RunCall(state, pentasolve::SolveByColumnSolves, true); }
BENCHMARK(BM_ColumnSolvesIndefinite)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The reference route: time grows with n squared (about 100 s at n = 10^5).
void BM_ColumnSolves(benchmark::State& state) { RunCall(state, pentasolve::SolveByColumnSolves); }
BENCHMARK(BM_ColumnSolves)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColumnSolves)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- the command-line host -------------------------------------------------

class InputFiles {
 public:
  explicit InputFiles(std::size_t n) {
    char pattern[] = "/tmp/pentasolve_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    folder_ = pattern;
    const auto& in = Inputs(n);
    Write("w.mtx", in.w.get());
    Write("qt.mtx", in.qt.get());
    Write("m_symband.mtx", in.mSym.get());
    Write("m_genband.mtx", in.mGen.get());
  }
  ~InputFiles() { std::filesystem::remove_all(folder_); }
  std::string Path(const char* name) const { return folder_ + "/" + name; }

 private:
  void Write(const char* name, const hvArray* a) {
    std::string text;
    numera::AppendMatrixMarket(text, a);
    FILE* f = std::fopen(Path(name).c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
    std::fclose(f);
  }
  std::string folder_;
};

// Runs the program with standard output and error to /dev/null; its exit status.
int RunQuietly(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_NumeraProgram(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  InputFiles files(n);
  const std::vector<std::string> args = {NUMERA_PROGRAM_PATH,   PENTASOLVE_PLUGIN_PATH,     "1",
                                         files.Path("w.mtx"),   files.Path("qt.mtx"),       files.Path("m_symband.mtx"),
                                         files.Path("m_genband.mtx")};
  for (auto _ : state) {
    if (RunQuietly(args) != 0) {
      state.SkipWithError("numera failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_NumeraProgram)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The program's share that is not the plug-in: reading the four files ...
void BM_ReadInputs(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  InputFiles files(n);
  for (auto _ : state) {
    for (const char* name : {"w.mtx", "qt.mtx", "m_symband.mtx", "m_genband.mtx"}) {
      std::string error;
      numera::ArrayPtr a = numera::ReadMatrixMarketFile(files.Path(name), &error);
      if (!a) state.SkipWithError(error.c_str());
      benchmark::DoNotOptimize(a.get());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_ReadInputs)->Arg(100000)->Unit(benchmark::kMillisecond);

// ... and formatting the output column.
void BM_WriteOutput(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  numera::ArrayPtr column(numeraCreateFull(n, 1, hvREAL));
  for (std::size_t i = 0; i < n; ++i) hvGetPr(column.get())[i] = 1.0 / (3.0 + static_cast<double>(i));
  for (auto _ : state) {
    std::string text;
    numera::AppendMatrixMarketArray(text, column.get(), nullptr);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_WriteOutput)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
