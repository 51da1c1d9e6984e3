// The SMPS export driver on real readers: what each sample's record gets
// from the file and the calculator, as the CSV shows it.

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/smps2_file.h"
#include "datafile/smps_file.h"
#include "export/smps_export.h"
#include "platform/number_format.h"
#include "shell/problem_boxes.h"
#include "smpscalc/smps_calc.h"
#include "tests/support/test_support.h"
#include "tools/datagen/byte_builder.h"
#include "tools/datagen/smps_writer.h"

namespace {

using testsupport::TempDir;

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream ss(line);
  std::string cell;
  while (std::getline(ss, cell, ',')) cells.push_back(cell);
  if (!line.empty() && line.back() == ',') cells.emplace_back();
  return cells;
}

// The exported CSV split into lines (without their CR LF).
struct Csv {
  std::vector<std::string> lines;

  explicit Csv(const std::string& text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find("\r\n", pos);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 2;
    }
  }
  // The cell of sample n (from 0) in the table row labelled `label`.
  std::string Cell(const std::string& label, std::size_t n) const {
    for (const auto& l : lines) {
      if (l.compare(0, label.size() + 1, label + ",") == 0) {
        auto cells = Split(l);
        return 1 + 3 * n < cells.size() ? cells[1 + 3 * n] : "<none>";
      }
    }
    return "<no row>";
  }
  std::size_t RawDataTitle() const {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind("Raw Data - Time(s),", 0) == 0) return i;
    }
    return lines.size();
  }
  std::size_t RawRows() const {
    std::size_t title = RawDataTitle(), i = title + 1;
    while (i < lines.size() && lines[i].rfind("Comment,", 0) != 0) ++i;
    return i - title - 1;
  }
  // Diameter, count and dead-time cells of sample n in raw-data row k.
  std::vector<std::string> Raw(std::size_t k, std::size_t n) const {
    auto cells = Split(lines[RawDataTitle() + 1 + k]);
    return {cells[1 + 3 * n], cells[2 + 3 * n], cells[3 + 3 * n]};
  }
};

// A short scan that still crosses the whole size range: 10 s up, 2 s
// retrace, 15 L/min sheath and 1.5 L/min aerosol flow (tf about 1.5 s).
datagen::SmpsRecord ShortScan(int j, std::size_t counts) {
  datagen::SmpsRecord r = datagen::SampleSmpsRecord(j);
  r.scanUpTime = 10;
  r.retraceTime = 2;
  r.phaseDurations = {10000, 2000, 0, 0};
  r.sheathFlow = 2.5e-4;
  r.aerosolFlow = 2.5e-5;
  r.delayTime = datagen::DefaultModelsDelayTime(r.aerosolFlow);
  r.statusFlag = 0xFFFF;
  r.counts.assign(counts, 0);
  r.deadTimes.assign(counts, 0);
  for (std::size_t k = 0; k < counts; ++k) {
    r.counts[k] = static_cast<std::uint32_t>(k * 3 + j);
    r.deadTimes[k] = static_cast<std::uint32_t>(k % 7 + 1);
  }
  return r;
}

// The diameter cell of bin k as the calculator gives it for `r`.
std::string ExpectedDiameter(const datagen::SmpsRecord& r, double viscosity, double meanFreePath,
                             const datagen::SmpsFileContents& f, std::size_t k) {
  smpsCalc calc;
  calc.viscosity = viscosity;
  calc.meanFreePath = meanFreePath;
  const double tf = calc.TransitTime(r.sheathFlow, r.aerosolFlow, f.dmaInnerRadius, f.dmaOuterRadius, f.dmaLength);
  const double t = static_cast<double>(k + 1) / 10.0;
  const double z = calc.ScanMobility(t, r.delayTime, r.scanUpTime, tf, r.lowerSize, r.upperSize);
  return platform::Fixed(calc.DiameterFromMobility(z, r.upperSize, 1.0), 6);
}

std::string ExpectedD50(const datagen::SmpsRecord& r, double viscosity, double meanFreePath) {
  smpsCalc calc;
  calc.viscosity = viscosity;
  calc.meanFreePath = meanFreePath;
  return platform::Real(calc.ImpactorD50(r.impactorType, r.aerosolFlow, r.density));
}

