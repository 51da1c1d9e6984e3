// The ".S80" reader: the three record layouts, the version rule, chains,
// damaged files, and the delay time recomputed on selection and written back
// into version-266 files.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "datafile/smps_file.h"
#include "platform/calendar.h"
#include "shell/problem_boxes.h"
#include "tests/smps_readers/smps_test_files.h"

namespace {

using datafile::SmpsFile;
using smpstest::DistinctFile;
using smpstest::DistinctSample;
using testsupport::BoxRecorder;
using testsupport::ReadFileBytes;
using testsupport::TempDir;

// Expected where the date fields decide the sample time, which in this reader is version 266. The
// older layouts give the start time instead.
constexpr std::int64_t kDateFieldsUtc = 1372928887;  // 2013-07-04 09:08:07 UTC

// Fixes the zone before each test, since date fields are read as local time and the results would
// otherwise depend on the machine.
class SmpsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { smpstest::UseTimeZone("UTC"); }
};

struct LayoutCase {
  std::uint32_t version;
  const char* shortText;
  double extraInletFlow;
  // Used only for layouts without the gas state, where temperature and pressure share this one
  // value.
  double sheathGas;  // temperature 24.75, pressure 99.5 when carried
  bool gasCarried;
  std::int64_t sampleTime;
};

// Runs the fixture's set-up for each layout; GetParam supplies the row.
class SmpsFileLayouts : public SmpsFileTest, public ::testing::WithParamInterface<LayoutCase> {};

// The body is shared by the three layouts. Fields found in all of them are compared with literals,
// and those that depend on the version come from the row.
TEST_P(SmpsFileLayouts, FieldsLandInTheirMembers) {
  const LayoutCase& c = GetParam();
  TempDir dir;
  std::string path = smpstest::Write(dir, "f.S80", DistinctFile(c.version, 2));
  BoxRecorder boxes;
  SmpsFile reader;
  PresentProblemsOf(reader);
  ASSERT_TRUE(reader.OpenDataFile(path));
  EXPECT_TRUE(boxes.boxes().empty());
  ASSERT_EQ(reader.GetTotalRecordCount(), 2u);

  EXPECT_EQ(reader.GetFileSampleCount(), 2u);
  EXPECT_EQ(reader.GetFormatVersion(), c.version);
  EXPECT_EQ(reader.GetClassifierModel(), 9004u);
  EXPECT_EQ(reader.GetDmaModel(), 9005u);
  EXPECT_EQ(reader.GetDmaInnerRadius(), 0.0095);
  EXPECT_EQ(reader.GetDmaOuterRadius(), 0.0195);
  EXPECT_EQ(reader.GetDmaLength(), 0.25);
  EXPECT_EQ(reader.GetCpcModel(), 9006u);
  EXPECT_EQ(reader.GetRefTemperature(), 297.5);
  EXPECT_EQ(reader.GetRefPressure(), 100.5);
  EXPECT_EQ(reader.GetRefViscosity(), 1.81e-5);
  EXPECT_EQ(reader.GetRefMeanFreePath(), 6.6e-8);
  EXPECT_EQ(reader.GetHvPolarity(), 2u);

  // The open leaves record 0 selected, so moving to record 1 tests the selection as well as the
  // fields.
  ASSERT_TRUE(reader.SelectRecord(1));
  EXPECT_EQ(reader.GetSampleTime(), c.sampleTime);
  EXPECT_EQ(reader.GetScanUpTime(), 90u);
  EXPECT_EQ(reader.GetRetraceTime(), 12u);
  EXPECT_EQ(reader.GetDownScanFirst(), 3u);
  EXPECT_EQ(reader.GetScansPerSample(), 4u);
  EXPECT_EQ(reader.GetImpactorType(), 508u);
  EXPECT_EQ(reader.GetSheathFlow(), 6.5e-5);
  EXPECT_EQ(reader.GetAerosolFlow(), 1.25e-5);
  EXPECT_EQ(reader.GetDelayTime(), 3.75);
  EXPECT_EQ(reader.GetHighVoltage(), 9500.5);
  EXPECT_EQ(reader.GetLowVoltage(), 12.25);
  EXPECT_EQ(reader.GetUpperSize(), 650.5);
  EXPECT_EQ(reader.GetLowerSize(), 14.5);
  EXPECT_EQ(reader.GetDensity(), 1.35);
  EXPECT_EQ(reader.GetTitle(), "Title 1");
  EXPECT_EQ(reader.GetComment(), "A comment");
  EXPECT_EQ(reader.GetStatusFlag(), 0x1234u);
  EXPECT_EQ(reader.Sample().shortText, c.shortText);
  EXPECT_EQ(reader.Sample().extraInletFlow, c.extraInletFlow);
  // The row's flag picks the expectation: with the gas state stored, temperature and pressure are
  // 24.75 and 99.5, otherwise both are the row's single fallback.
  EXPECT_EQ(reader.GetSheathTemperature(), c.gasCarried ? 24.75 : c.sheathGas);
  EXPECT_EQ(reader.GetSheathPressure(), c.gasCarried ? 99.5 : c.sheathGas);
  EXPECT_EQ(reader.GetMeanFreePath(), c.gasCarried ? 6.9e-8 : 0.0);
  EXPECT_EQ(reader.GetViscosity(), c.gasCarried ? 1.85e-5 : 0.0);
  EXPECT_EQ(reader.GetRawCounts(), (std::vector<std::uint32_t>{5, 6, 7, 101}));

  // Index entries carry where each record starts.
  const auto& index = reader.GetRecordIndex();
  // The first record follows the 62-byte signature and the 632-byte header block, at byte 694. A
  // file with one record is 694 bytes plus that record's length, so subtracting 694 from its size
  // gives the distance to the second record.
  EXPECT_EQ(index[0].recordOffset, 62u + 632u);
  EXPECT_EQ(index[1].recordOffset, 62u + 632u + datagen::BuildSmps(DistinctFile(c.version, 1)).size() - 694u);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, SmpsFileLayouts,
    ::testing::Values(
        // Version 262 lacks the short text, the extra inlet flow and the gas
        // state; versions below 266 have no date fields.
        LayoutCase{262, "", 0.0, 0.0, false, 1300000200},
        LayoutCase{263, "Short", 2.5e-6, 0.0, false, 1300000200},
        LayoutCase{266, "Short", 2.5e-6, 0.0, true, kDateFieldsUtc}),
    [](const auto& info) { return "V" + std::to_string(info.param.version); });

