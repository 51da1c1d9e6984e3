#pragma once
// CPU time of a program run as a child process: what the converter costs
// beside what merely copying its input costs (cat).

#include <string>
#include <vector>

namespace benchmark {
class State;
}

namespace bench {

// Runs `program` with `args` (standard input from /dev/null, standard output
// to `outputPath`, or to /dev/null when it is empty, standard error to
// /dev/null) and returns the user and system CPU seconds of the child; a
// negative value when it could not be run or did not exit with status 0.
double ChildCpuSeconds(const std::string& program, const std::vector<std::string>& args,
                       const std::string& outputPath = {});

// The converter's CPU time against cat's for the same input files, each the
// median of `rounds` runs taken alternately: cat writes the files to
// <folder>/cat.out, the converter runs with `converterArgs`.
// Runs of each program the comparison takes its medians of: enough that a
// run slowed by a build beside it does not move the median.
inline constexpr int kCpuRounds = 21;

struct CpuRatio {
  double catSeconds = -1.0;
  double converterSeconds = -1.0;
  double ratio = 0.0;
};
CpuRatio MeasureAgainstCat(const std::string& converter, const std::vector<std::string>& converterArgs,
                           const std::vector<std::string>& inputs, const std::string& folder, int rounds);

// Reports a comparison with cat: the benchmark's counters (cat_cpu_ms,
// <name>_cpu_ms, cpu_ratio, load_average) and one printed line naming
// `input`; the benchmark is marked failed when either program failed.
// `program` is the converter's name as printed (its counter is in lower case).
void ReportAgainstCat(benchmark::State& state, const CpuRatio& r, const std::string& program,
                      const std::string& input);

// The machine's load average over the last minute (other programs running
// beside the benchmark change its figures); negative when unknown.
double LoadAverage();

}  // namespace bench
