// The SMPS CSV layout from hand-filled samples: header block, sample table,
// raw-data section, number forms, and what a failed stream gets.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export/smps_csv.h"
#include "platform/text_output.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ExpectMatchesGolden;
using testsupport::ReadFileBytes;
using testsupport::TempDir;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The two dates lie on either side of the start of daylight saving in central Europe, so one zone
// rule gives two different offsets from UTC.
constexpr platform::CalendarTime kMarch15 = 1331820309;  // 2012-03-15 14:05:09 UTC
constexpr platform::CalendarTime kJuly1 = 1341144000;    // 2012-07-01 12:00:00 UTC

void SetZone(const char* tz) {
  testsupport::SetTimeZone(tz);
}

// Date and time cells are written in local time, so every test of this fixture runs in UTC unless
// it sets another zone itself. The zone is a setting of the whole process, which is why the one
// found at the start is put back afterwards.
class SmpsCsv : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* own = std::getenv("TZ");
    // An unset TZ is remembered apart from an empty one, since an empty ownZone_ alone could not
    // tell them apart. The text is copied before SetZone because a change of the environment may
    // invalidate the pointer from getenv.
    hadZone_ = own != nullptr;
    if (own) ownZone_ = own;
    SetZone("UTC0");
  }
  void TearDown() override {
    if (hadZone_) {
      SetZone(ownZone_.c_str());
    } else {
      testsupport::SetTimeZone(nullptr);
    }
  }

  // What `write` puts into a fresh output file.
  std::string Written(const std::function<void(platform::TextOutputFile&)>& write) {
    const std::string path = dir_.File("out.csv");
    platform::TextOutputFile out;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so do not
    // compile in a function that returns a string.
    EXPECT_TRUE(out.Create(path));
    write(out);
    // The file must be closed before it is read back, or text still in the output's buffer would
    // be missing from the result.
    EXPECT_TRUE(out.Close());
    return ReadFileBytes(path);
  }

  TempDir dir_;
  bool hadZone_ = false;
  std::string ownZone_;
};

SmpsHeaderValues S80Header() {
  SmpsHeaderValues h;
  h.sampleFile = "/data/run_1.S80";
  h.classifierModel = 9001;
  h.dmaModel = 9002;
  h.dmaInnerRadius = 0.937;
  h.dmaOuterRadius = 1.961;
  h.dmaLength = 44.369;
  h.cpcModel = 5230;
  h.refViscosity = 1.8245e-5;
  h.refMeanFreePath = 6.73e-8;
  h.refTemperature = 296.15;
  h.refPressure = 101.325;
  return h;
}

// An ".S80" sample as the driver fills it.
SMPSSample S80Sample() {
  SMPSSample s;
  s.softwareVersion = "NA";
  s.classifierSerial = s.neutralizerSerial = s.dmaSerial = s.detectorSerial = "NA";
  s.neutralizerModel = -1;
  // Three counts, dead times and diameters give three complete raw-data rows. Tests that change
  // only one of these arrays therefore get columns of unequal length.
  s.rawCounts = {12, 15, 11};
  s.deadTimes = {0, 0, 0};
  s.binDiameters = {9.876543, 9.901234, 9.926543};
  s.scanUpTime = 120;
  s.retraceTime = 15;
  s.scansPerSample = 1;
  s.hvPolarity = 1;
  s.sheathTemperature = -100.0;
  s.sheathPressure = -100.0;
  // Flows are held in cubic metres per second and printed in litres per minute, a factor of 60000:
  // 5e-5 gives 3 and 5e-6 gives 0.3.
  s.sheathFlow = 5e-5;
  s.aerosolFlow = 5e-6;
  s.density = 1.0;
  s.impactorType = 508;
  s.transitTime = 7.520772;
  s.impactorD50 = 812.3456;
  s.delayTime = 2.93;
  s.lowerSize = 10.0;
  s.upperSize = 500.0;
  s.startTime = kMarch15;
  s.title = "first run";
  s.comment = "first run";
  s.lowVoltage = 10.0;
  s.highVoltage = 9876.5;
  // For counter model 5230 a bit that is 0 reports an error; -1 has all 16 bits set and so reads
  // "Normal Scan".
  s.statusFlag = -1;
  return s;
}