// Three samples with a valid date, a month of 0 and a 30th of February. The last must be refused,
// not carried over: a plain mktime would turn 30 February 2013 into 2 March and report success.
TEST_F(SmpsFileTest, SampleTimeComesFromLocalDateFieldsAndFallsBackToTheStartTime) {
  TempDir dir;
  auto f = DistinctFile(266, 3);
  f.records[1].month = 0;                        // not a date
  f.records[2].month = 2, f.records[2].day = 30;  // no such day
  std::string path = smpstest::Write(dir, "t.S80", f);
  smpstest::UseTimeZone("JST-9");  // nine hours east of UTC, no daylight saving
  SmpsFile reader;
  ASSERT_TRUE(reader.OpenDataFile(path));
  // The fields say 09:08:07 local time, which is 00:08:07 UTC, so the result is 32400 seconds
  // below the UTC reading.
  EXPECT_EQ(reader.GetSampleTime(), kDateFieldsUtc - 9 * 3600);
  ASSERT_TRUE(reader.SelectRecord(1));
  EXPECT_EQ(reader.GetSampleTime(), 1300000200);
  ASSERT_TRUE(reader.SelectRecord(2));
  // The start times of the records are 200 seconds apart, so this value belongs to record 2 itself
  // and is not left over from record 1.
  EXPECT_EQ(reader.GetSampleTime(), 1300000400);
}