struct ExportRun {
  bool returned = false;
  datafile::ExportStatus status;
  std::string csv;
  std::uint32_t lastSelected = 0;
  std::vector<std::string> boxes;  // the readers' lines
};

template <class Reader, class Export>
ExportRun RunExport(const TempDir& dir, const datagen::SmpsFileContents& contents, const std::string& name,
                    Export exporter, const std::string& output = "out.csv") {
  datagen::WriteFile(dir.File(name), datagen::BuildSmps(contents));
  testsupport::BoxRecorder boxes;
  Reader reader;
  PresentProblemsOf(reader);  // as the converter shows them
  std::string path = dir.File(name);
  ExportRun run;
  EXPECT_TRUE(reader.OpenDataFile(path));
  SmpsSampleArray samples;
  const std::string outPath = output.front() == '/' ? output : dir.File(output);
  run.status = exporter(&reader, outPath, samples, ',');
  run.returned = run.status.complete || !run.status.problems.empty();
  EXPECT_TRUE(samples.empty()) << "the sample array is emptied";
  run.boxes = boxes.Lines();
  // A file that holds the samples its header counts is read without a word.
  if (!contents.sampleCount || *contents.sampleCount == contents.records.size()) {
    EXPECT_TRUE(run.boxes.empty());
  }
  run.lastSelected = reader.GetCurrentRecord();
  if (outPath.rfind(dir.path(), 0) == 0) run.csv = testsupport::ReadFileBytes(outPath);  // not /dev/full
  return run;
}

TEST(SmpsExport, S80BinsGasAndSharedSettings) {
  TempDir dir;
  datagen::SmpsFileContents f;
  f.version = 266;
  // 0: the header's gas values (none of its own); 150 counts for 120 bins.
  f.records.push_back(ShortScan(0, 150));
  f.records[0].viscosity = 0.0;
  f.records[0].meanFreePath = 0.0;
  f.records[0].sheathTemperature = 0.05;  // below 0.1: not recorded
  f.records[0].sheathPressure = 0.1;
  // 1: the same settings again, fewer counts.
  f.records.push_back(f.records[0]);
  f.records[1].counts.resize(20);
  // 2: gas values of its own.
  f.records.push_back(ShortScan(2, 100));
  f.records[2].viscosity = 1.9e-5;
  f.records[2].meanFreePath = 7e-8;
  // 3: as 0 but another lower size; 4: as 0 but another delay time.
  f.records.push_back(f.records[0]);
  f.records[3].lowerSize = 20.0;
  f.records.push_back(f.records[0]);
  f.records[4].delayTimeFixed = 1;
  f.records[4].delayTime = 3.5;

  ExportRun run = RunExport<datafile::SmpsFile>(dir, f, "run.S80", ExportSmpsCsv);
  EXPECT_TRUE(run.returned);
  EXPECT_TRUE(run.status.problems.empty());
  Csv csv(run.csv);
  ASSERT_EQ(csv.RawRows(), 150u);

  const double refV = f.refViscosity, refL = f.refMeanFreePath;
  const double gas[5][2] = {{refV, refL}, {refV, refL}, {1.9e-5, 7e-8}, {refV, refL}, {refV, refL}};
  for (std::size_t n = 0; n < 5; ++n) {
    const auto& r = f.records[n];
    SCOPED_TRACE(n);
    EXPECT_EQ(csv.Cell("D50(nm)", n), ExpectedD50(r, gas[n][0], gas[n][1]));
    for (std::size_t k = 0; k < 150; ++k) {
      auto cells = csv.Raw(k, n);
      // (10 + 2) x 10 = 120 bins: diameters and zero dead times end there,
      // whatever the number of counts.
      EXPECT_EQ(cells[0], k < 120 ? ExpectedDiameter(r, gas[n][0], gas[n][1], f, k) : "-1.0") << k;
      EXPECT_EQ(cells[1], k < r.counts.size() ? std::to_string(r.counts[k]) : "-1.0") << k;
      EXPECT_EQ(cells[2], k < 120 ? "0" : "-1.0") << k;
    }
  }
  EXPECT_EQ(csv.Cell("td(s)", 4), "3.5");
  EXPECT_EQ(csv.Cell("Sheath Temp.", 0), "-100");
  EXPECT_EQ(csv.Cell("Sheath Pressure", 0), "0.1");
  EXPECT_EQ(csv.Cell("Sheath Temp.", 2), platform::Real(f.records[2].sheathTemperature));
  for (const char* label : {"QEV Version", "Classifier SN", "Neutralizer SN", "DMA SN", "Detector SN"}) {
    EXPECT_EQ(csv.Cell(label, 0), "NA") << label;
  }
  EXPECT_EQ(csv.Cell("Neutralizer Model", 0), "-1");
  EXPECT_EQ(csv.Cell("Purge Time", 0), "0");
  EXPECT_EQ(csv.Cell("Relative Humidity", 0), "0");
}