TEST_F(SmpsCsv, OneSample) {
  SmpsSampleArray samples{S80Sample()};
  const std::string csv = Written([&](platform::TextOutputFile& out) {
    WriteSmpsHeaderBlock(out, S80Header());
    WriteSampleTable(out, samples, 5230, SmpsCsvKind::S80);
  });
  ExpectMatchesGolden(csv, "smps/s80_one_sample.csv");
  EXPECT_TRUE(samples.empty()) << "the table writer empties the sample array";
  // One separator before the only cell and none after it; raw-data rows end
  // in a separator.
  EXPECT_NE(csv.find("\r\nSample #,1\r\n"), std::string::npos);
  EXPECT_NE(csv.find("\r\nRaw Data - Time(s),Diameter #1,Counts #1,Dead Time #1,\r\n"), std::string::npos);
  EXPECT_NE(csv.find("\r\n0.1,9.876543,12,0,\r\n"), std::string::npos);
  // The first line end after the "Neutralizer Model" cell must be the last character of the file.
  // Should the cell be missing, the search yields npos and the check fails as well.
  EXPECT_EQ(csv.find('\n', csv.find("Neutralizer Model,-1")), csv.size() - 1) << "nothing after the last line";
}

TEST_F(SmpsCsv, NumberFormsAtTheirEdges) {
  SmpsHeaderValues h = S80Header();
  h.refTemperature = 296.15;
  h.refPressure = 1e6;
  SMPSSample s = S80Sample();
  s.sheathFlow = 3.0 / 60000.0;
  // Numbers carry six significant digits, so 1000000 with its seven turns to the exponent form,
  // while 9876.5 stays plain. The exponent has three digits on every platform: "1e+006", not
  // "1e+06".
  s.highVoltage = 1e6;
  SmpsSampleArray samples{s};
  const std::string csv = Written([&](platform::TextOutputFile& out) {
    WriteSmpsHeaderBlock(out, h);
    WriteSampleTable(out, samples, 5230, SmpsCsvKind::S80);
  });
  for (const char* line : {"Reference Gas Viscosity (Pa*s),1.8245e-005\r\n", "Reference Mean Free Path (m),6.73e-008\r\n",
                           "Reference Gas Temperature (K),296.15\r\n", "Reference Gas Pressure (kPa),1e+006\r\n",
                           "Sheath Flow(lpm),3\r\n", "Aerosol Flow(lpm),0.3\r\n", "High Voltage,1e+006\r\n",
                           "CPC Inlet Flow(lpm),0\r\n"}) {
    // The line break put in front ties the label to the start of a line, so that a longer label
    // ending in the same words cannot match.
    EXPECT_NE(csv.find(std::string("\n") + line), std::string::npos) << line;
  }
}

TEST_F(SmpsCsv, ThreeSamples) {
  SMPSSample second = S80Sample();
  second.impactorType = 1;
  second.title = "run 2, repeated";  // the comma is written as it stands
  // -2 clears bit 0 alone, and the -4 of the third sample clears bits 0 and 1. The third therefore
  // has two error texts, which this counter family joins with a comma.
  second.statusFlag = -2;
  second.downScanFirst = 1;
  second.hvPolarity = 2;
  // One count against three diameters and three dead times: from the second row on, only this
  // sample's count cell is "-1.0".
  second.rawCounts = {7};
  second.binDiameters = {10.012345, 10.034567, 10.056789};
  second.startTime = kJuly1;
  second.comment = "second run";
  SMPSSample third = S80Sample();
  third.impactorType = 71;
  third.statusFlag = -4;
  third.startTime = std::numeric_limits<platform::CalendarTime>::max();  // no local calendar form
  third.transitTime = kInf;
  third.impactorD50 = kNaN;
  third.delayTime = -kInf;
  // Two diameters against four counts: the table grows to four rows, and the diameter cells run
  // out before the counts do. Infinity and NaN also pass through the fixed six-decimal form here.
  third.binDiameters = {kInf, kNaN};
  third.rawCounts = {1, 2, 3, 4};
  third.deadTimes = {0, 0, 0, 0};
  SmpsSampleArray samples{S80Sample(), second, third};
  const std::string csv = Written([&](platform::TextOutputFile& out) {
    WriteSmpsHeaderBlock(out, S80Header());
    WriteSampleTable(out, samples, 5230, SmpsCsvKind::S80);
  });
  ExpectMatchesGolden(csv, "smps/s80_three_samples.csv");
  // Each sample takes three columns, for diameter, count and dead time. A cell of the sample table
  // stands in the first of them, hence three commas between neighbours and none after the last.
  EXPECT_NE(csv.find("\r\nSample #,1,,,2,,,3\r\n"), std::string::npos);
  EXPECT_NE(csv.find("\r\nImpactor Type(cm),0.0508,,,None,,,0.071\r\n"), std::string::npos);
  EXPECT_NE(csv.find("\r\nTitle,first run,,,run 2, repeated,,,first run\r\n"), std::string::npos);
  EXPECT_NE(csv.find("\r\nDate,03/15/12,,,07/01/12,,,\r\n"), std::string::npos);
  EXPECT_NE(csv.find("\r\ntf(s),7.52077,,,7.52077,,,inf\r\n"), std::string::npos);
  // Row four: the first two samples have only "-1.0" cells, six in all. The third has no fourth
  // diameter, which makes the seventh, but does have count 4 and dead time 0.
  EXPECT_NE(csv.find("\r\n0.4,-1.0,-1.0,-1.0,-1.0,-1.0,-1.0,-1.0,4,0,\r\n"), std::string::npos);
}

