// Size distributions from scans whose counts a forward model computed from
// known log-normal modes: the inversion must give the modes back, and must
// fail to without its multiple-charge correction where that matters. The
// samples go through a data file and the export's own sample reading, so the
// scan axis is the one the CSV prints.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <iostream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/smps_file.h"
#include "export/smps_export.h"
#include "inversion/size_distribution.h"
#include "platform/number_format.h"
#include "tests/inversion/forward_model.h"
#include "tests/support/test_support.h"
#include "tools/datagen/byte_builder.h"
#include "tools/datagen/smps_writer.h"

namespace {

using inversion::Diagnostic;
using inversion::InversionOptions;
using inversion::Problem;
using inversion::SizeDistribution;
using testsupport::TempDir;

// A ".S80" file with one sample per counts array, all with the settings of
// `scan`, read back into records exactly as the export reads them.
SmpsSampleArray ReadBack(const TempDir& dir, const forward::ScanSettings& scan, std::uint16_t hvPolarity,
                         const std::vector<std::vector<std::uint32_t>>& counts, std::uint16_t scansPerSample = 1) {
  datagen::SmpsFileContents contents;
  contents.hvPolarity = hvPolarity;
  contents.dmaInnerRadius = scan.innerRadius;
  contents.dmaOuterRadius = scan.outerRadius;
  contents.dmaLength = scan.length;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    datagen::SmpsRecord r = datagen::SampleSmpsRecord(static_cast<int>(i));
    r.sheathFlow = scan.sheathFlow;
    r.aerosolFlow = scan.aerosolFlow;
    r.scanUpTime = scan.scanUpTime;
    r.retraceTime = scan.retraceTime;
    r.delayTime = scan.delayTime;
    r.delayTimeFixed = 1;
    r.lowerSize = scan.lowerSize;
    r.upperSize = scan.upperSize;
    r.viscosity = scan.viscosity;
    r.meanFreePath = scan.meanFreePath;
    r.scansPerSample = scansPerSample;
    r.sheathTemperature = scan.temperature - 273.15;
    r.counts = counts[i];
    contents.records.push_back(r);
  }
  const std::string path = dir.File("scan_" + std::to_string(hvPolarity) + ".S80");
  datagen::WriteFile(path, datagen::BuildSmps(contents));
  datafile::SmpsFile reader;
  std::string p = path;
  EXPECT_TRUE(reader.OpenDataFile(p));
  SmpsSampleArray samples;
  EXPECT_TRUE(ReadSmpsSamples(&reader, samples));
  EXPECT_TRUE(reader.GetProblems().empty());
  return samples;
}

bool Within(double value, double truth, double tolerance) { return std::fabs(value / truth - 1.0) <= tolerance; }

struct Recovery {
  bool number, gmd, gsd;
  bool all() const { return number && gmd && gsd; }
};

Recovery Check(const SizeDistribution& d, const forward::Moments& truth) {
  return {Within(d.totalNumber, truth.number, 0.05), Within(d.geometricMeanDiameter, truth.gmdNm, 0.03),
          Within(d.geometricStdDev, truth.gsd, 0.05)};
}

struct RecoveryCase {
  const char* name;
  std::vector<forward::Mode> modes;
  std::uint16_t hvPolarity;
  bool failsUncorrected;  // the multiple charges move a figure out of bounds
};

// Test names in listings: the case's name, not its bytes.
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class RecoveryTest : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(RecoveryTest, RecoversModesOnlyWithMultipleChargeCorrection) {
  const RecoveryCase& c = GetParam();
  TempDir dir;
  forward::ScanSettings scan;
  scan.particleSign = c.hvPolarity == 2 ? -1 : +1;
  const SmpsSampleArray samples = ReadBack(dir, scan, c.hvPolarity, {forward::ScanCounts(scan, c.modes)});
  ASSERT_EQ(samples.size(), 1u);
  const forward::Moments truth = forward::ModeMoments(c.modes);

  std::vector<Diagnostic> diagnostics;
  const SizeDistribution d = inversion::InvertSample(samples[0], InversionOptions{}, &diagnostics);
  EXPECT_TRUE(diagnostics.empty());
  const Recovery r = Check(d, truth);
  EXPECT_TRUE(r.number) << "total " << d.totalNumber << " cm^-3, true " << truth.number;
  EXPECT_TRUE(r.gmd) << "GMD " << d.geometricMeanDiameter << " nm, true " << truth.gmdNm;
  EXPECT_TRUE(r.gsd) << "GSD " << d.geometricStdDev << ", true " << truth.gsd;

  InversionOptions single;
  single.maxCharges = 1;
  const SizeDistribution u = inversion::InvertSample(samples[0], single, nullptr);
  const Recovery ru = Check(u, truth);
  if (c.failsUncorrected) {
    EXPECT_FALSE(ru.all()) << "without the correction: total " << u.totalNumber << ", GMD "
                           << u.geometricMeanDiameter << ", GSD " << u.geometricStdDev;
  }
  // Multiply charged particles only ever add counts.
  EXPECT_GT(u.totalNumber, d.totalNumber);
}

