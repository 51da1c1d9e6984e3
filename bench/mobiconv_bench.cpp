// Mobiconv's conversion of a 3-file ".N10" chain into CSV: open and index the
// chain, then select every record and write its line. Reports the CSV
// written per second (MB = 10^6 bytes) and the process's peak memory, which
// beyond the record index must not grow with the number of records except
// by the views of the chain's files (the file cache's pages, resident while
// mapped: up to 64 MB of views are kept from the index pass for the
// conversion, beside the file being read); and the CPU time (user and system) of the Mobiconv program converting the 60000
// record chain against that of cat copying its three files into a file of
// the same folder: medians of runs taken alternately, and their ratio.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "datafile/dvm_file.h"
#include "mobiconv/dvm_export.h"
#include "child_cpu.h"
#include "peak_memory.h"
#include "tools/datagen/n10_writer.h"

namespace {

// A folder with one 3-file chain per record count, removed at exit.
class ChainFolder {
 public:
  ChainFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mobiconv-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~ChainFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // The first file of a chain of `records` records in three files. The
  // files are written by a child process, so the building of their bytes
  // does not count towards this process's peak memory.
  std::string Chain(int records) {
    auto found = chains_.find(records);
    if (found != chains_.end()) return found->second;
    const std::string base = "chain" + std::to_string(records);
    const int per = records / 3;
    pid_t pid = fork();
    if (pid == 0) {
      datagen::WriteN10Chain(path_, base, {per, per, records - 2 * per});
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string first = path_ + "/" + base + "_1.N10";
    chains_[records] = first;
    return first;
  }
  std::string Output() const { return path_ + "/out"; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::map<int, std::string> chains_;
};

ChainFolder& Folder() {
  static ChainFolder folder;
  return folder;
}

void BM_ConvertN10Chain(benchmark::State& state) {
  // No chain question is set: the whole chain is read, as the platform's
  // answer without a terminal has it.
  const int records = static_cast<int>(state.range(0));
  const std::string first = Folder().Chain(records);
  const std::string output = Folder().Output();
  std::uint64_t csvBytes = 0;
  for (auto _ : state) {
    datafile::DvmFile reader;
    reader.SetKeepViewsForConversion(true);  // as Mobiconv does
    std::string path = first;
    if (!reader.OpenDataFile(path) || reader.GetTotalRecordCount() != static_cast<std::uint32_t>(records) ||
        !mobiconv::ExportDvmCsv(&reader, output).complete) {
      state.SkipWithError("conversion failed");
      break;
    }
    csvBytes += std::filesystem::file_size(output + ".tmp");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(csvBytes));
  state.counters["CSV_MB/s"] = benchmark::Counter(static_cast<double>(csvBytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["CSV_MB"] = static_cast<double>(csvBytes) / 1e6 / static_cast<double>(state.iterations());
  state.counters["peak_RSS_MB"] = static_cast<double>(bench::PeakResidentBytes()) / 1e6;
}

// The smaller chain runs first, so its peak memory is its own.
BENCHMARK(BM_ConvertN10Chain)
    ->Arg(6000)
    ->Arg(60000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_MobiconvCpuAgainstCat(benchmark::State& state) {
  const std::string first = Folder().Chain(60000);
  const std::string base = first.substr(0, first.size() - std::string("_1.N10").size());
  const std::vector<std::string> files{base + "_1.N10", base + "_2.N10", base + "_3.N10"};
  bench::CpuRatio r;
  for (auto _ : state) {
    // Without a terminal the chain question is answered Yes.
    r = bench::MeasureAgainstCat(std::string(BENCH_BIN_DIR) + "/Mobiconv", {first + "??" + Folder().Output()},
                                 files, Folder().Path(), bench::kCpuRounds);
  }
  bench::ReportAgainstCat(state, r, "Mobiconv", ".N10 chain of 60000 records");
}
BENCHMARK(BM_MobiconvCpuAgainstCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
