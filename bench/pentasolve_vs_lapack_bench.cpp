// pentasolve_vs_lapack_bench [N_POINTS [ROUNDS]]
//
// The plug-in call against one band Cholesky factorization and one solve of
// the same M (LAPACK dpbtrf + dpbtrs, what dpbsv does), side by side in one
// run: a smoothing spline with N_POINTS points (default 10^6) and KD = 2, the
// two timed in alternation ROUNDS times (default 15), then the medians and
// their ratio. Two forms of the factorization and solve are timed:
//   "solve call":  what a solve function pays: fresh copies of M and of the
//                  right-hand side, factor, solve, release (the copy is
//                  needed since the factorization overwrites M);
//   "arithmetic":  factor and solve only, on copies made into buffers that
//                  are reused from round to round.
// Then the peak resident memory of the process during one plug-in call
// against the bytes of the four inputs.
//
// Times are wall-clock and CPU time of this thread; on a machine that other
// work shares, the CPU times are the steadier figure.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "numera/numera_host.h"
#include "pentasolve/lapack.h"
#include "pentasolve/sample_system.h"

namespace {

struct Seconds {
  double wall = 0.0;
  double cpu = 0.0;
};

double Clock(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

template <typename F>
Seconds Time(F&& f) {
  const double w0 = Clock(CLOCK_MONOTONIC), c0 = Clock(CLOCK_THREAD_CPUTIME_ID);
  f();
  return {Clock(CLOCK_MONOTONIC) - w0, Clock(CLOCK_THREAD_CPUTIME_ID) - c0};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t k = v.size() / 2;
  return v.size() % 2 != 0 ? v[k] : 0.5 * (v[k - 1] + v[k]);
}

std::size_t Bytes(const hvArray* a) {
  if (!hvIsSparse(a)) return hvGetM(a) * hvGetN(a) * sizeof(double);
  return (hvGetN(a) + 1) * sizeof(hvIndex) + hvGetNzmax_730(a) * (sizeof(hvIndex) + sizeof(double));
}

// A field of /proc/self/status in bytes (it reports kB), 0 when unknown.
std::size_t StatusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
      return std::strtoull(line.c_str() + length + 1, nullptr, 10) * 1024;
    }
  }
  return 0;
}

// Starts a new peak: the kernel sets the high-water mark to the present size.
bool ResetPeak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool written = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && written;
}

struct Reference {
  int n = 0, kd = 0, ld = 0;
  const double* ab = nullptr;  // M in symmetric band storage
  std::vector<double> rhs;     // right-hand side
  // Buffers of the "arithmetic" form.
  std::vector<double> abWork, xWork;

  int FactorAndSolve(double* abCopy, double* x) const {
    int info = 0;
    const int one = 1;
    dpbtrf_("U", &n, &kd, abCopy, &ld, &info, 1);
    if (info != 0) return info;
    dpbtrs_("U", &n, &kd, &one, abCopy, &ld, x, &n, &info, 1);
    return info;
  }

  // Fresh copies, as a solve function taking M and b makes them.
  int SolveCall() const {
    const std::size_t values = static_cast<std::size_t>(ld) * static_cast<std::size_t>(n);
    double* abCopy = static_cast<double*>(std::malloc(values * sizeof(double)));
    double* x = static_cast<double*>(std::malloc(static_cast<std::size_t>(n) * sizeof(double)));
    if (abCopy == nullptr || x == nullptr) std::abort();
    std::memcpy(abCopy, ab, values * sizeof(double));
    std::memcpy(x, rhs.data(), static_cast<std::size_t>(n) * sizeof(double));
    const int info = FactorAndSolve(abCopy, x);
    volatile double sink = x[n / 2];
    (void)sink;
    std::free(x);
    std::free(abCopy);
    return info;
  }