INSTANTIATE_TEST_SUITE_P(
    Inversion, RecoveryTest,
    ::testing::Values(RecoveryCase{"NarrowAt50nm", {{1e4, 50.0, 1.1}}, 1, false},
                      RecoveryCase{"BroadAt100nm", {{5e3, 100.0, 1.8}}, 1, true},
                      RecoveryCase{"TwoModesAt20And150nm", {{4e3, 20.0, 1.3}, {2e3, 150.0, 1.5}}, 1, true},
                      // A positive rod passes negative particles: other fractions, same modes.
                      RecoveryCase{"BroadAt100nmPositiveRod", {{5e3, 100.0, 1.8}}, 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The distribution sits on the CSV's own bins: the diameters are the
// sample's bin diameters between its lower and upper size, bit for bit, and
// the bounds tile the range without gaps.
// The bounds every output of size bins uses: geometric means of neighbours,
// the outermost half a bin out; a missing diameter spoils only the bounds
// beside it; a lone bin takes the factors given, else none.
TEST(LogBinBounds, GeometricMeansAndHalfABinOut) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> diameters;
    std::vector<double> lower, upper;
    double loneLower = std::numeric_limits<double>::quiet_NaN();
    double loneUpper = std::numeric_limits<double>::quiet_NaN();
  };
  const Case cases[] = {
      {{10, 40}, {5, 20}, {20, 80}},
      {{10, 40, 160}, {5, 20, 80}, {20, 80, 320}},
      {{10, 40, nan}, {5, 20, nan}, {20, nan, nan}},
      {{50}, {47.5}, {52.5}, 0.95, 1.05},
      {{50}, {nan}, {nan}},
      {{}, {}, {}},
  };
  auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::abs(a - b) <= 1e-12 * b; };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.diameters));
    std::vector<double> lower(c.diameters.size(), -1.0), upper(c.diameters.size(), -1.0);
    inversion::LogBinBounds(c.diameters, lower, upper, c.loneLower, c.loneUpper);
    for (std::size_t k = 0; k < c.diameters.size(); ++k) {
      EXPECT_PRED2(same, lower[k], c.lower[k]) << "bin " << k;
      EXPECT_PRED2(same, upper[k], c.upper[k]) << "bin " << k;
    }
  }
}

TEST(SizeDistribution, BinsAreTheCsvBinsInRange) {
  TempDir dir;
  forward::ScanSettings scan;
  const SmpsSampleArray samples = ReadBack(dir, scan, 1, {forward::ScanCounts(scan, {{1e4, 80.0, 1.5}})});
  const SMPSSample& s = samples[0];
  const SizeDistribution d = inversion::InvertSample(s, InversionOptions{}, nullptr);
  ASSERT_GT(d.diameters.size(), 1000u);
  ASSERT_GT(d.firstBin, 0u);
  EXPECT_LT(s.binDiameters[d.firstBin - 1], s.lowerSize);
  EXPECT_GT(s.binDiameters[d.firstBin + d.diameters.size()], s.upperSize);
  for (std::size_t j = 0; j < d.diameters.size(); ++j) {
    ASSERT_EQ(d.diameters[j], s.binDiameters[d.firstBin + j]);
    EXPECT_LT(d.lowerBounds[j], d.diameters[j]);
    EXPECT_GT(d.upperBounds[j], d.diameters[j]);
    if (j > 0) {
      EXPECT_EQ(d.lowerBounds[j], d.upperBounds[j - 1]);
    }
  }
  EXPECT_GE(d.lowerBounds.values().front(), s.lowerSize);
  EXPECT_LE(d.upperBounds.values().back(), s.upperSize);
}

