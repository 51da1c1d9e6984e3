/*
 * Checks the CSV and the companion .bin of the exporter by building O30 measurement files from
 * plain field values and reading the results back. The common path serialises a described file to
 * in.O30, opens it with a reader, exports it to out.csv and returns the text. Tests that need
 * damaged bytes, other output paths or the bare record walk drive the reader themselves. Calendar
 * output depends on the process-wide time zone, so that is set before exporting. Status texts,
 * companion paths and number truncation are tested directly, without a file.
 */
#include "export/ops_export.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tools/datagen/byte_builder.h"
#include "tools/datagen/o30_writer.h"

namespace {

using datagen::O30File;
using datagen::SampleO30Record;
using testsupport::TempDir;

class OpsExport : public ::testing::Test {
 protected:
  // The time zone belongs to the process, so a test that changes it would affect later ones;
  // setting UTC before each fixture test keeps them independent of their order.
  void SetUp() override {
    testsupport::SetTimeZone("UTC0");
  }

  // Writes `f`, opens it and exports it; returns the CSV text.
  std::string Export(const O30File& f, datafile::ExportStatus* status = nullptr) {
    datagen::WriteFile(dir.File("in.O30"), datagen::BuildO30(f));
    datafile::RopcFile reader;
    std::string path = dir.File("in.O30");
    EXPECT_TRUE(reader.OpenDataFile(path));
    datafile::ExportStatus result = ExportOpsCsv(reader, dir.File("out.csv"));
    // The status is handed out only when the caller asked for it. The CSV text comes back even
    // after an incomplete export, so a test can see where the output stopped.
    if (status) *status = std::move(result);
    return testsupport::ReadFileBytes(dir.File("out.csv"));
  }

  // Returns the text from the first match of the label up to its CR LF. The match may sit anywhere
  // in the CSV, so a label must be specific enough, as "Alarm," with its comma. A missing label
  // yields a marker that fails the comparison and names what was looked for.
  static std::string Line(const std::string& csv, const std::string& label) {
    auto b = csv.find(label);
    if (b == std::string::npos) return "<missing " + label + ">";
    return csv.substr(b, csv.find("\r\n", b) - b);
  }