// Date fields before 1970 are dates as well, in the zone of the machine (TZ
// unset, as on a Windows PC) as in one TZ names: the sample time reads as
// those fields again, never as the start time.
TEST_F(SmpsFileTest, DateFieldsBefore1970GiveTheSampleTimeWithoutTz) {
  TempDir dir;
  auto f = DistinctFile(266, 3);
  auto setDate = [](datagen::SmpsRecord& r, int year, int month, int day, int hour, int minute, int second) {
    r.year = year, r.month = month, r.day = day, r.hour = hour, r.minute = minute, r.second = second;
  };
  // Under UTC this is the instant -1, the very value mktime returns for an error, so a check for
  // -1 alone would wrongly fall back to the start time.
  setDate(f.records[0], 1969, 12, 31, 23, 59, 59);
  setDate(f.records[1], 1950, 6, 1, 12, 0, 0);
  setDate(f.records[2], 1900, 1, 2, 12, 30, 1);
  std::string path = smpstest::Write(dir, "old.S80", f);
  const char* expected[] = {"1969-12-31 23:59:59", "1950-06-01 12:00:00", "1900-01-02 12:30:01"};
  // The cast is needed because the element type of the braced list is deduced, and a bare nullptr
  // beside string literals gives no common type. A null name leaves TZ unset.
  for (const char* tz : {static_cast<const char*>(nullptr), "UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    SCOPED_TRACE(tz ? tz : "TZ unset");
    smpstest::UseTimeZone(tz);
    SmpsFile reader;
    ASSERT_TRUE(reader.OpenDataFile(path));
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(reader.SelectRecord(i));
      // Converting to local time undoes the reader's conversion in the same zone, so one expected
      // text serves all three zones although the instants differ.
      auto tm = platform::ToLocalTime(reader.GetSampleTime());
      ASSERT_TRUE(tm);
      EXPECT_EQ(platform::FormatTime("%Y-%m-%d %H:%M:%S", *tm), expected[i]);
    }
  }
}