// The same counts read with the other rod polarity are taken as particles of
// the other sign: at 100 nm singly charged negative particles are the more
// frequent, so the same counts mean fewer particles.
TEST(SizeDistribution, RodPolarityChoosesTheChargeFractions) {
  TempDir dir;
  forward::ScanSettings scan;
  const std::vector<forward::Mode> mode{{1e4, 100.0, 1.05}};
  const auto counts = forward::ScanCounts(scan, mode);
  const auto negativeRod = ReadBack(dir, scan, 1, {counts});
  const auto positiveRod = ReadBack(dir, scan, 2, {counts});
  const double n1 = inversion::InvertSample(negativeRod[0], InversionOptions{}, nullptr).totalNumber;
  const double n2 = inversion::InvertSample(positiveRod[0], InversionOptions{}, nullptr).totalNumber;
  EXPECT_NEAR(n1 / n2, inversion::ChargeFraction(100.0, -1) / inversion::ChargeFraction(100.0, 1), 0.02);
}

// Counts of several scans summed in one sample, and a counter that sees
// half of the particles, are both taken into account exactly.
TEST(SizeDistribution, ScansPerSampleAndCounterEfficiency) {
  TempDir dir;
  forward::ScanSettings scan;
  auto counts = forward::ScanCounts(scan, {{1e4, 60.0, 1.6}});
  const SizeDistribution once = inversion::InvertSample(ReadBack(dir, scan, 1, {counts})[0], InversionOptions{}, nullptr);
  for (auto& c : counts) c *= 3;
  const SizeDistribution thrice = inversion::InvertSample(ReadBack(dir, scan, 1, {counts}, 3)[0], InversionOptions{}, nullptr);
  ASSERT_EQ(once.dNdlogDp.size(), thrice.dNdlogDp.size());
  for (std::size_t j = 0; j < once.dNdlogDp.size(); ++j) {
    ASSERT_NEAR(thrice.dNdlogDp[j], once.dNdlogDp[j], 1e-9 * (1.0 + once.dNdlogDp[j]));
  }

  const SmpsSampleArray samples = ReadBack(dir, scan, 1, {forward::ScanCounts(scan, {{1e4, 60.0, 1.6}})});
  InversionOptions half;
  half.counterEfficiency = {{1.0, 0.5}, {1000.0, 0.5}};
  const SizeDistribution all = inversion::InvertSample(samples[0], InversionOptions{}, nullptr);
  const SizeDistribution halved = inversion::InvertSample(samples[0], half, nullptr);
  EXPECT_NEAR(halved.totalNumber / all.totalNumber, 2.0, 1e-9);
  EXPECT_NEAR(halved.geometricMeanDiameter, all.geometricMeanDiameter, 1e-9 * all.geometricMeanDiameter);

  // A curve rising from 0 at 8 nm to 1 at 30 nm raises only the small bins.
  InversionOptions rising;
  rising.counterEfficiency = {{8.0, 0.0}, {30.0, 1.0}};
  const SizeDistribution corrected = inversion::InvertSample(samples[0], rising, nullptr);
  for (std::size_t j = 0; j < all.diameters.size(); j += 50) {
    const double d = all.diameters[j];
    const double eta = d >= 30.0 ? 1.0 : std::log(d / 8.0) / std::log(30.0 / 8.0);
    // Above 30 nm only the multiple-charge terms of the small bins differ.
    EXPECT_NEAR(corrected.dNdlogDp[j] * eta, all.dNdlogDp[j], 1e-6 * (1.0 + all.dNdlogDp[j])) << d << " nm";
  }
}

// A chain inverts sample by sample with the same results as one at a time,
// also where samples share their scan axis and settings.
TEST(SizeDistribution, ChainGivesTheSampleResults) {
  TempDir dir;
  forward::ScanSettings scan;
  SmpsSampleArray samples = ReadBack(dir, scan, 1,
                                     {forward::ScanCounts(scan, {{1e4, 40.0, 1.4}}),
                                      forward::ScanCounts(scan, {{2e3, 150.0, 1.7}}),
                                      forward::ScanCounts(scan, {{5e3, 90.0, 1.5}})});
  ASSERT_EQ(samples.size(), 3u);
  ASSERT_TRUE(samples[0].binDiameters.SharesWith(samples[2].binDiameters));
  samples[1].sheathFlow = 0.0;  // this one's settings are bad
  std::vector<Diagnostic> diagnostics;
  auto chain = inversion::InvertSamples(samples, InversionOptions{}, &diagnostics);
  ASSERT_EQ(chain.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const SizeDistribution one = inversion::InvertSample(samples[i], InversionOptions{}, nullptr, i);
    ASSERT_EQ(chain[i].dNdlogDp.size(), one.dNdlogDp.size());
    for (std::size_t j = 0; j < one.dNdlogDp.size(); ++j) {
      if (std::isnan(one.dNdlogDp[j])) {
        ASSERT_TRUE(std::isnan(chain[i].dNdlogDp[j]));
      } else {
        ASSERT_EQ(chain[i].dNdlogDp[j], one.dNdlogDp[j]);
      }
    }
  }
  EXPECT_TRUE(chain[0].diameters.SharesWith(chain[2].diameters));
  EXPECT_TRUE(std::isnan(chain[1].totalNumber));
  EXPECT_NEAR(chain[2].totalNumber, 5e3, 250.0);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].sample, 1u);
  EXPECT_EQ(diagnostics[0].problem, Problem::BadFlows);
  // The chain's values share one block of memory: a sample's outlive the rest.
  const SizeDistribution kept = chain[2];
  chain.clear();
  chain.shrink_to_fit();
  const SizeDistribution again = inversion::InvertSample(samples[2], InversionOptions{}, nullptr);
  EXPECT_EQ(kept.dNdlogDp, again.dNdlogDp);
  EXPECT_EQ(kept.uncertainty, again.uncertainty);
}