  TempDir dir;
};

TEST_F(OpsExport, SmallMeasurementByteForByte) {
  O30File f;
  f.serial = "SN 1234";
  f.channelsEnabled = 8;
  f.sampleInterval = 90;
  f.alarmLevel = 250.5;
  f.concentrationUnits = 0;
  f.deadTimeCorrection = 1.75;
  f.tableLength = 3;
  f.tableColumn1 = {0.5, 1.0, 2.5};
  f.tableColumn2 = {1.25, 1.5, 1.75};
  for (int j = 0; j < 3; ++j) f.records.push_back(SampleO30Record(j, 8, 90));
  f.records[0].density = 1.655;
  f.records[1].channels[0] = 12.9;
  f.records[1].channels[1] = -0.5;
  f.records[1].channels[2] = 1e12;  // beyond any 32-bit integer
  f.records[1].errorFlags = 0x140;
  f.records[1].alarmState = 1;
  f.records[2].errorFlags = 0x800;
  f.records[2].alarmState = 2;
  f.records[2].channels.resize(6);  // fewer values than channels enabled
  datafile::ExportStatus status = datafile::ExportStatus::Stopped();
  std::string csv = Export(f, &status);
  EXPECT_TRUE(status.complete);
  EXPECT_TRUE(status.problems.empty());
  testsupport::ExpectMatchesGolden(csv, "ops/small.csv");
}

TEST_F(OpsExport, DurationsSplitIntoTheirUnits) {
  // Test length is the record count times the interval. 113 records of 797 s last 90061 s, which
  // is 86400 + 3600 + 60 + 1, one of each unit; 65535 is the largest interval 16 bits hold and
  // gives 18 h, 12 min and 15 s.
  struct Case {
    std::uint16_t interval;
    int records;
    const char* testLength;
    const char* sampleInterval;
  } cases[] = {
      {3725, 1, "00:01:02:05", "01:02:05"},
      {797, 113, "01:01:01:01", "00:13:17"},  // 90061 s
      {65535, 1, "00:18:12:15", "18:12:15"},
      {59, 1, "00:00:00:59", "00:00:59"},
      {60, 60, "00:01:00:00", "00:01:00"},
  };
  for (const auto& c : cases) {
    O30File f;
    f.sampleInterval = c.interval;
    for (int j = 0; j < c.records; ++j) f.records.push_back(SampleO30Record(j, 16, c.interval));
    std::string csv = Export(f);
    EXPECT_EQ(Line(csv, "Test Length"), std::string("Test Length [D:H:M:S],") + c.testLength);
    EXPECT_EQ(Line(csv, "Sample Interval"), std::string("Sample Interval [H:M:S],") + c.sampleInterval);
  }
}

TEST_F(OpsExport, SixteenChannelsFillEveryCutPointAndLeaveBin17Blank) {
  O30File f;
  f.records.push_back(SampleO30Record(0, 16));
  std::string csv = Export(f);
  // Sixteen bins have seventeen edges, so cut point 17 is filled although bin 17 has no count.
  EXPECT_EQ(Line(csv, "Bin 17 Cut Point"), "Bin 17 Cut Point (um),10.000");
  std::string row = csv.substr(csv.find("\r\n60,") + 2);
  EXPECT_NE(row.find(", ,0.000100,"), std::string::npos) << row;
  EXPECT_EQ(Line(csv, "Alarm,"), "Alarm,1000.000 #/cm3");
}

TEST_F(OpsExport, ShortTestStopsAfterTheStartDate) {
  O30File f;
  // With an interval of 0 the test length is 0 as well, and the export ends after eight lines. It
  // reports itself as incomplete but lists no problem, which separates a short test from a failed
  // one, and it writes no companion file.
  f.sampleInterval = 0;
  f.records.push_back(SampleO30Record(0, 16));
  datafile::ExportStatus status;
  std::string csv = Export(f, &status);
  EXPECT_FALSE(status.complete);
  EXPECT_TRUE(status.problems.empty());
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 8);
  EXPECT_TRUE(csv.ends_with("\r\nTest Start Date,2012/03/15\r\n")) << csv;
  EXPECT_FALSE(testsupport::FileExists(dir.File("out.bin")));
}

TEST_F(OpsExport, RecordsWithImpossibleDatesAreMarked) {
  O30File f;
  for (int j = 0; j < 2; ++j) f.records.push_back(SampleO30Record(j, 16));
  // Month 13 is outside the calendar, while 30 February passes a plain range check on day and
  // month and is caught only by the real length of the month. The start lines come from record 0.
  f.records[0].month = 13;
  f.records[1].day = 30;
  f.records[1].month = 2;
  std::string csv = Export(f);
  EXPECT_EQ(Line(csv, "Test Start Time"), "Test Start Time,invalid time");
  EXPECT_EQ(Line(csv, "Test Start Date"), "Test Start Date,invalid date");
  EXPECT_NE(csv.find("No Errors,invalid time stamp\r\n120,"), std::string::npos) << csv;
  EXPECT_TRUE(csv.ends_with("No Errors,invalid time stamp\r\n")) << csv;
}