// The delay time the reader recomputes from the counter and classifier
// models (known values of the format's tables), as the td(s) cell prints it.
TEST(SmpsExport, RecomputedDelayTimesAsPrinted) {
  struct Case {
    std::uint16_t classifier, cpc;
    double aerosolFlow;  // m^3/s
    const char* printed;
  };
  const Case cases[] = {
      {8310, 5230, 5e-6, "6.03333"},  {8310, 52901, 2.5e-5, "1.1"}, {9001, 5230, 5e-6, "2.93"},
      {9002, 51601, 2.5e-5, "0.336"}, {0, 52801, 5e-6, "1.13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "classifier " << c.classifier << ", counter " << c.cpc);
    TempDir dir;
    datagen::SmpsFileContents f;
    f.version = 266;
    f.classifierModel = c.classifier;
    f.cpcModel = c.cpc;
    f.records.push_back(ShortScan(0, 120));
    f.records[0].aerosolFlow = c.aerosolFlow;
    f.records[0].delayTimeFixed = 0;
    f.records[0].delayTime = 9.0;  // stored; replaced by the recomputed value
    ExportRun run = RunExport<datafile::SmpsFile>(dir, f, "run.S80", ExportSmpsCsv);
    EXPECT_TRUE(run.status.problems.empty());
    EXPECT_EQ(Csv(run.csv).Cell("td(s)", 0), c.printed);
  }
}

// The counter model of the header chooses how each sample's status word
// reads; texts holding commas take more cells and move the samples after
// them right, and a sample without errors after one with errors is "Normal
// Scan" again.
TEST(SmpsExport, StatusFlagCellsByCounterModel) {
  struct Case {
    std::uint16_t cpc;
    std::vector<std::uint16_t> words;
    const char* row;
  };
  const Case cases[] = {
      {5230, {0xFFFF, 0xFFFC, 0xFFFF},
       "Status Flag,Normal Scan,,,Saturator Temperature Error,Condenser Temperature Error ,,,Normal Scan"},
      {52801, {0, 0xFFFD, 0}, "Status Flag,Normal Scan,,,Conditioner Temperature Error;Growth Tube Temperature "
                              "Error ,,,Normal Scan"},
      {5250, {0xFFFE, 0xFFFA, 0},
       "Status Flag,Conc. > 10000 particles/cm3,,,Conc. > 10000 particles/cm3 and CPC Laser, Flow, or Temp. out of "
       "range,,,Normal Scan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "counter " << c.cpc);
    TempDir dir;
    datagen::SmpsFileContents f;
    f.version = 266;
    f.cpcModel = c.cpc;
    for (std::size_t n = 0; n < c.words.size(); ++n) {
      f.records.push_back(ShortScan(static_cast<int>(n), 120));
      f.records[n].statusFlag = c.words[n];
    }
    ExportRun run = RunExport<datafile::SmpsFile>(dir, f, "run.S80", ExportSmpsCsv);
    EXPECT_TRUE(run.status.problems.empty());
    const Csv csv(run.csv);
    std::string row = "<no row>";
    for (const auto& line : csv.lines) {
      if (line.rfind("Status Flag,", 0) == 0) row = line;
    }
    EXPECT_EQ(row, c.row);
  }
}

TEST(SmpsExport, S82BinCountFromPhasesAndDataRate) {
  TempDir dir;
  datagen::SmpsFileContents f;
  f.version = 268;
  f.classifierSerial = "";  // an empty serial prints "NA"
  f.softwareVersion = "";   // an empty version prints as it is
  f.records.push_back(ShortScan(0, 700));
  f.records[0].phaseDurations = {1000, 60000, 4000, 500};  // 65.5 s -> 65 s x 10 = 650 bins
  f.records[0].sheathTemperature = 0.05;
  f.records[0].purgeTime = 0xFFFFFFFF;
  f.records.push_back(ShortScan(1, 50));
  f.records[1].phaseDurations = {2500, 0, 0, 0};  // 2 s x 20 = 40 bins
  f.records[1].dataRate = 20;
  f.records[1].deadTimes.resize(45);

  ExportRun run = RunExport<datafile::Smps2File>(dir, f, "run.S82", ExportSmps2Csv);
  EXPECT_TRUE(run.status.problems.empty());
  Csv csv(run.csv);
  ASSERT_EQ(csv.RawRows(), 700u);
  const std::size_t bins[2] = {650, 40};
  for (std::size_t n = 0; n < 2; ++n) {
    const auto& r = f.records[n];
    for (std::size_t k = 0; k < 700; ++k) {
      auto cells = csv.Raw(k, n);
      // Diameters at (k + 1) / 10 s whatever the data rate.
      EXPECT_EQ(cells[0], k < bins[n] ? ExpectedDiameter(r, r.viscosity, r.meanFreePath, f, k) : "-1.0") << n << " " << k;
      EXPECT_EQ(cells[1], k < r.counts.size() ? std::to_string(r.counts[k]) : "-1.0");
      EXPECT_EQ(cells[2], k < r.deadTimes.size() ? std::to_string(r.deadTimes[k]) : "-1.0");
    }
  }
  EXPECT_EQ(csv.lines[csv.RawDataTitle() + 700].substr(0, 6), "14.00,");
  EXPECT_EQ(csv.Cell("Sheath Temp.", 0), "0.05");
  EXPECT_EQ(csv.Cell("Purge Time", 0), "4294967295");
  EXPECT_EQ(csv.Cell("Classifier SN", 0), "NA");
  EXPECT_EQ(csv.Cell("DMA SN", 0), "SN-0002-D");
  EXPECT_EQ(csv.Cell("QEV Version", 0), "");
  EXPECT_EQ(csv.Cell("Neutralizer Model", 1), "9003");
  EXPECT_EQ(csv.Cell("Tube Length", 1), "0.65");
  EXPECT_EQ(csv.Cell("Delay Time Adj.", 1), "0.25");
  EXPECT_EQ(csv.Cell("Relative Humidity", 0), "35.5");
}

TEST(SmpsExport, S82ReadingAVersion266File) {
  TempDir dir;
  datagen::SmpsFileContents f;
  f.version = 266;
  f.records.push_back(ShortScan(0, 30));
  f.records[0].sheathTemperature = 0.05;
  ExportRun run = RunExport<datafile::Smps2File>(dir, f, "old.S82", ExportSmps2Csv);
  Csv csv(run.csv);
  ASSERT_EQ(csv.RawRows(), 30u);
  // No phase durations in this layout: no bins, so no diameters; dead times
  // are as many zeros as counts.
  for (std::size_t k = 0; k < 30; ++k) {
    EXPECT_EQ(csv.Raw(k, 0), (std::vector<std::string>{"-1.0", std::to_string(3 * k), "0"}));
  }
  EXPECT_EQ(csv.Cell("Tube Length", 0), "-1");
  EXPECT_EQ(csv.Cell("Neutralizer Model", 0), "-1");
  EXPECT_EQ(csv.Cell("Delay Time Adj.", 0), "0");
  EXPECT_EQ(csv.Cell("Detector SN", 0), "NA");
  EXPECT_EQ(csv.Cell("QEV Version", 0), "");
  EXPECT_EQ(csv.Cell("Sheath Temp.", 0), "0.05");
}

TEST(SmpsExport, OutputThatCannotBeWritten) {
  TempDir dir;
  datagen::SmpsFileContents f;
  f.version = 266;
  for (int j = 0; j < 3; ++j) f.records.push_back(ShortScan(j, 40));
  for (const std::string& output : {std::string("no/such/folder/out.csv"), std::string("/dev/full")}) {
    SCOPED_TRACE(output);
    ExportRun run = RunExport<datafile::SmpsFile>(dir, f, "run.S80", ExportSmpsCsv, output);
    EXPECT_TRUE(run.returned);
    ASSERT_EQ(run.status.problems.size(), 1u);
    EXPECT_EQ(run.status.problems[0].kind, datafile::FileProblem::Kind::OutputFailed);
    EXPECT_EQ(run.lastSelected, 2u) << "every sample is still selected";
  }
  EXPECT_FALSE(testsupport::FileExists(dir.File("no")));
  ExportRun s82 = RunExport<datafile::Smps2File>(dir, f, "run.S82", ExportSmps2Csv, "/dev/full");
  ASSERT_EQ(s82.status.problems.size(), 1u);
  EXPECT_EQ(s82.status.problems[0].kind, datafile::FileProblem::Kind::OutputFailed);
}

TEST(SmpsExport, NoReaderOfTheKind) {
  SmpsSampleArray samples;
  for (const auto& status : {ExportSmpsCsv(nullptr, "/nonexistent/x.csv", samples, ','),
                             ExportSmps2Csv(nullptr, "/nonexistent/x.csv", samples, ',')}) {
    EXPECT_FALSE(status.complete);
    EXPECT_TRUE(status.problems.empty());
  }
}

TEST(SmpsExport, HeaderClaimingMoreSamplesThanTheFileHoldsExportsOnlyTheIndexedOnes) {
  // The header counts four samples, the file holds two: two are exported,
  // nothing is repeated.
  TempDir dir;
  datagen::SmpsFileContents f;
  f.version = 266;
  f.sampleCount = 4;
  f.records = {ShortScan(0, 20), ShortScan(1, 25)};
  ExportRun run = RunExport<datafile::SmpsFile>(dir, f, "short.S80", ExportSmpsCsv);
  Csv csv(run.csv);
  EXPECT_EQ(csv.Cell("Sample #", 1), "2");
  EXPECT_EQ(csv.Cell("Sample #", 2), "<none>");
  EXPECT_EQ(csv.RawRows(), 25u);
  EXPECT_EQ(csv.Raw(0, 1)[1], "1");  // counts k * 3 + j of sample 1
  ASSERT_EQ(run.boxes.size(), 1u);  // and the file is reported
  EXPECT_NE(run.boxes[0].find("File Error: The file " + dir.File("short.S80") + " holds 2 records, but its header "
                              "counts 4"),
            std::string::npos)
      << run.boxes[0];
}

// A sample whose counts cannot be read keeps its number and its place, with
// every value cell empty: never the values of the sample read before it.
struct UnreadableCase {
  const char* name;
  std::uint32_t version;
  bool s82;
};

class SmpsExportUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(SmpsExportUnreadable, SampleKeepsItsNumberWithEmptyCells) {
  const UnreadableCase& c = GetParam();
  TempDir dir;
  datagen::SmpsFileContents f;
  f.version = c.version;
  f.records = {ShortScan(0, 30), ShortScan(1, 30), ShortScan(2, 30)};
  f.records[1].title = "damaged";
  f.records[1].countsCount = 0x7FFFFFFF;  // more counts than the file holds
  ExportRun run = c.s82 ? RunExport<datafile::Smps2File>(dir, f, "bad.S82", ExportSmps2Csv)
                        : RunExport<datafile::SmpsFile>(dir, f, "bad.S80", ExportSmpsCsv);
  EXPECT_TRUE(run.returned);
  EXPECT_TRUE(run.status.problems.empty());
  Csv csv(run.csv);
  EXPECT_EQ(csv.Cell("Sample #", 1), "2");
  EXPECT_EQ(csv.Cell("Sample #", 2), "3");
  for (const char* row : {"Date", "Title", "Status Flag", "td(s)", "D50(nm)", "HV Polarity", "Neutralizer Model"}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(csv.Cell(row, 1), "");
    EXPECT_NE(csv.Cell(row, 2), "");
  }
  EXPECT_EQ(csv.Cell("Title", 2), "Ambient 3");
  ASSERT_EQ(csv.RawRows(), 30u);
  for (std::size_t k = 0; k < 30; ++k) {
    EXPECT_EQ(csv.Raw(k, 1), (std::vector<std::string>{"", "", ""})) << k;
    EXPECT_EQ(csv.Raw(k, 2)[1], std::to_string(k * 3 + 2)) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SmpsExportUnreadable,
                         ::testing::Values(UnreadableCase{"S80_v266", 266, false},
                                           UnreadableCase{"S80_v263", 263, false},
                                           UnreadableCase{"S82_v268", 268, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The diameter arrays are computed on several threads when a chain has
// enough samples with gas values of their own; the CSV must not show it.
// Every third sample uses the header's gas like the others of its kind, and
// two samples cannot be read, so the sharing and the empty columns are
// decided around the computations.
struct ThreadsCase {
  const char* name;
  bool s82;
};

class SmpsExportThreads : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(SmpsExportThreads, CsvBytesDoNotDependOnTheThreads) {
  const ThreadsCase& c = GetParam();
  TempDir dir;
  datagen::SmpsFileContents f;
  f.version = c.s82 ? 268 : 266;
  const std::size_t count = 3 * kParallelDiameterSamples;
  for (std::size_t j = 0; j < count; ++j) {
    datagen::SmpsRecord r = ShortScan(static_cast<int>(j), 130);
    r.viscosity = j % 3 == 0 ? 0.0 : 1.83e-5 * (1.0 + static_cast<double>(j) * 1e-4);
    r.meanFreePath = j % 3 == 0 ? 0.0 : 6.8e-8 * (1.0 + static_cast<double>(j) * 1e-4);
    f.records.push_back(std::move(r));
  }
  f.records[5].countsCount = 0x7FFFFFFF;  // more counts than the file holds
  f.records[100].countsCount = 0x7FFFFFFF;
  const std::string name = c.s82 ? "run.S82" : "run.S80";
  auto exportWith = [&](const char* threads) {
    testsupport::SetEnvironment(kThreadsVariable, threads);
    ExportRun run = c.s82 ? RunExport<datafile::Smps2File>(dir, f, name, ExportSmps2Csv)
                          : RunExport<datafile::SmpsFile>(dir, f, name, ExportSmpsCsv);
    testsupport::SetEnvironment(kThreadsVariable, nullptr);
    return run.csv;
  };
  const std::string one = exportWith("1");
  const std::string four = exportWith("4");
  ASSERT_FALSE(one.empty());
  EXPECT_TRUE(one == four) << "the CSV of four threads differs from that of one";
  EXPECT_TRUE(exportWith("3") == one);

  // And the columns hold the diameters of their own samples.
  Csv csv(four);
  ASSERT_EQ(csv.RawRows(), 130u);
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{101}, count - 1}) {
    const auto& r = f.records[n];
    const double v = n % 3 == 0 ? f.refViscosity : r.viscosity;
    const double l = n % 3 == 0 ? f.refMeanFreePath : r.meanFreePath;
    for (std::size_t k : {std::size_t{0}, std::size_t{57}, std::size_t{119}}) {
      EXPECT_EQ(csv.Raw(k, n)[0], ExpectedDiameter(r, v, l, f, k)) << "sample " << n << " bin " << k;
    }
  }
  EXPECT_EQ(csv.Raw(0, 5), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(csv.Raw(0, 100), (std::vector<std::string>{"", "", ""}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SmpsExportThreads,
                         ::testing::Values(ThreadsCase{"S80", false}, ThreadsCase{"S82", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BinDiameterCache, ExactInputsOnly) {
  BinDiameterCache cache;
  BinDiameterInputs a{120, 1350, 2.93, 7.52, 10.0, 500.0, 1.83e-5, 6.73e-8};
  EXPECT_EQ(cache.Find(a), nullptr);
  cache.Insert(a, 7);
  ASSERT_NE(cache.Find(a), nullptr);
  EXPECT_EQ(*cache.Find(a), 7u);
  BinDiameterInputs b = a;
  b.meanFreePath = std::nextafter(a.meanFreePath, 1.0);
  EXPECT_EQ(cache.Find(b), nullptr);
  b = a;
  b.delayTime = -0.0;
  a.delayTime = 0.0;
  cache.Insert(a, 8);
  EXPECT_EQ(cache.Find(b), nullptr) << "-0 and 0 are different inputs";
  b = a;
  b.binCount = 1349;
  EXPECT_EQ(cache.Find(b), nullptr);
  // Old entries give way to new ones.
  for (std::size_t i = 0; i < 40; ++i) {
    BinDiameterInputs c = a;
    c.lowerSize = static_cast<double>(i);
    cache.Insert(c, 100 + i);
  }
  BinDiameterInputs last = a;
  last.lowerSize = 39;
  ASSERT_NE(cache.Find(last), nullptr);
  EXPECT_EQ(*cache.Find(last), 139u);
  EXPECT_EQ(cache.Find(a), nullptr);
}

}  // namespace