// Settings an inversion cannot work with: NaN and a diagnostic naming the
// problem, never a crash.
struct BadCase {
  const char* name;
  void (*damage)(SMPSSample&, InversionOptions&);
  Problem problem;
  bool keepsBins;  // the bins in range are still known (with NaN values)
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadSettingsTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadSettingsTest, GivesNaNAndADiagnostic) {
  static TempDir dir;
  static const SmpsSampleArray samples = [] {
    forward::ScanSettings scan;
    return ReadBack(dir, scan, 1, {forward::ScanCounts(scan, {{1e4, 80.0, 1.5}})});
  }();
  const BadCase& c = GetParam();
  SMPSSample s = samples[0];
  InversionOptions options;
  c.damage(s, options);
  std::vector<Diagnostic> diagnostics;
  const SizeDistribution d = inversion::InvertSample(s, options, &diagnostics, 7);
  EXPECT_TRUE(std::isnan(d.totalNumber));
  EXPECT_TRUE(std::isnan(d.geometricMeanDiameter));
  EXPECT_TRUE(std::isnan(d.geometricStdDev));
  ASSERT_FALSE(diagnostics.empty());
  bool named = false;
  for (const Diagnostic& g : diagnostics) {
    EXPECT_EQ(g.sample, 7u);
    EXPECT_FALSE(g.message.empty());
    named = named || g.problem == c.problem;
  }
  EXPECT_TRUE(named);
  EXPECT_EQ(d.diameters.size(), d.dNdlogDp.size());
  EXPECT_EQ(!d.diameters.empty(), c.keepsBins);
  if (c.problem != Problem::CountsMissing && c.problem != Problem::ZeroEfficiency &&
      c.problem != Problem::OutOfRange) {
    for (double v : d.dNdlogDp) EXPECT_TRUE(std::isnan(v));
  }
  for (double v : d.dNdlogDp) EXPECT_TRUE(std::isnan(v) || std::isfinite(v));
}

