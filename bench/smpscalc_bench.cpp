// Diameters of one realistic mobility scan: 1500 ticks of 0.1 s (120 s up,
// the rest retrace), 10 to 500 nm, 0.3 L/min aerosol and 3 L/min sheath.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "smpscalc/smps_calc.h"

namespace {

constexpr int kTicks = 1500;
constexpr std::uint16_t kUpTime = 120;
constexpr double kLower = 10.0;
constexpr double kUpper = 500.0;
constexpr double kDelay = 2.93;
constexpr double kViscosity = 1.83245e-5;
constexpr double kMeanFreePath = 6.73e-8;

double ScanTf(const smpsCalc& calc) {
  return calc.TransitTime(5e-5, 5e-6, 0.00937, 0.01961, 0.44369);
}

// What the export does per sample: mobility of each tick, then its diameter.
void BM_ScanDiameters(benchmark::State& state) {
  smpsCalc calc;
  calc.viscosity = kViscosity;
  calc.meanFreePath = kMeanFreePath;
  const double tf = ScanTf(calc);
  std::vector<double> diameters(kTicks);
  for (auto _ : state) {
    for (int k = 0; k < kTicks; ++k) {
      const double t = (k + 1) / 10.0;
      diameters[k] = calc.DiameterFromMobility(
          calc.ScanMobility(t, kDelay, kUpTime, tf, kLower, kUpper), kUpper, 1.0);
    }
    benchmark::DoNotOptimize(diameters.data());
    benchmark::ClobberMemory();
  }
  state.counters["ticks/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kTicks,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanDiameters);

// The diameter solve alone, on the scan's precomputed mobilities, with the
// average number of fixed-point rounds per tick.
void BM_DiameterFromMobilityOnly(benchmark::State& state) {
  smpsCalc calc;
  calc.viscosity = kViscosity;
  calc.meanFreePath = kMeanFreePath;
  const double tf = ScanTf(calc);
  std::vector<double> mobilities(kTicks);
  for (int k = 0; k < kTicks; ++k) {
    mobilities[k] = calc.ScanMobility((k + 1) / 10.0, kDelay, kUpTime, tf, kLower, kUpper);
  }
  long long rounds = 0;
  for (const double z : mobilities) {
    rounds += smpscalc::detail::SolveDiameter(z, kUpper, 1.0, kViscosity, kMeanFreePath).rounds;
  }
  std::vector<double> diameters(kTicks);
  for (auto _ : state) {
    for (int k = 0; k < kTicks; ++k) {
      diameters[k] = calc.DiameterFromMobility(mobilities[k], kUpper, 1.0);
    }
    benchmark::DoNotOptimize(diameters.data());
    benchmark::ClobberMemory();
  }
  state.counters["ticks/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kTicks,
                         benchmark::Counter::kIsRate);
  state.counters["rounds/tick"] = static_cast<double>(rounds) / kTicks;
}
BENCHMARK(BM_DiameterFromMobilityOnly);

}  // namespace

BENCHMARK_MAIN();
