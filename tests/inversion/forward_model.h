#pragma once
// Forward model of a mobility sizer scan, kept apart from the inversion it
// checks: the counts each 0.1 s bin of a scan would record from a known
// distribution of log-normal modes, integrating the DMA's non-diffusing
// triangular transfer function over the particles of every charge. It shares
// with the inversion only the calculator's scan and mobility (the CSV's axis)
// and the charge fractions, which charging_test holds to the published
// coefficients; integration, transfer function and the diameters of
// multiply charged particles are its own.

#include <cstdint>
#include <vector>

namespace forward {

struct Mode {
  double number;  // cm^-3
  double gmdNm;   // geometric mean diameter
  double gsd;     // geometric standard deviation
};

// Settings of the simulated sample (the values written into its file).
struct ScanSettings {
  double sheathFlow = 5e-5;   // m^3/s
  double aerosolFlow = 5e-6;  // m^3/s
  double innerRadius = 0.00937, outerRadius = 0.01961, length = 0.44369;  // m
  std::uint16_t scanUpTime = 120, retraceTime = 15;  // s
  double delayTime = 2.93;  // s
  double lowerSize = 10.0, upperSize = 500.0;  // nm
  double viscosity = 1.83e-5;  // Pa s
  double meanFreePath = 6.8e-8;  // m
  int particleSign = +1;  // charge sign of the particles the classifier passes
  int maxCharges = 8;
  double temperature = 296.65;  // K (the sheath temperature written to the file)
  double tubeLength = 0.0, equivalentLength = 0.0;  // m; diffusion losses in series
  bool diffusing = false;  // the diffusing transfer function instead of the triangle
};

// The counts as a counter records them: each bin Poisson-distributed about
// the expected counts `expected` (from a fixed seed).
std::vector<std::uint32_t> PoissonCounts(const std::vector<double>& expected, unsigned seed);
// Expected (unrounded) counts of every bin.
std::vector<double> ExpectedCounts(const ScanSettings& scan, const std::vector<Mode>& modes);

// Counts of every bin of the scan (up-scan and retrace, ten per second).
std::vector<std::uint32_t> ScanCounts(const ScanSettings& scan, const std::vector<Mode>& modes);

// Number, geometric mean diameter and geometric standard deviation of the
// modes together.
struct Moments {
  double number, gmdNm, gsd;
};
Moments ModeMoments(const std::vector<Mode>& modes);

}  // namespace forward