// Covers both sides of the accepted versions and the gap between 263 and 266. Versions 267 and 268
// are refused here although the ".S82" reader opens them, and 264 and 265 have a message of their
// own.
TEST_F(SmpsFileTest, RefusedVersionsShowTheirMessage) {
  struct Case {
    std::uint32_t version;
    const char* text;
  };
  const Case cases[] = {
      {261, SmpsFile::kNotSmpsText},   {264, SmpsFile::kHeliotraxText}, {265, SmpsFile::kHeliotraxText},
      {267, SmpsFile::kNotSmpsText},   {268, SmpsFile::kNotSmpsText},   {0xFFFFFFFFu, SmpsFile::kNotSmpsText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TempDir dir;
    std::string path = smpstest::Write(dir, "v.S80", DistinctFile(c.version));
    BoxRecorder boxes;
    SmpsFile reader;
    PresentProblemsOf(reader);
    EXPECT_FALSE(reader.OpenDataFile(path));
    EXPECT_EQ(reader.GetLastError(), SmpsFile::kNotValid);
    EXPECT_FALSE(reader.IsDataFileOpen());
    ASSERT_EQ(boxes.Lines(), std::vector<std::string>{std::string("File Error: ") + c.text});
    EXPECT_EQ(boxes.boxes()[0].icon, platform::BoxIcon::Information);
  }
}

TEST_F(SmpsFileTest, FilesThatAreNotDataFiles) {
  TempDir dir;
  const std::string whole = datagen::BuildSmps(DistinctFile(266));
  std::string wrongCase = whole;
  // The signature is compared letter by letter, so a single change of case is enough for the file
  // to be refused.
  wrongCase[1] = 's';  // "sMPS ..."
  auto noSamples = DistinctFile(266);
  noSamples.sampleCount = 0;
  struct Case {
    const char* name;
    std::string bytes;
    const char* lastError;
  };
  const Case cases[] = {
      {"empty", "", SmpsFile::kNotValid},
      {"signature cut short", whole.substr(0, 30), SmpsFile::kNotValid},
      {"signature in other letter case", wrongCase, SmpsFile::kNotValid},
      {"header block cut short", whole.substr(0, 62 + 631), SmpsFile::kNotValid},
      {"no samples", datagen::BuildSmps(noSamples), SmpsFile::kNoRecords},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File("x.S80");
    testsupport::WriteFileBytes(path, c.bytes);
    BoxRecorder boxes;
    SmpsFile reader;
    PresentProblemsOf(reader);
    EXPECT_FALSE(reader.OpenDataFile(path));
    EXPECT_EQ(reader.GetLastError(), c.lastError);
    // None of these files raises a box; the caller learns the reason from GetLastError alone. A
    // header that announces no samples is told apart there from a file that is not valid.
    EXPECT_TRUE(boxes.boxes().empty());
  }
  SmpsFile reader;
  std::string missing = dir.File("missing.S80");
  EXPECT_FALSE(reader.OpenDataFile(missing));
  EXPECT_NE(reader.GetLastError(), "No Error");
}

TEST_F(SmpsFileTest, ChainOfAllLayoutsOpenedThroughItsMiddleFile) {
  TempDir dir;
  auto a = DistinctFile(262, 2);
  auto b = DistinctFile(263, 3);
  auto c = DistinctFile(266, 1);
  // Each file gets its own counter model, 1001 to 1003, so the model read back tells which file's
  // header is in force.
  a.cpcModel = 1001, b.cpcModel = 1002, c.cpcModel = 1003;
  int j = 0;
  for (auto* f : {&a, &b, &c}) {
    // Numbers the samples 1000 to 1005 across the three files, in the order in which the index has
    // to list them.
    for (auto& r : f->records) r.startTime = 1000 + j++;
  }
  auto paths = smpstest::WriteChain(dir, {"a.S80", "b.S80", "c.S80"}, {a, b, c});
  BoxRecorder boxes;
  SmpsFile reader;
  PresentProblemsOf(reader);
  std::string path = paths[1];
  ASSERT_TRUE(reader.OpenDataFile(path));
  EXPECT_TRUE(boxes.boxes().empty());
  // The caller's path now names the first file, whichever file of the chain was opened.
  EXPECT_EQ(path, paths[0]);
  EXPECT_EQ(reader.GetFileName(), paths[0]);
  EXPECT_EQ(reader.GetFileList(), paths);
  ASSERT_EQ(reader.GetTotalRecordCount(), 6u);
  EXPECT_EQ(reader.GetFileSampleCount(), 2u);  // the first file's
  EXPECT_EQ(reader.GetCpcModel(), 1001u);

  const std::uint16_t fileCounts[] = {2, 2, 3, 3, 3, 1};
  const std::uint32_t versions[] = {262, 262, 263, 263, 263, 266};
  for (std::uint32_t n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(reader.SelectRecord(n));
    EXPECT_EQ(reader.Sample().startTime, 1000 + static_cast<std::int64_t>(n));
    EXPECT_EQ(reader.GetFileSampleCount(), fileCounts[n]);
    EXPECT_EQ(reader.GetFormatVersion(), versions[n]);
    // File numbers start at 0: a sample of the middle file has number 1 and so model 1000 + 1 + 1
    // = 1002.
    EXPECT_EQ(reader.GetCpcModel(), 1000u + reader.GetRecordIndex()[n].fileNumber + 1);
    EXPECT_EQ(reader.GetFileName(), paths[reader.GetRecordIndex()[n].fileNumber]);
    EXPECT_EQ(reader.GetScanUpTime(), 90u);
    EXPECT_EQ(reader.GetComment(), "A comment");
  }
  EXPECT_EQ(reader.GetSheathTemperature(), 24.75);  // carried by version 266 only
  ASSERT_TRUE(reader.SelectRecord(0));
  // Going back from the version-266 file to a version-262 one must clear the gas state; a value
  // left from the earlier selection would pass for a measured one.
  EXPECT_EQ(reader.GetSheathTemperature(), 0.0);
}

TEST_F(SmpsFileTest, StartTimeZeroEndsTheIndexOfAVersion266File) {
  TempDir dir;
  auto a = DistinctFile(266, 3);
  // A start time of 0 ends the list for this file, so sample 2 is dropped as well although it is
  // intact. The following file is still read.
  a.records[1].startTime = 0;
  auto b = DistinctFile(266, 2);
  auto paths = smpstest::WriteChain(dir, {"a.S80", "b.S80"}, {a, b});
  SmpsFile reader;
  std::string path = paths[0];
  ASSERT_TRUE(reader.OpenDataFile(path));
  ASSERT_EQ(reader.GetTotalRecordCount(), 3u);  // a's first sample, then b's two
  EXPECT_EQ(reader.GetRecordIndex()[1].fileNumber, 1u);

  // Older layouts take a start time of 0 as it is.
  auto old = DistinctFile(263, 2);
  // With a zero in the first sample, the rule for version 266 would leave this file without
  // samples; here both remain.
  old.records[0].startTime = 0;
  std::string oldPath = smpstest::Write(dir, "old.S80", old);
  SmpsFile oldReader;
  ASSERT_TRUE(oldReader.OpenDataFile(oldPath));
  EXPECT_EQ(oldReader.GetTotalRecordCount(), 2u);
  EXPECT_EQ(oldReader.GetSampleTime(), 0);
}

TEST_F(SmpsFileTest, DamagedRecords) {
  TempDir dir;
  auto f = DistinctFile(266, 3);
  const std::string whole = datagen::BuildSmps(f);

  {  // The file ends inside the counts of its last sample.
    std::string path = dir.File("cut.S80");
    // Takes away three of the four bytes of the last count. The index is built without reading the
    // counts, so the sample is listed and fails only when it is selected.
    testsupport::WriteFileBytes(path, whole.substr(0, whole.size() - 3));
    SmpsFile reader;
    ASSERT_TRUE(reader.OpenDataFile(path));
    EXPECT_EQ(reader.GetTotalRecordCount(), 3u);
    ASSERT_TRUE(reader.SelectRecord(1));
    EXPECT_FALSE(reader.SelectRecord(2));
    // A failed selection leaves the previous sample current, with its counts unchanged.
    EXPECT_EQ(reader.GetCurrentRecord(), 1u);
    EXPECT_EQ(reader.GetRawCounts(), (std::vector<std::uint32_t>{5, 6, 7, 101}));
  }
  {  // The file ends inside the fixed part of its last sample.
    std::string path = dir.File("cutfixed.S80");
    std::size_t record = (whole.size() - 694) / 3;
    // Keeps two whole records and 500 bytes of the third. Without its complete fixed part a record
    // does not enter the index, unlike the one above whose counts are cut.
    testsupport::WriteFileBytes(path, whole.substr(0, 694 + 2 * record + 500));
    SmpsFile reader;
    ASSERT_TRUE(reader.OpenDataFile(path));
    EXPECT_EQ(reader.GetTotalRecordCount(), 2u);
  }
  struct CountCase {
    const char* name;
    std::uint32_t count;
  };
  // Counts that promise more values than the file, or than the record
  // (the next record's bytes would be taken as counts).
  for (const CountCase& c : {CountCase{"beyond the file", 0x7FFFFFFF}, CountCase{"beyond the record", 20}}) {
    SCOPED_TRACE(c.name);
    auto damaged = f;
    // Twenty counts need 80 bytes where the record holds 16. The larger number needs 0x1FFFFFFFC
    // bytes, which 32-bit arithmetic would shorten to 0xFFFFFFFC, so the check has to allow for
    // the width of the product.
    damaged.records[0].countsCount = c.count;
    std::string path = smpstest::Write(dir, "count.S80", damaged);
    SmpsFile reader;
    ASSERT_TRUE(reader.OpenDataFile(path));  // record 0 cannot be selected; the open stands
    EXPECT_EQ(reader.GetTotalRecordCount(), 3u);
    EXPECT_TRUE(reader.GetRawCounts().empty());
    EXPECT_FALSE(reader.SelectRecord(0));
    // A record that fails does not block the next one, whose position was found from the record
    // length and not from the damaged count.
    ASSERT_TRUE(reader.SelectRecord(1));
    EXPECT_EQ(reader.GetRawCounts(), (std::vector<std::uint32_t>{5, 6, 7, 101}));
  }
  {  // A header that counts more samples than the file holds.
    auto more = f;
    more.sampleCount = 9;
    std::string path = smpstest::Write(dir, "more.S80", more);
    SmpsFile reader;
    ASSERT_TRUE(reader.OpenDataFile(path));
    EXPECT_EQ(reader.GetTotalRecordCount(), 3u);
    // The file's sample count repeats what its header claims, 9, while the total counts the
    // samples found, 3. Loops over samples need the total.
    EXPECT_EQ(reader.GetFileSampleCount(), 9u);
  }
  {  // A record length below the fixed part's size skips past the file's end.
    auto shortLength = f;
    shortLength.records[1].recordLength = 100;
    std::string path = smpstest::Write(dir, "short.S80", shortLength);
    SmpsFile reader;
    ASSERT_TRUE(reader.OpenDataFile(path));
    // Sample 1, which has the wrong length, is itself still listed; only the step from it to
    // sample 2 fails.
    EXPECT_EQ(reader.GetTotalRecordCount(), 2u);
  }
}

TEST_F(SmpsFileTest, TextsAndCountsAtTheirLimits) {
  TempDir dir;
  auto f = DistinctFile(266, 3);
  f.records[0].title = std::string(80, 'T');  // no NUL: the text ends at the field's end
  f.records[0].comment = std::string(256, 'C');
  f.records[1].counts.clear();
  // 70000 is above 65535, the most a 16-bit count can express, so this sample takes the wider
  // form. The sample before it has no counts, which covers the other end of the range.
  f.records[2].counts.assign(70000, 9);  // stored with a 32-bit count
  std::string path = smpstest::Write(dir, "t.S80", f);
  SmpsFile reader;
  ASSERT_TRUE(reader.OpenDataFile(path));
  EXPECT_EQ(reader.GetTitle(), std::string(80, 'T'));
  EXPECT_EQ(reader.GetComment(), std::string(256, 'C'));
  // The short text is unharmed beside the title that fills its field, so the title was not read
  // beyond its width.
  EXPECT_EQ(reader.Sample().shortText, "Short");
  ASSERT_TRUE(reader.SelectRecord(1));
  EXPECT_TRUE(reader.GetRawCounts().empty());
  ASSERT_TRUE(reader.SelectRecord(2));
  EXPECT_EQ(reader.GetRawCounts(), std::vector<std::uint32_t>(70000, 9));
}

// ---- Delay time ----

// Bytes of `original` with the delay time of each listed record replaced.
std::string WithDelayTimes(std::string original, const std::vector<std::uint32_t>& recordOffsets, double td) {
  datagen::ByteBuilder b;
  b.Raw(original);
  // The delay time lies 48 bytes into a record. td is a double, so the patch covers exactly eight
  // bytes and the rest of the file stays the same.
  for (auto offset : recordOffsets) b.Patch(offset + 48, td);
  return b.take();
}

struct DelayCase {
  const char* name;
  std::uint16_t classifier;
  std::uint16_t cpc;
  // 1 keeps the stored delay time as it is; 0 lets the reader compute it again.
  std::uint32_t fixed;
  double stored;
  double aerosolFlow;
  double expected;
  // Whether the files must change on disk, which is a separate matter from the value returned.
  bool written;
};

TEST_F(SmpsFileTest, DelayTimeIsRecomputedAndWrittenBackOnlyWhereDefined) {
  // NaN is unequal to every number including itself, so a stored NaN counts as different from the
  // computed delay and is replaced.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A flow of 5e-6 cubic metres per second is 0.3 litres per minute, the divisor in the cases
  // below. The first formula gives 0.279 / 0.3 + 2.0 = 2.93 seconds. With no flow the division
  // gives infinity, which is returned but not stored.
  const double tabled = datagen::DefaultModelsDelayTime(5e-6);
  const DelayCase cases[] = {
      {"fixed", 9001, 5230, 1, 9.5, 5e-6, 9.5, false},
      {"already equal", 9001, 5230, 0, tabled, 5e-6, tabled, false},
      {"other classifier", 9001, 5230, 0, 9.5, 5e-6, 0.279 / 0.3 + 2.0, true},
      {"classifier 8310", 8310, 5230, 0, 9.5, 5e-6, 1.0 / 0.3 + 2.7, true},
      {"stored NaN", 9001, 5210, 0, nan, 5e-6, 0.279 / 0.3 + 0.85, true},
      {"counter not in the tables", 9001, 9006, 0, 9.5, 5e-6, 9.5, false},
      {"zero aerosol flow", 9001, 5230, 0, 9.5, 0.0, inf, false},
  };
  for (const DelayCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Both files get the same models and samples, so one set of record offsets and one expected
    // delay serve for the two.
    std::vector<datagen::SmpsFileContents> files(2, DistinctFile(266, 2));
    for (auto& f : files) {
      f.classifierModel = c.classifier;
      f.cpcModel = c.cpc;
      for (auto& r : f.records) {
        r.delayTimeFixed = c.fixed;
        r.delayTime = c.stored;
        r.aerosolFlow = c.aerosolFlow;
      }
    }
    // In a chain every selection reopens its file for writing.
    auto paths = smpstest::WriteChain(dir, {"a.S80", "b.S80"}, files);
    const std::string beforeA = ReadFileBytes(paths[0]), beforeB = ReadFileBytes(paths[1]);
    {
      SmpsFile reader;
      std::string path = paths[0];
      ASSERT_TRUE(reader.OpenDataFile(path));
      for (std::uint32_t n = 0; n < 4; ++n) {
        ASSERT_TRUE(reader.SelectRecord(n));
        if (std::isnan(c.expected)) {
          EXPECT_TRUE(std::isnan(reader.GetDelayTime()));
        } else {
          // Allows for the last bits of rounding, and an infinite result matches an infinite
          // expectation.
          EXPECT_DOUBLE_EQ(reader.GetDelayTime(), c.expected);
        }
        EXPECT_EQ(reader.GetRawCounts().size(), 4u);  // the counts after a rewrite
      }
    }
    const std::vector<std::uint32_t> offsets{694, 694 + static_cast<std::uint32_t>(beforeA.size() - 694) / 2};
    // Read after the first reader is gone and before the checking reader opens the chain, so the
    // bytes show the work of the first one alone.
    const std::string afterA = ReadFileBytes(paths[0]), afterB = ReadFileBytes(paths[1]);
    if (c.written) {
      // Exactly the eight bytes of each delay time changed, to the value
      // that the reader returned.
      SmpsFile check;
      std::string path = paths[0];
      ASSERT_TRUE(check.OpenDataFile(path));
      // The expected bytes are built from the value read back, not from the formula in the table,
      // because a byte comparison leaves no room for a difference in the last bit.
      EXPECT_EQ(afterA, WithDelayTimes(beforeA, offsets, check.GetDelayTime()));
      EXPECT_EQ(afterB, WithDelayTimes(beforeB, offsets, check.GetDelayTime()));
      EXPECT_NE(afterA, beforeA);
    } else {
      EXPECT_EQ(afterA, beforeA);
      EXPECT_EQ(afterB, beforeB);
    }
  }
}

TEST_F(SmpsFileTest, DelayTimeStaysInMemoryWithoutAWritableVersion266Handle) {
  // About 2.93 s, clearly different from the stored 9.5, so a value that was not recomputed cannot
  // pass.
  const double td = 0.279 / 0.3 + 2.0;
  auto file = [](std::uint32_t version) {
    auto f = DistinctFile(version, 2);
    f.classifierModel = 9001;
    f.cpcModel = 5230;
    for (auto& r : f.records) {
      r.delayTimeFixed = 0;
      r.delayTime = 9.5;
      r.aerosolFlow = 5e-6;
    }
    return f;
  };
  // The path to open is taken by value because OpenDataFile may overwrite it. The bytes are saved
  // before the reader exists and compared after its scope ends, which includes what closing the
  // files might write.
  auto expectRecomputedAndUntouched = [&](const std::vector<std::string>& paths, std::string open,
                                          std::uint32_t samples) {
    std::vector<std::string> before;
    for (auto& p : paths) before.push_back(ReadFileBytes(p));
    {
      SmpsFile reader;
      ASSERT_TRUE(reader.OpenDataFile(open));
      ASSERT_EQ(reader.GetTotalRecordCount(), samples);
      for (std::uint32_t n = 0; n < samples; ++n) {
        ASSERT_TRUE(reader.SelectRecord(n));
        EXPECT_DOUBLE_EQ(reader.GetDelayTime(), td);
      }
    }
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(ReadFileBytes(paths[i]), before[i]);
  };

  TempDir dir;
  {
    SCOPED_TRACE("one file: its samples are read through the handle of the first open");
    std::string path = smpstest::Write(dir, "one.S80", file(266));
    expectRecomputedAndUntouched({path}, path, 2);
  }
  {
    SCOPED_TRACE("older layouts are never rewritten");
    auto paths = smpstest::WriteChain(dir, {"o1.S80", "o2.S80"}, {file(262), file(263)});
    expectRecomputedAndUntouched(paths, paths[0], 4);
  }
  {
    SCOPED_TRACE("a chain on read-only storage");
    TempDir store;
    // The files are written through the ordinary folder first; the view then shows the same files
    // without the right to write.
    auto paths = smpstest::WriteChain(store, {"r1.S80", "r2.S80"}, {file(266), file(266)});
    testsupport::ReadOnlyView view(store.path());
    // Skipping ends the whole test, so this block comes last, after the two cases that need no
    // special rights.
    if (!view.ok()) GTEST_SKIP() << "no right to mount a read-only view here";
    expectRecomputedAndUntouched({view.File("r1.S80"), view.File("r2.S80")}, view.File("r1.S80"), 4);
  }
}

// A reader set read-only (the Python package's) never writes: a writable
// version-266 chain keeps its stored delay times, which a reader that may
// write brings up to date.
TEST_F(SmpsFileTest, ReadOnlyReaderKeepsRecomputedDelayTimesInMemory) {
  const double td = 0.279 / 0.3 + 2.0;
  auto f = DistinctFile(266, 2);
  f.classifierModel = 9001;
  f.cpcModel = 5230;
  for (auto& r : f.records) {
    r.delayTimeFixed = 0;
    r.delayTime = 9.5;
    r.aerosolFlow = 5e-6;
  }
  TempDir dir;
  auto paths = smpstest::WriteChain(dir, {"w1.S80", "w2.S80"}, {f, f});
  const std::string before1 = ReadFileBytes(paths[0]), before2 = ReadFileBytes(paths[1]);
  auto selectAll = [&](SmpsFile& reader) {
    // Opened through the second file, so the reader first has to go back to the start of the chain
    // before the four samples can be counted.
    std::string open = paths[1];
    ASSERT_TRUE(reader.OpenDataFile(open));
    ASSERT_EQ(reader.GetTotalRecordCount(), 4u);
    for (std::uint32_t n = 0; n < 4; ++n) {
      ASSERT_TRUE(reader.SelectRecord(n));
      EXPECT_DOUBLE_EQ(reader.GetDelayTime(), td);
    }
  };
  {
    SmpsFile reader;
    // Set before the open, because opening already selects record 0 and with it computes a delay
    // time.
    reader.SetReadOnly(true);
    selectAll(reader);
  }
  EXPECT_EQ(ReadFileBytes(paths[0]), before1);
  EXPECT_EQ(ReadFileBytes(paths[1]), before2);
  {
    SmpsFile reader;
    // The counterpart without the flag: since these files do change, the unchanged bytes above are
    // owed to the flag and not to files that could not be written or needed no update.
    selectAll(reader);
  }
  EXPECT_NE(ReadFileBytes(paths[0]), before1);
  EXPECT_NE(ReadFileBytes(paths[1]), before2);
}

}  // namespace