TEST_F(SmpsCsv, S82SampleWithoutCountsBesideOneWithFive) {
  SmpsHeaderValues h = S80Header();
  h.sampleFile = "/data/run_1.S82";
  h.cpcModel = 52801;
  SMPSSample empty;
  empty.softwareVersion = "";
  empty.classifierSerial = "SN-0001";
  empty.neutralizerSerial = empty.dmaSerial = empty.detectorSerial = "NA";
  empty.neutralizerModel = 9003;
  // The counts stay empty while there are two dead times and three diameters, so every array of
  // this sample ends at a different row.
  empty.deadTimes = {3, 4};
  empty.binDiameters = {11.5, 12.25, 13.125};
  empty.scanUpTime = 60;
  empty.retraceTime = 4;
  empty.sheathTemperature = 0.05;
  empty.sheathPressure = 98.7;
  empty.relativeHumidity = 35.5;
  empty.tubeLength = 0.8;
  empty.delayTimeAdjust = -0.25;
  empty.purgeTime = -1;  // printed as unsigned 32-bit
  empty.statusFlag = -3;
  empty.startTime = kMarch15;
  empty.impactorType = 0;
  // Copied before the changes below, so the two samples differ only in version, arrays and status;
  // all other cells must come out equal.
  SMPSSample five = empty;
  five.softwareVersion = "10.3.1";
  five.rawCounts = {100, 200, 300, 400, 500};
  five.deadTimes = {1, 2, 3, 4, 5};
  five.binDiameters = {20.0, 21.0, 22.0, 23.0, 24.0};
  five.statusFlag = 0;
  SmpsSampleArray samples{empty, five};
  const std::string csv = Written([&](platform::TextOutputFile& out) {
    WriteSmpsHeaderBlock(out, h);
    WriteSampleTable(out, samples, 52801, SmpsCsvKind::S82);
  });
  ExpectMatchesGolden(csv, "smps/s82_empty_beside_five.csv");
  // A sample without counts still shows its diameters and dead times in the rows that its
  // neighbour's five counts bring about.
  EXPECT_NE(csv.find("\r\n0.02,11.500000,-1.0,3,20.000000,100,1,\r\n"), std::string::npos);
  EXPECT_NE(csv.find("\r\n0.10,-1.0,-1.0,-1.0,24.000000,500,5,\r\n"), std::string::npos);
  EXPECT_EQ(csv.find("\r\n0.12,"), std::string::npos) << "five rows only";
  // For this family the error word is the negated status: -3 gives 3, bits 0 and 1, and so two
  // texts joined by a semicolon. Status 0 gives no error.
  EXPECT_NE(csv.find("\r\nStatus Flag,Conditioner Temperature Error;Growth Tube Temperature Error ,,,Normal Scan\r\n"),
            std::string::npos);
  EXPECT_NE(csv.find("\r\nPurge Time,4294967295,,,4294967295\r\n"), std::string::npos);
  EXPECT_NE(csv.find("\r\nQEV Version,,,,10.3.1\r\n"), std::string::npos);
}

// The last data row's time cell, for a sample with `counts` counts.
std::string LastTimeCell(const std::string& csv) {
  const std::size_t comment = csv.find("\r\nComment,");
  // The "Comment" line follows the last data row. Searching back from one character before its
  // leading line break finds the break in front of that row; starting at the break itself would
  // find it again. The 2 steps over "\r\n".
  const std::size_t rowStart = csv.rfind("\r\n", comment - 1) + 2;
  return csv.substr(rowStart, csv.find(',', rowStart) - rowStart);
}

