/*
 * Measures the CPU time of a converter beside that of cat on the same files and reports the ratio.
 * MeasureAgainstCat obtains each sample from ChildCpuSeconds, which spawns one child and takes its
 * usage as it is reaped, then reduces the samples to medians. ReportAgainstCat turns that result
 * into benchmark counters and a printed line. Failure travels as values: a negative time becomes a
 * default CpuRatio, whose zero ratio marks the benchmark as failed.
 */
#include "child_cpu.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

extern char** environ;

namespace bench {
namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // An even count averages the two middle values: {1, 2, 3, 10} gives (2 + 3) / 2 = 2.5. The
  // vector must not be empty.
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

double ChildCpuSeconds(const std::string& program, const std::vector<std::string>& args,
                       const std::string& outputPath) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of `all`, which must stay unchanged until the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outputPath.empty() ? "/dev/null" : outputPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // The p variant searches PATH, so a bare "cat" works as well as a full path.
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1.0;
  int status = 0;
  rusage usage{};
  pid_t got;
  do {
    // wait4 reports the usage of this child alone, whereas RUSAGE_CHILDREN would add up the
    // earlier rounds. A signal can interrupt the wait, so EINTR retries.
    got = wait4(pid, &status, 0, &usage);
  } while (got < 0 && errno == EINTR);
  if (got != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

CpuRatio MeasureAgainstCat(const std::string& converter, const std::vector<std::string>& converterArgs,
                           const std::vector<std::string>& inputs, const std::string& folder, int rounds) {
  std::vector<double> cat, conv;
  for (int r = 0; r < rounds; ++r) {
    const double c = ChildCpuSeconds("cat", inputs, folder + "/cat.out");
    const double v = ChildCpuSeconds(converter, converterArgs);
    // One failed run discards the whole comparison, since medians over fewer rounds would not be
    // comparable.
    if (c < 0 || v < 0) return {};
    cat.push_back(c);
    conv.push_back(v);
  }
  unlink((folder + "/cat.out").c_str());
  CpuRatio result;
  result.catSeconds = Median(cat);
  result.converterSeconds = Median(conv);
  // Medians of 0.02 s for cat and 0.05 s for the converter give 2.5. A cat time of zero gives 0.0,
  // which ReportAgainstCat treats as failure.
  result.ratio = result.catSeconds > 0 ? result.converterSeconds / result.catSeconds : 0.0;
  return result;
}

double LoadAverage() {
  double load = -1.0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1.0;
    std::fclose(f);
  }
  return load;
}

void ReportAgainstCat(benchmark::State& state, const CpuRatio& r, const std::string& program,
                      const std::string& input) {
  if (r.ratio <= 0) {
    state.SkipWithError(("cat or " + program + " failed").c_str());
    return;
  }
  std::string counter = program;
  for (char& c : counter) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  state.counters["cat_cpu_ms"] = r.catSeconds * 1e3;
  state.counters[counter + "_cpu_ms"] = r.converterSeconds * 1e3;
  state.counters["cpu_ratio"] = r.ratio;
  state.counters["load_average"] = LoadAverage();
  std::printf("%s: %s %.1f ms CPU, cat %.1f ms CPU, ratio %.2f (medians of %d; load average %.1f)\n", input.c_str(),
              program.c_str(), r.converterSeconds * 1e3, r.catSeconds * 1e3, r.ratio, kCpuRounds, LoadAverage());
}

}  // namespace bench