INSTANTIATE_TEST_SUITE_P(
    Inversion, BadSettingsTest,
    ::testing::Values(
        BadCase{"UnreadableRecord", [](SMPSSample& s, InversionOptions&) { s = SMPSSample(); s.readable = false; },
                Problem::UnreadableRecord, false},
        BadCase{"ZeroSheathFlow", [](SMPSSample& s, InversionOptions&) { s.sheathFlow = 0.0; }, Problem::BadFlows, true},
        BadCase{"ZeroAerosolFlow", [](SMPSSample& s, InversionOptions&) { s.aerosolFlow = 0.0; }, Problem::BadFlows, true},
        BadCase{"AerosolFlowAsLargeAsSheath",
                [](SMPSSample& s, InversionOptions&) { s.aerosolFlow = s.sheathFlow; }, Problem::BadFlows, true},
        BadCase{"NaNFlow", [](SMPSSample& s, InversionOptions&) { s.sheathFlow = std::nan(""); }, Problem::BadFlows, true},
        BadCase{"LowerSizeEqualsUpper", [](SMPSSample& s, InversionOptions&) { s.lowerSize = s.upperSize; },
                Problem::BadSizeRange, false},
        BadCase{"LowerSizeAboveUpper", [](SMPSSample& s, InversionOptions&) { s.lowerSize = 800.0; },
                Problem::BadSizeRange, false},
        BadCase{"NoBinsInRange", [](SMPSSample& s, InversionOptions&) { s.lowerSize = 1.0, s.upperSize = 2.0; },
                Problem::NoBinsInRange, false},
        BadCase{"NoBinDiameters", [](SMPSSample& s, InversionOptions&) { s.binDiameters.clear(); },
                Problem::NoBinsInRange, false},
        BadCase{"NoGasValues",
                [](SMPSSample& s, InversionOptions&) { s.viscosity = s.refViscosity = 0.0; }, Problem::BadGas, true},
        BadCase{"UpScanNotLongerThanTransit",
                [](SMPSSample& s, InversionOptions&) { s.transitTime = s.scanUpTime; }, Problem::BadScan, true},
        BadCase{"FiveBinsPerSecond", [](SMPSSample& s, InversionOptions&) { s.dataRate = 5; }, Problem::BadDataRate,
                true},
        BadCase{"CountsEndEarly",
                [](SMPSSample& s, InversionOptions&) {
                  s.rawCounts = std::vector<std::uint32_t>(s.rawCounts.values().begin(), s.rawCounts.values().begin() + 600);
                },
                Problem::CountsMissing, true},
        BadCase{"NoCounts", [](SMPSSample& s, InversionOptions&) { s.rawCounts.clear(); }, Problem::CountsMissing, true},
        BadCase{"EfficiencyCurveNotRising",
                [](SMPSSample&, InversionOptions& o) { o.counterEfficiency = {{20.0, 0.5}, {10.0, 1.0}}; },
                Problem::BadOptions, true},
        BadCase{"EfficiencyAboveOne",
                [](SMPSSample&, InversionOptions& o) { o.counterEfficiency = {{20.0, 1.5}}; },
                Problem::BadOptions, true},
        BadCase{"NoChargesAtAll", [](SMPSSample&, InversionOptions& o) { o.maxCharges = 0; }, Problem::BadOptions, true},
        BadCase{"MillionCharges", [](SMPSSample&, InversionOptions& o) { o.maxCharges = 1000000; },
                Problem::BadOptions, true},
        BadCase{"NoTemperature", [](SMPSSample&, InversionOptions& o) { o.chargingTemperature = 0.0; },
                Problem::BadOptions, true},
        BadCase{"CounterBlindBelow15nm",
                [](SMPSSample&, InversionOptions& o) { o.counterEfficiency = {{15.0, 0.0}, {30.0, 1.0}}; },
                Problem::ZeroEfficiency, true},
        // Finite factors whose products overflow: no infinite bins, no totals.
        BadCase{"CounterAlmostBlindBelow15nm",
                [](SMPSSample&, InversionOptions& o) { o.counterEfficiency = {{15.0, 1e-305}, {30.0, 1.0}}; },
                Problem::OutOfRange, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The records the inversion reads are the CSV's: the diameter and count
// cells of the export of the same file.
TEST(SizeDistribution, SampleReadingMatchesTheCsv) {
  TempDir dir;
  forward::ScanSettings scan;
  const auto counts = forward::ScanCounts(scan, {{1e4, 80.0, 1.5}});
  const SmpsSampleArray samples = ReadBack(dir, scan, 1, {counts});
  datafile::SmpsFile reader;
  std::string path = dir.File("scan_1.S80");
  ASSERT_TRUE(reader.OpenDataFile(path));
  SmpsSampleArray scratch;
  ASSERT_TRUE(ExportSmpsCsv(&reader, dir.File("out.csv"), scratch, ',').complete);
  const std::string csv = testsupport::ReadFileBytes(dir.File("out.csv"));
  const std::size_t title = csv.find("Raw Data - Time(s),");
  ASSERT_NE(title, std::string::npos);
  std::size_t pos = csv.find("\r\n", title) + 2;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    const std::size_t end = csv.find("\r\n", pos);
    const std::string row = csv.substr(pos, end - pos);
    pos = end + 2;
    std::string expected = ",";
    expected += platform::Fixed(samples[0].binDiameters[k], 6);
    expected += ',';
    expected += std::to_string(samples[0].rawCounts[k]);
    expected += ',';
    ASSERT_NE(row.find(expected), std::string::npos) << "row " << k << ": " << row;
  }
}

}  // namespace

namespace {

// ---- Diffusion losses and the diffusing transfer function ----

struct Figures {
  double number, gmd, gsd;
};
Figures Errors(const SizeDistribution& d, const forward::Moments& truth) {
  return {d.totalNumber / truth.number - 1.0, d.geometricMeanDiameter / truth.gmdNm - 1.0,
          d.geometricStdDev / truth.gsd - 1.0};
}
std::ostream& operator<<(std::ostream& os, const Figures& f) {
  return os << "N " << 100.0 * f.number << " %, GMD " << 100.0 * f.gmd << " %, GSD " << 100.0 * f.gsd << " %";
}

struct CorrectedCase {
  const char* name;
  std::vector<forward::Mode> modes;
  double lowerSize, upperSize;  // nm
  double tubeLength, equivalentLength;  // m
  bool diffusing;
  bool failsUncorrected;  // the plain inversion reads a figure out of bounds
};
void PrintTo(const CorrectedCase& c, std::ostream* os) { *os << c.name; }

forward::ScanSettings SettingsOf(const CorrectedCase& c) {
  forward::ScanSettings scan;
  scan.lowerSize = c.lowerSize;
  scan.upperSize = c.upperSize;
  scan.tubeLength = c.tubeLength;
  scan.equivalentLength = c.equivalentLength;
  scan.diffusing = c.diffusing;
  return scan;
}

InversionOptions OptionsOf(const CorrectedCase& c) {
  InversionOptions o;
  o.tubeLength = c.tubeLength;
  o.equivalentLength = c.equivalentLength;
  o.transfer = c.diffusing ? InversionOptions::Transfer::Diffusing : InversionOptions::Transfer::Triangle;
  return o;
}

class CorrectedRecoveryTest : public ::testing::TestWithParam<CorrectedCase> {};

// Scans whose particles were lost in the lines and spread by diffusion in
// the DMA give their modes back with the corrections, and read far off
// without them where losses matter. The diffusing transfer function keeps
// the triangle's area, so alone it moves the figures little.
TEST_P(CorrectedRecoveryTest, RecoversModesOnlyWithTheCorrections) {
  const CorrectedCase& c = GetParam();
  TempDir dir;
  const forward::ScanSettings scan = SettingsOf(c);
  const SmpsSampleArray samples = ReadBack(dir, scan, 1, {forward::ScanCounts(scan, c.modes)});
  const forward::Moments truth = forward::ModeMoments(c.modes);
  std::vector<Diagnostic> diagnostics;
  const SizeDistribution d = inversion::InvertSample(samples[0], OptionsOf(c), &diagnostics);
  EXPECT_TRUE(diagnostics.empty());
  const Recovery r = Check(d, truth);
  EXPECT_TRUE(r.all()) << Errors(d, truth);
  const SizeDistribution u = inversion::InvertSample(samples[0], InversionOptions{}, nullptr);
  if (c.failsUncorrected) {
    EXPECT_FALSE(Check(u, truth).all()) << Errors(u, truth);
    EXPECT_LT(u.totalNumber, 0.8 * d.totalNumber);
  }
  std::cout << "[ figures  ] " << c.name << ": corrected " << Errors(d, truth) << "; uncorrected " << Errors(u, truth)
            << '\n';
}

INSTANTIATE_TEST_SUITE_P(
    Inversion, CorrectedRecoveryTest,
    ::testing::Values(
        CorrectedCase{"NucleationAt12nmWithLosses", {{2e4, 12.0, 1.3}}, 5.0, 300.0, 1.5, 5.0, false, true},
        CorrectedCase{"At15And120nmDiffusingWithLosses", {{8e3, 15.0, 1.35}, {3e3, 120.0, 1.6}}, 5.0, 500.0, 1.5, 5.0, true, true},
        CorrectedCase{"At15And120nmDiffusingOnly", {{8e3, 15.0, 1.35}, {3e3, 120.0, 1.6}}, 5.0, 500.0, 0.0, 0.0, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---- Counting uncertainty ----

struct NoiseCase {
  const char* name;
  CorrectedCase scan;
};
void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }

class UncertaintyTest : public ::testing::TestWithParam<NoiseCase> {};

// The uncertainty each sample states is the scatter that counting noise
// gives the sample's values: over many scans of the same aerosol with
// Poisson counts, the spread of the bins and of the totals matches the
// stated standard uncertainties.
TEST_P(UncertaintyTest, StatedUncertaintyIsTheScatterOfNoisyScans) {
  const CorrectedCase& c = GetParam().scan;
  TempDir dir;
  const forward::ScanSettings scan = SettingsOf(c);
  const std::vector<double> expected = forward::ExpectedCounts(scan, c.modes);
  constexpr int kScans = 60;
  std::vector<std::vector<std::uint32_t>> counts;
  for (int seed = 0; seed < kScans; ++seed) counts.push_back(forward::PoissonCounts(expected, 1000u + seed));
  const SmpsSampleArray samples = ReadBack(dir, scan, 1, counts);
  const auto results = inversion::InvertSamples(samples, OptionsOf(c), nullptr);
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kScans));

  auto spread = [&](auto value) {
    double sum = 0.0, sumSq = 0.0;
    for (const auto& r : results) sum += value(r);
    const double mean = sum / kScans;
    for (const auto& r : results) sumSq += (value(r) - mean) * (value(r) - mean);
    return std::sqrt(sumSq / (kScans - 1));
  };
  auto meanOf = [&](auto value) {
    double sum = 0.0;
    for (const auto& r : results) sum += value(r);
    return sum / kScans;
  };
  struct Figure {
    const char* name;
    double (*value)(const SizeDistribution&);
    double (*uncertainty)(const SizeDistribution&);
  };
  for (const Figure f : {Figure{"N", [](const SizeDistribution& d) { return d.totalNumber; },
                                [](const SizeDistribution& d) { return d.totalNumberUncertainty; }},
                         Figure{"GMD", [](const SizeDistribution& d) { return d.geometricMeanDiameter; },
                                [](const SizeDistribution& d) { return d.geometricMeanDiameterUncertainty; }},
                         Figure{"GSD", [](const SizeDistribution& d) { return d.geometricStdDev; },
                                [](const SizeDistribution& d) { return d.geometricStdDevUncertainty; }}}) {
    const double ratio = spread(f.value) / meanOf(f.uncertainty);
    EXPECT_GT(ratio, 0.7) << f.name;
    EXPECT_LT(ratio, 1.4) << f.name;
  }
  // Bin by bin where the distribution stands above its noise (a few counts a bin).
  std::vector<double> ratios;
  const std::size_t bins = results[0].dNdlogDp.size();
  for (std::size_t j = 0; j < bins; ++j) {
    const double mean = meanOf([&](const SizeDistribution& d) { return d.dNdlogDp[j]; });
    const double stated = meanOf([&](const SizeDistribution& d) { return d.uncertainty[j]; });
    if (mean > stated) ratios.push_back(spread([&](const SizeDistribution& d) { return d.dNdlogDp[j]; }) / stated);
  }
  ASSERT_GT(ratios.size(), bins / 5);
  std::sort(ratios.begin(), ratios.end());
  EXPECT_NEAR(ratios[ratios.size() / 2], 1.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Inversion, UncertaintyTest,
    ::testing::Values(NoiseCase{"BroadAt60nm", {"", {{2e3, 60.0, 1.6}}, 10.0, 500.0, 0.0, 0.0, false, false}},
                      NoiseCase{"NucleationWithLossesDiffusing",
                                {"", {{5e3, 15.0, 1.4}, {1e3, 100.0, 1.5}}, 5.0, 300.0, 1.5, 5.0, true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---- The regularised inversion ----

InversionOptions Regularized(InversionOptions o = {}) {
  o.method = InversionOptions::Method::Regularized;
  return o;
}

// On smooth scans without noise both methods find the modes, and each
// other's figures.
TEST_P(CorrectedRecoveryTest, RegularizedAgreesOnNoiseFreeScans) {
  const CorrectedCase& c = GetParam();
  TempDir dir;
  const forward::ScanSettings scan = SettingsOf(c);
  const SmpsSampleArray samples = ReadBack(dir, scan, 1, {forward::ScanCounts(scan, c.modes)});
  const forward::Moments truth = forward::ModeMoments(c.modes);
  std::vector<Diagnostic> diagnostics;
  const SizeDistribution reg = inversion::InvertSample(samples[0], Regularized(OptionsOf(c)), &diagnostics);
  EXPECT_TRUE(diagnostics.empty());
  EXPECT_TRUE(Check(reg, truth).all()) << Errors(reg, truth);
  const SizeDistribution seq = inversion::InvertSample(samples[0], OptionsOf(c), nullptr);
  EXPECT_NEAR(reg.totalNumber / seq.totalNumber, 1.0, 0.02);
  EXPECT_NEAR(reg.geometricMeanDiameter / seq.geometricMeanDiameter, 1.0, 0.02);
  EXPECT_NEAR(reg.geometricStdDev / seq.geometricStdDev, 1.0, 0.02);
}

// Poisson-noised scans at low counts (a few tens a bin at the peaks):
// over a set of seeds, the error of the figures and of the bins of both
// methods against the truth. The figures' noise is that of the counts
// themselves, about 3 % in N and GMD for either method, so their bounds
// are 5 % for all three; the bins are where regularisation pays.
TEST(RegularizedInversion, BeatsSequentialOnNoisyScans) {
  const CorrectedCase c{"", {{3e3, 15.0, 1.4}, {1e3, 100.0, 1.5}}, 5.0, 300.0, 1.5, 5.0, true, false};
  TempDir dir;
  const forward::ScanSettings scan = SettingsOf(c);
  const std::vector<double> expected = forward::ExpectedCounts(scan, c.modes);
  constexpr int kSeeds = 20;
  std::vector<std::vector<std::uint32_t>> counts;
  for (int seed = 0; seed < kSeeds; ++seed) counts.push_back(forward::PoissonCounts(expected, 77u + seed));
  const SmpsSampleArray samples = ReadBack(dir, scan, 1, counts);
  const forward::Moments truth = forward::ModeMoments(c.modes);
  struct Score {
    double number = 0, gmd = 0, gsd = 0, bins = 0;
  };
  auto score = [&](const InversionOptions& o) {
    Score s;
    const auto results = inversion::InvertSamples(samples, o, nullptr);
    for (const SizeDistribution& d : results) {
      const Figures e = Errors(d, truth);
      s.number += std::fabs(e.number) / kSeeds;
      s.gmd += std::fabs(e.gmd) / kSeeds;
      s.gsd += std::fabs(e.gsd) / kSeeds;
      // Root mean square error of the bins against the modes' dN/dlogDp.
      double sum = 0.0, peak = 0.0;
      for (std::size_t j = 0; j < d.diameters.size(); ++j) {
        double t = 0.0;
        for (const auto& m : c.modes) {
          const double u = std::log(d.diameters[j] / m.gmdNm) / std::log(m.gsd);
          t += m.number / (std::sqrt(2.0 * std::numbers::pi) * std::log10(m.gsd)) * std::exp(-0.5 * u * u);
        }
        sum += (d.dNdlogDp[j] - t) * (d.dNdlogDp[j] - t);
        peak = std::max(peak, t);
      }
      s.bins += std::sqrt(sum / d.diameters.size()) / peak / kSeeds;
    }
    return s;
  };
  const Score seq = score(OptionsOf(c));
  const Score reg = score(Regularized(OptionsOf(c)));
  std::cout << "[ figures  ] mean |error| over " << kSeeds << " seeds, sequential: N " << 100 * seq.number << " %, GMD "
            << 100 * seq.gmd << " %, GSD " << 100 * seq.gsd << " %, bins " << 100 * seq.bins
            << " % of the peak; regularized: N " << 100 * reg.number << " %, GMD " << 100 * reg.gmd << " %, GSD "
            << 100 * reg.gsd << " %, bins " << 100 * reg.bins << " %\n";
  EXPECT_LT(reg.bins, 0.5 * seq.bins);
  for (const Score& s : {seq, reg}) {
    EXPECT_LT(s.number, 0.05);
    EXPECT_LT(s.gmd, 0.05);
    EXPECT_LT(s.gsd, 0.05);
  }
}

}  // namespace

namespace {

// Scans the regularised inversion cannot complete: no totals and a
// diagnostic, as for the sequential one; a chain gives its samples' results.
TEST(RegularizedInversion, IncompleteScansAndChains) {
  TempDir dir;
  forward::ScanSettings scan;
  const SmpsSampleArray samples = ReadBack(dir, scan, 1,
                                           {forward::ScanCounts(scan, {{1e4, 80.0, 1.5}}),
                                            forward::ScanCounts(scan, {{2e3, 150.0, 1.7}})});
  const auto chain = inversion::InvertSamples(samples, Regularized(), nullptr);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const SizeDistribution one = inversion::InvertSample(samples[i], Regularized(), nullptr);
    EXPECT_EQ(chain[i].dNdlogDp, one.dNdlogDp);
    EXPECT_EQ(chain[i].totalNumber, one.totalNumber);
  }
  struct Damage {
    void (*apply)(SMPSSample&, InversionOptions&);
    Problem problem;
  };
  for (const Damage& c : {Damage{[](SMPSSample& s, InversionOptions&) {
                                   s.rawCounts = std::vector<std::uint32_t>(s.rawCounts.values().begin(),
                                                                            s.rawCounts.values().begin() + 600);
                                 },
                                 Problem::CountsMissing},
                          Damage{[](SMPSSample& s, InversionOptions&) { s.rawCounts.clear(); }, Problem::CountsMissing},
                          Damage{[](SMPSSample&, InversionOptions& o) { o.counterEfficiency = {{15.0, 0.0}, {30.0, 1.0}}; },
                                 Problem::ZeroEfficiency}}) {
    SMPSSample s = samples[0];
    InversionOptions o = Regularized();
    c.apply(s, o);
    std::vector<Diagnostic> diagnostics;
    const SizeDistribution d = inversion::InvertSample(s, o, &diagnostics);
    EXPECT_TRUE(std::isnan(d.totalNumber));
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_EQ(diagnostics.back().problem, c.problem);
    EXPECT_EQ(d.dNdlogDp.size(), d.diameters.size());
  }
}

}  // namespace