TEST_F(SmpsCsv, TimeColumnOfLongScans) {
  // Rows are 0.02 s apart with two decimals for S82, and 0.1 s apart with one decimal for S80. The
  // last cell is count times step: 600 * 0.02 = 12.00 and 65535 * 0.1 = 6553.5.
  for (auto [kind, counts, last] : {std::tuple{SmpsCsvKind::S82, 600u, "12.00"},
                                    std::tuple{SmpsCsvKind::S80, 640u, "64.0"},
                                    std::tuple{SmpsCsvKind::S82, 65535u, "1310.70"},
                                    std::tuple{SmpsCsvKind::S80, 65535u, "6553.5"}}) {
    SMPSSample s;
    s.rawCounts = std::vector<std::uint32_t>(counts, 1u);
    SmpsSampleArray samples{s};
    const std::string csv = Written([&](platform::TextOutputFile& out) {
      WriteSampleTable(out, samples, 0, kind);
    });
    EXPECT_EQ(LastTimeCell(csv), last) << counts;
  }
}

// The raw-data rows are written in bands of rows: every cell must still be
// its own sample's element, or "-1.0" past the end of that array, whatever
// band the array ends in, with runs of samples that share a diameter array
// broken by one with an array of its own or by an unreadable sample.
TEST_F(SmpsCsv, RawDataCellsAcrossRowBands) {
  struct Column {
    std::size_t counts, deadTimes, diameters;
    char diameterArray;  // 'A' and 'B': two shared arrays; 'o': one of its own
    bool readable;
  } columns[] = {
      {70, 70, 70, 'A', true}, {33, 31, 70, 'A', true}, {0, 0, 0, 'A', false}, {64, 65, 32, 'o', true},
      {0, 5, 70, 'A', true},   {97, 96, 1, 'B', true},  {1, 40, 70, 'B', true}, {32, 33, 70, 'A', true},
  };
  // Values are computed from sample and row, so a cell taken from a wrong place shows up: sample
  // index 5 has count 5096 in its last row. For 'A' and 'B' the column is ignored, as samples
  // sharing an array must agree. The steps are exact in binary, which keeps the six-decimal text
  // free of rounding.
  auto diameter = [](char array, std::size_t column, std::size_t k) {
    return array == 'A' ? 10.0 + 0.125 * k : array == 'B' ? 300.0 - 0.5 * k : 100.0 * column + 0.25 * k;
  };
  auto count = [](std::size_t column, std::size_t k) { return static_cast<std::uint32_t>(1000 * column + k); };
  auto deadTime = [](std::size_t column, std::size_t k) { return static_cast<std::uint32_t>(7 * k + column); };
  std::vector<double> a(70), b(70);
  for (std::size_t k = 0; k < 70; ++k) {
    a[k] = diameter('A', 0, k);
    b[k] = diameter('B', 0, k);
  }
  const SharedArray<double> sharedA(a), sharedB(b);
  SmpsSampleArray samples;
  for (std::size_t i = 0; i < std::size(columns); ++i) {
    const Column& c = columns[i];
    SMPSSample s;
    s.readable = c.readable;
    std::vector<std::uint32_t> counts, deadTimes;
    std::vector<double> own;
    for (std::size_t k = 0; k < c.counts; ++k) counts.push_back(count(i, k));
    for (std::size_t k = 0; k < c.deadTimes; ++k) deadTimes.push_back(deadTime(i, k));
    for (std::size_t k = 0; k < c.diameters; ++k) own.push_back(diameter(c.diameterArray, i, k));
    s.rawCounts = counts;
    s.deadTimes = deadTimes;
    if (c.diameterArray == 'o') {
      s.binDiameters = own;
    } else if (c.diameters > 0) {
      s.binDiameters = c.diameterArray == 'A' ? sharedA : sharedB;
      // A sample marked 'B' with a single diameter cannot use the shared array of 70. It gets a
      // short one of its own, and the letter then only chooses the formula for the values.
      s.binDiameters = c.diameters == 70 ? s.binDiameters : SharedArray<double>(own);
    }
    samples.push_back(s);
  }
  const std::string csv = Written([&](platform::TextOutputFile& out) {
    WriteSampleTable(out, samples, 0, SmpsCsvKind::S82);
  });

  // Skips the heading of the raw-data section; from here on `at` is the start of the row being
  // checked.
  std::size_t at = csv.find("\r\n", csv.find("Raw Data - Time(s),")) + 2;
  auto cell = [](bool has, const std::string& text) { return has ? text : std::string("-1.0"); };
  for (std::size_t k = 0; k < 97; ++k) {
    const std::size_t end = csv.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    std::vector<std::string> cells;
    for (std::size_t from = at;;) {
      const std::size_t comma = csv.find(',', from);
      // A comma beyond the row's end belongs to a later row, so the rest up to the line break is
      // the last cell. It is empty, because each raw-data row ends in a separator.
      if (comma == std::string::npos || comma > end) {
        cells.push_back(csv.substr(from, end - from));
        break;
      }
      cells.push_back(csv.substr(from, comma - from));
      from = comma + 1;
    }
    // 26 cells: the time, three for each of the eight samples, and the empty one after the closing
    // comma. ASSERT, because the indexing below relies on that number.
    ASSERT_EQ(cells.size(), 2 + 3 * std::size(columns)) << "row " << k;
    char time[16];
    std::snprintf(time, sizeof time, "%.2f", 0.02 * static_cast<double>(k + 1));
    EXPECT_EQ(cells[0], time) << "row " << k;
    for (std::size_t i = 0; i < std::size(columns); ++i) {
      const Column& c = columns[i];
      char d[32];
      std::snprintf(d, sizeof d, "%.6f", diameter(c.diameterArray, i, k));
      // An unreadable sample leaves its three cells empty, unlike a readable one whose array has
      // ended, which shows "-1.0".
      const std::string expected[3] = {
          c.readable ? cell(k < c.diameters, d) : "",
          c.readable ? cell(k < c.counts, std::to_string(count(i, k))) : "",
          c.readable ? cell(k < c.deadTimes, std::to_string(deadTime(i, k))) : ""};
      for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(cells[1 + 3 * i + j], expected[j]) << "row " << k << ", sample " << i + 1 << ", cell " << j;
      }
    }
    at = end + 2;
  }
  EXPECT_EQ(csv.compare(at, 8, "Comment,"), 0) << "97 rows, as many as the longest counts array";
}