// Records from before 1970 keep their dates in the zone of the machine (TZ
// unset, as on a Windows PC) as in a zone TZ names: the calendar fields print
// as they are stored, whatever that zone is.
TEST_F(OpsExport, RecordsBefore1970KeepTheirDatesWithoutTz) {
  O30File f;
  for (int j = 0; j < 3; ++j) f.records.push_back(SampleO30Record(j, 16));
  // In UTC this is one second before the epoch, time value -1, which is also what mktime returns
  // on failure; a conversion that took -1 for an error would mark this valid record as invalid.
  f.records[0].year = 1969, f.records[0].month = 12, f.records[0].day = 31;
  f.records[0].hour = 23, f.records[0].minute = 59, f.records[0].second = 59;
  f.records[1].year = 1950, f.records[1].month = 6, f.records[1].day = 1;
  f.records[1].hour = 12, f.records[1].minute = f.records[1].second = 0;
  f.records[2].year = 1900, f.records[2].month = 1, f.records[2].day = 2;
  f.records[2].hour = 12, f.records[2].minute = 30, f.records[2].second = 1;
  // The null entry unsets TZ, so the machine's own zone applies. The last is a POSIX rule for a
  // zone one hour ahead of UTC with summer time. The expected texts are the same for the three.
  for (const char* tz : {static_cast<const char*>(nullptr), "UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    SCOPED_TRACE(tz ? tz : "TZ unset");
    testsupport::SetTimeZone(tz);
    std::string csv = Export(f);
    EXPECT_EQ(Line(csv, "Test Start Time"), "Test Start Time,23:59:59");
    EXPECT_EQ(Line(csv, "Test Start Date"), "Test Start Date,1969/12/31");
    EXPECT_NE(csv.find("No Errors,12/31/1969 23:59:59\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("No Errors,06/01/1950 12:00:00\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("No Errors,01/02/1900 12:30:01\r\n"), std::string::npos) << csv;
  }
}

// A record whose counts cannot be read keeps its row and elapsed time with
// every value cell empty; one whose channel count is impossible keeps its own
// readings and prints "N/A" for its counts. Neither shows another record's
// counts.
TEST_F(OpsExport, UnreadableRecordsNeverShowAnotherRecordsCounts) {
  O30File f;
  f.channelsEnabled = 4;
  for (int j = 0; j < 4; ++j) f.records.push_back(SampleO30Record(j, 4));
  f.records[2].channelCount = 0;
  f.records[2].temperature = 31.25;
  std::string bytes = datagen::BuildO30(f);
  // Record 1's count array claims 65534 values, more than the file holds.
  const std::size_t first = 60 + 9112;
  // The first four bytes of a record give its length, so adding it to the offset of record 0
  // reaches record 1, whose array count sits 524 bytes in. The bytes FE FF, low byte first, make
  // 65534.
  std::uint32_t length0 = 0;
  std::memcpy(&length0, bytes.data() + first, 4);
  const std::size_t arrayCount = first + length0 + 524;
  bytes[arrayCount] = '\xFE';
  bytes[arrayCount + 1] = '\xFF';
  datagen::WriteFile(dir.File("in.O30"), bytes);

  datafile::RopcFile reader;
  std::string path = dir.File("in.O30");
  ASSERT_TRUE(reader.OpenDataFile(path));
  const datafile::ExportStatus status = ExportOpsCsv(reader, dir.File("out.csv"));
  EXPECT_TRUE(status.complete);
  EXPECT_TRUE(status.problems.empty());
  const std::string csv = testsupport::ReadFileBytes(dir.File("out.csv"));
  const std::size_t rows = csv.find("Time Stamp\r\n") + 12;
  std::vector<std::string> lines;
  // The condition sets e, and the step moves past the CR LF; text without a closing CR LF would
  // not be collected as a row.
  for (std::size_t b = rows, e; (e = csv.find("\r\n", b)) != std::string::npos; b = e + 2) {
    lines.push_back(csv.substr(b, e - b));
  }
  ASSERT_EQ(lines.size(), 4u);
  // 24 empty cells after the elapsed time keep this row as wide as a readable one such as
  // lines[0].
  EXPECT_EQ(lines[1], "120" + std::string(24, ','));
  EXPECT_EQ(lines[2].substr(0, 22), "180,N/A,N/A,N/A,N/A, ,") << lines[2];
  EXPECT_NE(lines[2].find(",31.250,"), std::string::npos) << lines[2];
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ','), 24);
  EXPECT_EQ(lines[3].substr(0, 4), "240,");
  EXPECT_EQ(lines[3].find("N/A"), std::string::npos);
  // The record is read past, and the reader says why its channels are empty.
  ASSERT_EQ(reader.GetProblems().size(), 1u);
  EXPECT_EQ(reader.GetProblems()[0].kind, datafile::FileProblem::Kind::BadChannelCount);
  EXPECT_EQ(reader.GetProblems()[0].text, "Error: read invalid number of channels. File might be corrupt.");
}

