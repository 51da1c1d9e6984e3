// The size-distribution inversion with counts, settings and options from the
// input, straight into the C++ core. Most inputs keep the settings of a real
// scan and disturb a few of them, so the fuzzer reaches the inversion itself
// as well as every check of the settings.
//
// Besides not crashing, the results must hold: a sample without a diagnostic
// has a value (no NaN, no infinity) in every bin and finite totals, and the
// chain's inversion (which shares the work of samples with the same scan
// axis) gives each sample what inverting it alone gives.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "inversion/size_distribution.h"

namespace {

class Input : public fuzzsupport::ByteInput {
 public:
  using ByteInput::ByteInput;
  // `usual` most of the time; now and then scaled, negated, zero or any double.
  double Around(double usual) {
    const std::uint8_t kind = U8();
    if (kind < 200) return usual;
    if (kind < 230) return usual * (0.5 + U8() / 128.0);
    if (kind < 240) return -usual;
    if (kind < 245) return 0.0;
    return AnyDouble();
  }
};

struct Sample {
  inversion::ScanInputs scan;
  std::vector<std::uint32_t> counts;
  std::vector<double> diameters;
};

[[noreturn]] void Fail(const char* what, std::size_t sample) {
  std::fprintf(stderr, "sample %zu: %s\n", sample, what);
  std::abort();
}

bool SameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  inversion::InversionOptions options;
  const std::uint8_t charges = in.U8();
  options.maxCharges = charges < 200 ? 1 + charges % 8 : static_cast<std::int8_t>(in.U8());
  options.chargingTemperature = in.Around(inversion::kChargingTemperature);
  for (std::uint8_t points = in.U8() % 8; points > 0 && points < 5; --points) {
    options.counterEfficiency.push_back({in.Around(5.0 * (6 - points)), in.Around(0.2 * (6 - points))});
  }

  // One to four samples; the second and later ones share the first one's
  // scan axis unless the input says otherwise.
  const int samples = 1 + in.U8() % 4;
  std::vector<Sample> chain(static_cast<std::size_t>(samples));
  for (int s = 0; s < samples; ++s) {
    Sample& sample = chain[static_cast<std::size_t>(s)];
    inversion::ScanInputs& scan = sample.scan;
    const bool own = s == 0 || in.U8() >= 192;
    if (!own) {
      sample.diameters = chain[0].diameters;
      scan = chain[0].scan;
    } else {
      scan.sheathFlow = in.Around(3.0 / 60000.0);
      scan.aerosolFlow = in.Around(0.3 / 60000.0);
      scan.lowerSize = in.Around(10.0);
      scan.upperSize = in.Around(400.0);
      scan.delayTime = in.Around(2.0);
      scan.transitTime = in.Around(1.0);
      const std::uint8_t up = in.U8();
      scan.scanUpTime = up < 240 ? static_cast<std::uint16_t>(10 + up % 120) : in.U16();
      scan.scansPerSample = in.U8() < 240 ? 1 : in.U16();
      scan.dataRate = in.U8() < 230 ? 0 : in.U16();
      scan.hvPolarity = in.U8() < 128 ? 0 : 2;
      scan.viscosity = in.Around(1.8e-5);
      scan.meanFreePath = in.Around(6.7e-8);
      // The bins: rising from below the lower size to above the upper size,
      // ten per second of the scan, now and then disturbed.
      const std::size_t bins = std::min<std::size_t>(10u * scan.scanUpTime + in.U8() % 16, 4096);
      const double first = 8.0, last = 500.0;
      for (std::size_t b = 0; b < bins; ++b) {
        double d = first * std::pow(last / first, bins > 1 ? static_cast<double>(b) / (bins - 1) : 0.0);
        if (in.U8() == 255) d = in.Around(d);
        sample.diameters.push_back(d);
      }
    }
    scan.readable = in.U8() != 255;
    const std::size_t counts = in.U8() < 240 ? sample.diameters.size() : in.U16() % 4096;
    sample.counts.resize(counts);
    for (auto& c : sample.counts) {
      const std::uint8_t kind = in.U8();
      c = kind < 250 ? kind : in.U32();
    }
  }
  std::vector<inversion::ScanInputs> scans;
  for (Sample& sample : chain) {
    sample.scan.counts = sample.counts;
    sample.scan.binDiameters = sample.diameters;
    scans.push_back(sample.scan);
  }

  std::vector<inversion::Diagnostic> diagnostics;
  const std::vector<inversion::SizeDistribution> all = inversion::InvertScans(scans, options, &diagnostics);
  if (all.size() != scans.size()) Fail("not one result per sample", 0);
  for (std::size_t s = 0; s < scans.size(); ++s) {
    std::vector<inversion::Diagnostic> alone;
    const inversion::SizeDistribution one = inversion::InvertScan(scans[s], options, &alone, s);
    const inversion::SizeDistribution& d = all[s];
    if (one.dNdlogDp.size() != d.dNdlogDp.size() || one.firstBin != d.firstBin) Fail("other bins in the chain", s);
    for (std::size_t j = 0; j < d.dNdlogDp.size(); ++j) {
      if (!SameValue(one.dNdlogDp[j], d.dNdlogDp[j])) Fail("another value in the chain", s);
    }
    if (!SameValue(one.totalNumber, d.totalNumber)) Fail("another total in the chain", s);
    bool fine = true;
    for (const auto& diagnostic : diagnostics) fine = fine && diagnostic.sample != s;
    if (fine != alone.empty()) Fail("other diagnostics in the chain", s);
    if (fine) {
      for (double v : d.dNdlogDp) {
        if (!std::isfinite(v)) Fail("a bin without a value and no diagnostic", s);
      }
      if (!std::isfinite(d.totalNumber)) Fail("a total that is not finite and no diagnostic", s);
    }
  }
  return 0;
}