TEST_F(SmpsCsv, NoSamplesGiveLabelsAlone) {
  SmpsSampleArray samples;
  const std::string csv = Written([&](platform::TextOutputFile& out) {
    WriteSampleTable(out, samples, 0, SmpsCsvKind::S80);
  });
  // Without samples the labels have no separator after them, except the raw-data heading, whose
  // comma belongs to the heading itself.
  EXPECT_EQ(csv.substr(0, 22), "Sample #\r\nDate\r\nStart ");
  EXPECT_NE(csv.find("\r\nD50(nm)\r\nRaw Data - Time(s),\r\nComment\r\n"), std::string::npos);
  EXPECT_EQ(csv.substr(csv.size() - 19), "Neutralizer Model\r\n");
}

TEST_F(SmpsCsv, FailedStreamGetsNoTableAndKeepsTheSamples) {
  SmpsSampleArray samples{S80Sample(), S80Sample()};
  platform::TextOutputFile out;
  // The folder does not exist, so the stream has failed before anything is written. The table
  // writer must then leave the array as it is, whereas after a successful write it is empty.
  ASSERT_FALSE(out.Create(dir_.File("no/such/folder/out.csv")));
  WriteSmpsHeaderBlock(out, S80Header());
  WriteSampleTable(out, samples, 5230, SmpsCsvKind::S80);
  EXPECT_EQ(samples.size(), 2u);
  EXPECT_EQ(out.Buffer().find("Sample #"), std::string::npos);
  EXPECT_FALSE(out.Close());
}

TEST_F(SmpsCsv, DateAndTimeCellsInLocalTime) {
  struct Case {
    const char* zone;
    platform::CalendarTime time;
    const char* date;
    const char* clock;
  } cases[] = {
      {"UTC0", kMarch15, "03/15/12", "14:05:09"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kMarch15, "03/15/12", "15:05:09"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kJuly1, "07/01/12", "14:00:00"},       // daylight saving
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1356994799, "12/31/12", "23:59:59"},  // 22:59:59 UTC
      {"UTC0", 0, "01/01/70", "00:00:00"},
      {"UTC0", std::numeric_limits<platform::CalendarTime>::max(), "", ""},
  };
  for (const auto& c : cases) {
    SetZone(c.zone);
    EXPECT_EQ(SampleDateText(c.time), c.date) << c.zone << " " << c.time;
    EXPECT_EQ(SampleTimeText(c.time), c.clock) << c.zone << " " << c.time;
  }
}

TEST(SmpsCsvCells, ImpactorType) {
  EXPECT_EQ(ImpactorTypeText(1), "None");
  // The digits of the code are set behind "0.0" as text, not divided by a fixed number: 71 gives
  // 0.071 and 457 gives 0.0457. Thus 0 becomes "0.00", and code 1 alone stands for no impactor
  // here.
  EXPECT_EQ(ImpactorTypeText(71), "0.071");
  EXPECT_EQ(ImpactorTypeText(457), "0.0457");
  EXPECT_EQ(ImpactorTypeText(508), "0.0508");
  EXPECT_EQ(ImpactorTypeText(0), "0.00");
  EXPECT_EQ(ImpactorTypeText(65535), "0.065535");
}

}  // namespace