// The record walk the CSV and the data frames share: every record once, in
// order, its elapsed time whether or not it could be read, its calendar
// fields normalised by the local calendar, and (when asked) the same instant
// the calendar gives field by field.
TEST_F(OpsExport, RecordWalkHandsOverEveryRecordInOrder) {
  testsupport::SetTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
  O30File f;
  f.sampleInterval = 30;
  for (int j = 0; j < 4; ++j) f.records.push_back(SampleO30Record(j, 4));
  f.records[2].month = 2;  // no such day
  f.records[2].day = 30;
  // In this zone the clock goes from 02:00 to 03:00 on 25 March 2012, so 02:30 does not exist; the
  // record must still count as valid and keep its day.
  f.records[3].month = 3;  // the hour the clock skips
  f.records[3].day = 25;
  f.records[3].hour = 2;
  f.records[3].minute = 30;
  std::string bytes = datagen::BuildO30(f);
  // Record 1's count array claims 65534 values, more than the file holds.
  const std::size_t first = 60 + 9112;
  std::uint32_t length0 = 0;
  std::memcpy(&length0, bytes.data() + first, 4);
  const std::size_t arrayCount = first + length0 + 524;
  bytes[arrayCount] = '\xFE';
  bytes[arrayCount + 1] = '\xFF';
  datagen::WriteFile(dir.File("in.O30"), bytes);
  testsupport::BoxRecorder boxes;
  for (OpsTimes times : {OpsTimes::Local, OpsTimes::LocalAndInstant}) {
    datafile::RopcFile reader;
    std::string path = dir.File("in.O30");
    ASSERT_TRUE(reader.OpenDataFile(path));
    std::vector<std::uint32_t> indices;
    std::vector<std::int64_t> elapsed;
    std::vector<bool> readable, local, instant;
    ReadOpsRecords(reader, times, [&](const OpsRecord& r) {
      indices.push_back(r.index);
      elapsed.push_back(r.elapsed);
      readable.push_back(r.readable);
      // Nothing is checked for an unreadable record, so `local` and `instant` get three entries,
      // for records 0, 2 and 3.
      if (!r.readable) return;
      EXPECT_EQ(reader.Record().temperature, f.records[r.index].temperature);
      local.push_back(r.local.has_value());
      instant.push_back(r.instant.has_value());
      if (times == OpsTimes::LocalAndInstant) {
        EXPECT_EQ(r.instant, platform::MakeLocalTime(r.fields));
      }
      if (r.local) {
        EXPECT_EQ(r.local->tm_mday, r.index == 3 ? 25 : f.records[r.index].day);
      }
    });
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    // Elapsed time is (index + 1) x 30 s and counts the unreadable record too, so later rows do
    // not shift.
    EXPECT_EQ(elapsed, (std::vector<std::int64_t>{30, 60, 90, 120}));
    EXPECT_EQ(readable, (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(local, (std::vector<bool>{true, false, true}));
    const bool withInstant = times == OpsTimes::LocalAndInstant;
    EXPECT_EQ(instant, (std::vector<bool>{withInstant, false, withInstant}));
  }
}

TEST_F(OpsExport, CompanionTableFile) {
  O30File f;
  f.records.push_back(SampleO30Record(0, 16));
  f.tableLength = 3;
  f.tableColumn1 = {0.1, 1e300, -2.0};
  // This column has a fourth value but the table length is 3, so 6.0 must not be written; v[503]
  // checks that.
  f.tableColumn2 = {3.0, 4.0, 5.0, 6.0};
  Export(f);
  std::string bin = testsupport::ReadFileBytes(dir.File("out.bin"));
  // 1000 floats of 4 bytes: two columns of 500, the second starting at index 500, with unused
  // places zero. Doubles are narrowed to float, so 1e300 becomes infinity.
  ASSERT_EQ(bin.size(), 4000u);
  std::vector<float> v(1000);
  std::memcpy(v.data(), bin.data(), 4000);
  EXPECT_EQ(v[0], 0.1f);
  EXPECT_TRUE(std::isinf(v[1]) && v[1] > 0);
  EXPECT_EQ(v[2], -2.0f);
  EXPECT_EQ(v[500], 3.0f);
  EXPECT_EQ(v[502], 5.0f);
  for (int i : {3, 499, 503, 999}) EXPECT_EQ(v[static_cast<std::size_t>(i)], 0.0f) << i;
}

TEST_F(OpsExport, OutputsThatCannotBeWritten) {
  O30File f;
  f.records.push_back(SampleO30Record(0, 16));
  datagen::WriteFile(dir.File("in.O30"), datagen::BuildO30(f));
  const bool full = testsupport::LinkToFullDevice(dir.File("full.csv"));
  std::filesystem::create_directory(dir.File("bin.bin"));  // the companion name is taken by a folder
  struct Case {
    std::string output;
    datafile::FileProblem::Kind kind;
    std::string failed;  // the file named by the problem
  } cases[] = {
      {dir.File("missing/out.csv"), datafile::FileProblem::Kind::OutputFailed, dir.File("missing/out.csv")},
      {dir.File("full.csv"), datafile::FileProblem::Kind::OutputFailed, dir.File("full.csv")},
      {dir.File("bin.csv"), datafile::FileProblem::Kind::CompanionFailed, dir.File("bin.bin")},
  };
  for (const auto& c : cases) {
    if (!full && c.output == dir.File("full.csv")) continue;
    datafile::RopcFile reader;
    std::string path = dir.File("in.O30");
    ASSERT_TRUE(reader.OpenDataFile(path));
    const datafile::ExportStatus status = ExportOpsCsv(reader, c.output);
    EXPECT_FALSE(status.complete) << c.output;
    // When the CSV cannot be written, the companion is not reported on top of it. In the bin.csv
    // case the problem names bin.bin and not the CSV.
    ASSERT_EQ(status.problems.size(), 1u) << c.output;
    EXPECT_EQ(status.problems[0].kind, c.kind) << c.output;
    EXPECT_EQ(status.problems[0].path, c.failed) << c.output;
  }
}

TEST(OpsStatus, ErrorFlagTexts) {
  // The eleven bits of 0x7FF have texts and higher bits are ignored, so -1 reads the same as
  // 0x7FF. 0x800 alone gives an empty text, because it is not zero yet names nothing. The texts
  // come in a fixed order that does not follow the bits: the one for 0x01 is ninth in the full
  // list.
  struct Case {
    std::int32_t flags;
    const char* text;
  } cases[] = {
      {0, "No Errors"},
      {0x140, "System Error,Laser Error"},
      {0x800, ""},
      {0x01, "Low Memory Error"},
      {0x7FF, "System Error,Laser Error,Flow Error,Flow Blocked,Flow Blocked Instrument Stopped,Coincidence Error,"
              "Filter Concentration Error,Low Battery Error,Low Memory Error,Sample was stopped before finished,"
              "Missed sample"},
      {-1, "System Error,Laser Error,Flow Error,Flow Blocked,Flow Blocked Instrument Stopped,Coincidence Error,"
           "Filter Concentration Error,Low Battery Error,Low Memory Error,Sample was stopped before finished,"
           "Missed sample"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeOpsStatus(c.flags), c.text) << c.flags;
}

TEST(OpsStatus, CompanionPathAndIntegerCells) {
  EXPECT_EQ(CompanionTablePath("/out/run.csv"), "/out/run.bin");
  // The dot belongs to the folder, so the name has no extension and .bin is appended. With several
  // dots, as in a.b.c, the last part alone is replaced.
  EXPECT_EQ(CompanionTablePath("/out.d/run"), "/out.d/run.bin");
  EXPECT_EQ(CompanionTablePath("/out/run.tmp"), "/out/run.bin");
  EXPECT_EQ(CompanionTablePath("/out/a.b.c"), "/out/a.b.bin");
  EXPECT_EQ(TruncateToInt32(12.9), 12);
  EXPECT_EQ(TruncateToInt32(-0.5), 0);
  EXPECT_EQ(TruncateToInt32(-12.9), -12);
  // Above the 32-bit maximum before truncation but in range after it, so a range test must allow
  // for the fraction.
  EXPECT_EQ(TruncateToInt32(2147483647.9), 2147483647);
  // Out-of-range values and NaN become the 32-bit minimum, a defined result where a direct cast
  // would be undefined in C++. It is written as -2147483647 - 1 because 2147483648 does not fit in
  // a 32-bit int.
  EXPECT_EQ(TruncateToInt32(1e12), -2147483647 - 1);
  EXPECT_EQ(TruncateToInt32(std::nan("")), -2147483647 - 1);
}

}  // namespace