  int Arithmetic() {
    std::memcpy(abWork.data(), ab, abWork.size() * sizeof(double));
    std::memcpy(xWork.data(), rhs.data(), xWork.size() * sizeof(double));
    return FactorAndSolve(abWork.data(), xWork.data());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t points = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  if (points < 5 || rounds < 1) {
    std::fprintf(stderr, "usage: pentasolve_vs_lapack_bench [N_POINTS >= 5 [ROUNDS >= 1]]\n");
    return 2;
  }

  char reason[1024] = "";
  numeraPlugin* plugin = numeraLoadPlugin(PENTASOLVE_PLUGIN_PATH, reason, sizeof reason);
  if (plugin == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", PENTASOLVE_PLUGIN_PATH, reason);
    return 1;
  }
  const hpxFunctionPointer entry = numeraPluginEntry(plugin);

  pentasolve::BandInputs in = pentasolve::MakeInputs(pentasolve::SmoothingSplineProblem(points, 2, 42));
  const hvArray* inputs[4] = {in.w.get(), in.qt.get(), in.mSym.get(), in.mGen.get()};
  std::size_t inputBytes = 0;
  for (const hvArray* a : inputs) inputBytes += Bytes(a);

  Reference ref;
  ref.n = static_cast<int>(hvGetN(in.mSym.get()));
  ref.ld = static_cast<int>(hvGetM(in.mSym.get()));
  ref.kd = ref.ld - 1;
  ref.ab = hvGetPr(in.mSym.get());

  auto call = [&] {
    hvArray* out[1];
    numeraError error;
    if (numeraCall(entry, 1, out, 4, inputs, &error) != 0) {
      std::fprintf(stderr, "plug-in call failed: %s: %s\n", error.identifier, error.text);
      std::exit(1);
    }
    return out[0];
  };
  auto timedCall = [&] {
    hvArray* out = nullptr;
    const Seconds s = Time([&] { out = call(); });
    numeraDestroyArray(out);
    return s;
  };

  // Peak memory of one call, measured first, before the reference's buffers
  // exist.
  const bool peakKnown = ResetPeak();
  const std::size_t before = StatusBytes("VmRSS");
  numeraDestroyArray(call());
  const std::size_t peak = StatusBytes("VmHWM");

  ref.rhs.assign(static_cast<std::size_t>(ref.n), 1.0);
  ref.abWork.resize(static_cast<std::size_t>(ref.ld) * static_cast<std::size_t>(ref.n));
  ref.xWork.resize(static_cast<std::size_t>(ref.n));
  if (ref.SolveCall() != 0 || ref.Arithmetic() != 0) {
    std::fprintf(stderr, "the reference factorization failed\n");
    return 1;
  }
  std::vector<double> plugWall, plugCpu, callWall, callCpu, arWall, arCpu;
  for (int r = 0; r < rounds; ++r) {
    // Alternate the order so that neither side always runs after the other.
    Seconds p, c, a;
    if (r % 2 == 0) {
      p = timedCall();
      c = Time([&] { ref.SolveCall(); });
      a = Time([&] { ref.Arithmetic(); });
    } else {
      a = Time([&] { ref.Arithmetic(); });
      c = Time([&] { ref.SolveCall(); });
      p = timedCall();
    }
    plugWall.push_back(p.wall);
    plugCpu.push_back(p.cpu);
    callWall.push_back(c.wall);
    callCpu.push_back(c.cpu);
    arWall.push_back(a.wall);
    arCpu.push_back(a.cpu);
  }

  const double pw = Median(plugWall), pc = Median(plugCpu);
  const double cw = Median(callWall), cc = Median(callCpu);
  const double aw = Median(arWall), ac = Median(arCpu);
  std::printf("pentasolve against LAPACK dpbtrf + dpbtrs: n = %zu points (N = %d), KD = %d, %d rounds\n", points,
              ref.n, ref.kd, rounds);
  std::printf("%-44s %10s %10s\n", "median", "wall ms", "CPU ms");
  std::printf("%-44s %10.2f %10.2f\n", "plug-in call", 1e3 * pw, 1e3 * pc);
  std::printf("%-44s %10.2f %10.2f\n", "dpbtrf + dpbtrs, solve call (fresh copies)", 1e3 * cw, 1e3 * cc);
  std::printf("%-44s %10.2f %10.2f\n", "dpbtrf + dpbtrs, arithmetic (reused buffers)", 1e3 * aw, 1e3 * ac);
  std::printf("%-44s %10.2f %10.2f\n", "ratio plug-in / solve call", pw / cw, pc / cc);
  std::printf("%-44s %10.2f %10.2f\n", "ratio plug-in / arithmetic", pw / aw, pc / ac);
  const double mib = 1.0 / (1 << 20);
  std::printf("inputs: %.1f MiB\n", mib * static_cast<double>(inputBytes));
  if (peakKnown && peak != 0) {
    std::printf("peak resident memory during one call: %.1f MiB (%.1f MiB before it), %.2f x the inputs\n",
                mib * static_cast<double>(peak), mib * static_cast<double>(before),
                static_cast<double>(peak) / static_cast<double>(inputBytes));
  } else {
    std::printf("peak resident memory: not measurable here (no /proc/self/clear_refs)\n");
  }
  numeraUnloadPlugin(plugin);
  return 0;
}
