// pentasolve_make_inputs N_POINTS KD FOLDER [SEED [LAMBDA]]
//
// Writes the four Matrix Market inputs of the smoothing-spline plug-in for a
// cubic smoothing spline through N_POINTS randomly spaced points:
//   FOLDER/w.mtx          W, n x n sparse diagonal
//   FOLDER/qt.mtx         Qt, (n-2) x n sparse
//   FOLDER/m_symband.mtx  M in symmetric band storage, (KD+1) x (n-2)
//   FOLDER/m_genband.mtx  M in general band storage, (3 KD+1) x (n-2)
// KD is 1 (tridiagonal M) or 2 (pentadiagonal M).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "numera/matrix_market.h"
#include "pentasolve/sample_system.h"
#include "platform/text_output.h"

namespace {

bool ParseWhole(const char* text, unsigned long long* value) {
  char* end = nullptr;
  if (*text < '0' || *text > '9') return false;
  *value = std::strtoull(text, &end, 10);
  return *end == '\0';
}

bool WriteMatrix(const std::string& path, const hvArray* a) {
  platform::TextOutputFile out;
  if (!out.Create(path)) return false;
  numera::AppendMatrixMarket(out.Buffer(), a);
  return out.Close();
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long n = 0, kd = 0, seed = 1;
  double lambda = 1.0;
  bool ok = argc >= 4 && argc <= 6 && ParseWhole(argv[1], &n) && ParseWhole(argv[2], &kd) && n >= 3 &&
            n <= 100000000ULL && (kd == 1 || kd == 2);
  if (ok && argc >= 5) ok = ParseWhole(argv[4], &seed);
  if (ok && argc >= 6) {
    char* end = nullptr;
    lambda = std::strtod(argv[5], &end);
    ok = *end == '\0' && lambda > 0;
  }
  if (!ok) {
    std::fprintf(stderr,
                 "usage: pentasolve_make_inputs N_POINTS KD FOLDER [SEED [LAMBDA]]\n"
                 "  N_POINTS >= 3, KD 1 or 2, LAMBDA > 0\n");
    return 2;
  }
  auto problem = pentasolve::SmoothingSplineProblem(n, static_cast<int>(kd), seed, lambda);
  auto inputs = pentasolve::MakeInputs(problem);
  std::string folder = argv[3];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "pentasolve_make_inputs: cannot create the folder %s: %s\n", folder.c_str(),
                 ec.message().c_str());
    return 1;
  }
  const struct {
    const char* name;
    const hvArray* matrix;
  } files[] = {{"w.mtx", inputs.w.get()},
               {"qt.mtx", inputs.qt.get()},
               {"m_symband.mtx", inputs.mSym.get()},
               {"m_genband.mtx", inputs.mGen.get()}};
  for (const auto& f : files) {
    std::string path = folder + "/" + f.name;
    if (!WriteMatrix(path, f.matrix)) {
      std::fprintf(stderr, "pentasolve_make_inputs: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