namespace {

// The shipped examples store the delay times the reader recomputes, so
// converting them leaves them as they are.
TEST(SmpsExamples, OpenAndAreNotRewrittenBySelection) {
  // The test works on copies because selecting samples can write to the files. The copies keep
  // their names, since the files of a chain refer to one another by name.
  TempDir dir;
  std::vector<std::string> names{"scan_1.S80", "scan_2.S80", "scan_3.S80"};
  std::vector<std::string> bytes;
  for (const auto& name : names) {
    bytes.push_back(ReadFileBytes(std::string(TEST_SOURCE_DIR) + "/examples/" + name));
    // An empty example would make the comparison at the end meaningless, so the test stops here
    // instead.
    ASSERT_FALSE(bytes.back().empty()) << name;
    testsupport::WriteFileBytes(dir.File(name), bytes.back());
  }
  BoxRecorder boxes;
  SmpsFile reader;
  PresentProblemsOf(reader);
  std::string path = dir.File("scan_2.S80");
  // Opening the second of three files has to bring in the whole chain, which the total of six
  // samples confirms.
  ASSERT_TRUE(reader.OpenDataFile(path));
  ASSERT_EQ(reader.GetTotalRecordCount(), 6u);
  for (std::uint32_t n = 0; n < 6; ++n) {
    ASSERT_TRUE(reader.SelectRecord(n));
    EXPECT_EQ(reader.GetRawCounts().size(), 1350u);
  }
  EXPECT_TRUE(boxes.boxes().empty());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ReadFileBytes(dir.File(names[i])), bytes[i]);
}

}  // namespace
