// The ".S82" reader: version 268 with its own fields and dead times, the
// older layouts converted with the values they lack, the version rule and its
// messages, version 267 without records, and damaged files.

#include <atomic>
#include <cstdlib>
#include <new>
#include <type_traits>

#include <gtest/gtest.h>

#include "datafile/smps2_file.h"
#include "datafile/smps_file.h"
#include "shell/problem_boxes.h"
#include "tests/smps_readers/smps_test_files.h"

namespace {

using datafile::Smps2File;
using datafile::SmpsFile;
using smpstest::DistinctFile;
using testsupport::BoxRecorder;
using testsupport::ReadFileBytes;
using testsupport::TempDir;

// The instant meant by the date fields of the generated records when they are read as UTC. It lies
// more than two years after the start time of record 1 (1300000200, in March 2011), so a sample
// time taken from the wrong source is plain to see.
constexpr std::int64_t kDateFieldsUtc = 1372928887;  // 2013-07-04 09:08:07 UTC

// Blocks of at least kLargeBlock bytes asked for while countLargeBlocks is
// set (operator new below).
constexpr std::size_t kLargeBlock = 1024;
// These two are atomic because operator new below can run on whichever thread allocates. Both are
// constant-initialized, so they are usable even by allocations made before the dynamic
// initialization of this file.
std::atomic<bool> countLargeBlocks{false};
std::atomic<int> largeBlocks{0};

// The accessors the SMPS export reads, with their result types.
template <class R>
constexpr bool kCommonAccessors =
    std::is_same_v<decltype(std::declval<const R&>().GetFileName()), const std::string&> &&
    std::is_same_v<decltype(std::declval<const R&>().GetFileSampleCount()), std::uint16_t> &&
    std::is_same_v<decltype(std::declval<const R&>().GetFormatVersion()), std::uint32_t> &&
    std::is_same_v<decltype(std::declval<const R&>().GetSampleTime()), platform::CalendarTime> &&
    std::is_same_v<decltype(std::declval<const R&>().GetDownScanFirst()), std::uint32_t> &&
    std::is_same_v<decltype(std::declval<const R&>().GetStatusFlag()), std::uint16_t> &&
    std::is_same_v<decltype(std::declval<const R&>().GetTitle()), std::string> &&
    std::is_same_v<decltype(std::declval<const R&>().GetRawCounts()), const std::vector<std::uint32_t>&>;
// is_same_v compares the declared result types exactly, so an accessor that began to return a copy
// instead of a const reference, or a wider integer, would stop the build here rather than change
// the behaviour of code that uses both readers alike.
static_assert(kCommonAccessors<SmpsFile> && kCommonAccessors<Smps2File>);
static_assert(std::is_base_of_v<datafile::DataFile, SmpsFile> && std::is_base_of_v<datafile::DataFile, Smps2File>);
static_assert(std::is_same_v<decltype(std::declval<const Smps2File&>().GetDeadTimes()),
                             const std::vector<std::uint32_t>&> &&
              std::is_same_v<decltype(std::declval<const Smps2File&>().GetNeutralizerModel()), std::int32_t> &&
              std::is_same_v<decltype(std::declval<const Smps2File&>().GetDataRate()), std::uint16_t>);

// SetUp runs before each test body, so a zone left behind by an earlier test does not carry over.
// A test that needs another zone calls UseTimeZone itself afterwards.
class Smps2FileTest : public ::testing::Test {
 protected:
  void SetUp() override { smpstest::UseTimeZone("UTC"); }
};

// Reads a two-sample file and compares member by member. Neighbouring fields mostly hold different
// values, so a field read at a wrong offset or swapped with the next one fails its own line.
TEST_F(Smps2FileTest, Version268FieldsLandInTheirMembers) {
  TempDir dir;
  std::string path = smpstest::Write(dir, "f.S82", DistinctFile(268, 2));
  BoxRecorder boxes;
  Smps2File reader;
  PresentProblemsOf(reader);
  ASSERT_TRUE(reader.OpenDataFile(path));
  EXPECT_TRUE(boxes.boxes().empty());
  ASSERT_EQ(reader.GetTotalRecordCount(), 2u);

  EXPECT_EQ(reader.GetFormatVersion(), 268u);
  EXPECT_EQ(reader.GetClassifierModel(), 9004u);
  EXPECT_EQ(reader.GetCpcModel(), 9006u);
  EXPECT_EQ(reader.GetDmaInnerRadius(), 0.0095);
  EXPECT_EQ(reader.GetRefMeanFreePath(), 6.6e-8);
  EXPECT_EQ(reader.GetHvPolarity(), 2u);
  EXPECT_EQ(reader.GetTubeLength(), 0.8);
  EXPECT_EQ(reader.GetDelayTimeAdjust(), 0.5);
  EXPECT_EQ(reader.GetNeutralizerModel(), 9007);
  EXPECT_EQ(reader.GetClassifierSerial(), "CLS-1");
  EXPECT_EQ(reader.GetDmaSerial(), "DMA-2");
  EXPECT_EQ(reader.GetDetectorSerial(), "CPC-3");
  EXPECT_EQ(reader.GetNeutralizerSerial(), "NEU-4");
  EXPECT_EQ(reader.GetSoftwareVersion(), "11.0.1");

  // Opening has already loaded record 0, so the sample checks use record 1: its title "Title 1"
  // shows that the selection really moved, as record 0 is "Title 0".
  ASSERT_TRUE(reader.SelectRecord(1));
  // This holds only under the UTC set by the fixture, because the date fields are local time. With
  // a zone nine hours east the same fields would give a value 32400 seconds smaller.
  EXPECT_EQ(reader.GetSampleTime(), kDateFieldsUtc);
  EXPECT_EQ(reader.GetScanUpTime(), 90u);
  EXPECT_EQ(reader.GetRetraceTime(), 12u);
  EXPECT_EQ(reader.GetDownScanFirst(), 3u);
  EXPECT_EQ(reader.GetScansPerSample(), 4u);
  EXPECT_EQ(reader.GetDataRate(), 20u);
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
  EXPECT_EQ(reader.Sample().shortText, "Short");
  EXPECT_EQ(reader.GetComment(), "A comment");
  EXPECT_EQ(reader.GetStatusFlag(), 0x1234u);
  EXPECT_EQ(reader.Sample().extraInletFlow, 2.5e-6);
  EXPECT_EQ(reader.GetSheathTemperature(), 24.75);
  EXPECT_EQ(reader.GetSheathPressure(), 99.5);
  EXPECT_EQ(reader.GetMeanFreePath(), 6.9e-8);
  EXPECT_EQ(reader.GetViscosity(), 1.85e-5);
  EXPECT_EQ(reader.GetRelativeHumidity(), 41.5);
  // Phase durations are in milliseconds while the scan times above are in seconds: 90 s up is
  // 90000 here and 12 s of retrace is 12000.
  EXPECT_EQ(reader.GetPhaseDuration1(), 90000u);
  EXPECT_EQ(reader.GetPhaseDuration2(), 12000u);
  EXPECT_EQ(reader.GetPhaseDuration3(), 3000u);
  EXPECT_EQ(reader.GetPhaseDuration4(), 1500u);
  EXPECT_EQ(reader.GetPurgeTime(), 17u);
  EXPECT_EQ(reader.GetRawCounts(), (std::vector<std::uint32_t>{5, 6, 7, 101}));
  EXPECT_EQ(reader.GetDeadTimes(), (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

// One row per older version, holding just the expectations that differ between versions. What the
// three layouts share is written out in the test body.
struct OlderCase {
  std::uint32_t version;
  const char* shortText;
  double extraInletFlow;
  double sheathTemperature;  // the ".S82" reader's value
  double s80SheathTemperature;
};

// The first base brings the UTC set-up and the second brings GetParam. WithParamInterface is not
// itself a test class, so the two can be combined without a second Test base.
class Smps2OlderLayouts : public Smps2FileTest, public ::testing::WithParamInterface<OlderCase> {};

TEST_P(Smps2OlderLayouts, TakeTheValuesTheyLack) {
  const OlderCase& c = GetParam();
  TempDir dir;
  std::string path = smpstest::Write(dir, "old.S82", DistinctFile(c.version, 2));
  // The zone changes after the file is written and before it is opened, so the reader has to
  // convert the start time into date fields nine hours ahead of UTC.
  smpstest::UseTimeZone("JST-9");
  Smps2File reader;
  ASSERT_TRUE(reader.OpenDataFile(path));
  ASSERT_TRUE(reader.SelectRecord(1));
  // The 632-byte header block leaves the instrument identification unset.
  EXPECT_EQ(reader.GetTubeLength(), -1.0);
  // A missing number is marked by -1, which no model number uses here, while a missing adjustment
  // is 0.0 and therefore has no effect when added.
  EXPECT_EQ(reader.GetNeutralizerModel(), -1);
  EXPECT_EQ(reader.GetDelayTimeAdjust(), 0.0);
  EXPECT_EQ(reader.GetClassifierSerial(), "");
  EXPECT_EQ(reader.GetDmaSerial(), "");
  EXPECT_EQ(reader.GetDetectorSerial(), "");
  EXPECT_EQ(reader.GetNeutralizerSerial(), "");
  EXPECT_EQ(reader.GetSoftwareVersion(), "");
  EXPECT_EQ(reader.GetClassifierModel(), 9004u);
  // Sample fields of version 268 only.
  EXPECT_EQ(reader.GetDataRate(), 10u);
  EXPECT_EQ(reader.GetPhaseDuration1(), 0u);
  EXPECT_EQ(reader.GetPhaseDuration4(), 0u);
  EXPECT_EQ(reader.GetPurgeTime(), 0u);
  EXPECT_EQ(reader.GetRelativeHumidity(), 0.0);
  EXPECT_EQ(reader.GetRawCounts(), (std::vector<std::uint32_t>{5, 6, 7, 101}));
  // The zeros are made to the length of the counts, four here, so that code walking both arrays
  // with one index stays inside them.
  EXPECT_EQ(reader.GetDeadTimes(), std::vector<std::uint32_t>(4, 0));
  // What the older layout carries, and what it lacks.
  EXPECT_EQ(reader.GetTitle(), "Title 1");
  EXPECT_EQ(reader.GetStatusFlag(), 0x1234u);
  EXPECT_EQ(reader.Sample().shortText, c.shortText);
  EXPECT_EQ(reader.Sample().extraInletFlow, c.extraInletFlow);
  EXPECT_EQ(reader.GetSheathTemperature(), c.sheathTemperature);
  // Absent values are not marked alike: a missing pressure, like a missing temperature, is -100,
  // but a missing mean free path or viscosity is 0.
  EXPECT_EQ(reader.GetSheathPressure(), c.version == 266 ? 99.5 : -100.0);
  EXPECT_EQ(reader.GetMeanFreePath(), c.version == 266 ? 6.9e-8 : 0.0);
  EXPECT_EQ(reader.GetViscosity(), c.version == 266 ? 1.85e-5 : 0.0);
  // The date fields are made from the start time, in local time, also for
  // version 266 (whose own date fields say 2013-07-04).
  EXPECT_EQ(reader.Sample().year, 2011);
  EXPECT_EQ(reader.Sample().month, 3);
  EXPECT_EQ(reader.Sample().day, 13);
  EXPECT_EQ(reader.Sample().hour, 16);  // 1300000200 is 2011-03-13 07:10:00 UTC
  // Going back through the same zone restores the start time: 16:10 local less nine hours is 07:10
  // UTC. For version 266 this differs from the ".S80" reader, which uses the date fields stored in
  // the file.
  EXPECT_EQ(reader.GetSampleTime(), 1300000200);

  // The ".S80" reader gives 0 where ".S82" gives -100.
  SmpsFile s80;
  std::string s80Path = smpstest::Write(dir, "old.S80", DistinctFile(c.version, 1));
  ASSERT_TRUE(s80.OpenDataFile(s80Path));
  EXPECT_EQ(s80.GetSheathTemperature(), c.s80SheathTemperature);
}

// The name generator turns the version into a test name such as V262. Test names may hold only
// letters, digits and underscores and must be unique within the suite, which one row per version
// ensures.
INSTANTIATE_TEST_SUITE_P(Versions, Smps2OlderLayouts,
                         ::testing::Values(OlderCase{262, "", 0.0, -100.0, 0.0},
                                           OlderCase{263, "Short", 2.5e-6, -100.0, 0.0},
                                           OlderCase{266, "Short", 2.5e-6, 24.75, 24.75}),
                         [](const auto& info) { return "V" + std::to_string(info.param.version); });

// Probes the versions just outside the accepted range, the two refused in its middle, and files
// cut at chosen points. The signature takes 62 bytes and the version follows it, so a cut at 64
// leaves two of the version's four bytes.
TEST_F(Smps2FileTest, VersionRuleAndUnreadableHeaders) {
  const std::string whole268 = datagen::BuildSmps(DistinctFile(268));
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> boxes;
  };
  // The recorder gives a box as its caption, a colon and its text, hence the prefix. A file cut
  // inside its signature expects no box: it is refused silently, though with the same last error
  // as the others.
  const std::string unreadable = std::string("File Error: ") + Smps2File::kHeaderUnreadableText;
  const Case cases[] = {
      {"261", datagen::BuildSmps(DistinctFile(261)), {std::string("File Error: ") + Smps2File::kNotSmpsText}},
      {"264", datagen::BuildSmps(DistinctFile(264)), {std::string("File Error: ") + Smps2File::kHeliotraxText}},
      {"265", datagen::BuildSmps(DistinctFile(265)), {std::string("File Error: ") + Smps2File::kHeliotraxText}},
      {"269", datagen::BuildSmps(DistinctFile(269)), {std::string("File Error: ") + Smps2File::kNotSmpsText}},
      {"ends after its signature", whole268.substr(0, 62), {unreadable}},
      {"ends inside the format version", whole268.substr(0, 64), {unreadable}},
      {"ends inside the 792-byte header block", whole268.substr(0, 62 + 700), {unreadable}},
      {"ends inside the 632-byte header block", datagen::BuildSmps(DistinctFile(266)).substr(0, 62 + 600),
       {unreadable}},
      {"ends inside its signature", whole268.substr(0, 40), {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File("v.S82");
    testsupport::WriteFileBytes(path, c.bytes);
    BoxRecorder boxes;
    Smps2File reader;
    PresentProblemsOf(reader);
    EXPECT_FALSE(reader.OpenDataFile(path));
    EXPECT_EQ(reader.GetLastError(), Smps2File::kNotValid);
    EXPECT_FALSE(reader.IsDataFileOpen());
    EXPECT_EQ(boxes.Lines(), c.boxes);
    for (const auto& box : boxes.boxes()) EXPECT_EQ(box.icon, platform::BoxIcon::Information);
  }
}

// The version-267 file stays a link of the chain although it adds nothing to the index, so the
// total is 2 + 0 + 1 = 3 samples.
TEST_F(Smps2FileTest, Version267FilesContributeNoSamples) {
  TempDir dir;
  auto paths = smpstest::WriteChain(dir, {"a.S82", "b.S82", "c.S82"},
                                    {DistinctFile(268, 2), DistinctFile(267, 3), DistinctFile(268, 1)});
  BoxRecorder boxes;
  Smps2File reader;
  PresentProblemsOf(reader);
  // OpenDataFile takes the path by reference and replaces it with the first file of the chain, so
  // a copy is passed to keep the list of paths intact for the comparisons.
  std::string path = paths[1];
  ASSERT_TRUE(reader.OpenDataFile(path));
  EXPECT_EQ(path, paths[0]);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].caption, "File Error");
  EXPECT_NE(boxes.boxes()[0].text.find(paths[1]), std::string::npos);
  EXPECT_NE(boxes.boxes()[0].text.find("267"), std::string::npos);
  ASSERT_EQ(reader.GetTotalRecordCount(), 3u);
  // File numbers count from 0 and include the file without samples, so the third sample belongs to
  // file 2, not 1.
  EXPECT_EQ(reader.GetRecordIndex()[2].fileNumber, 2u);
  ASSERT_TRUE(reader.SelectRecord(2));
  EXPECT_EQ(reader.GetFileName(), paths[2]);
  EXPECT_EQ(reader.GetTitle(), "Title 0");

  // A lone version-267 file opens with nothing to select.
  std::string lone = smpstest::Write(dir, "lone.S82", DistinctFile(267, 2));
  Smps2File loneReader;
  ASSERT_TRUE(loneReader.OpenDataFile(lone));
  // A successful open therefore does not promise a current sample; the total has to be looked at
  // before record 0 is used.
  EXPECT_EQ(loneReader.GetTotalRecordCount(), 0u);
  EXPECT_FALSE(loneReader.SelectRecord(0));
}

TEST_F(Smps2FileTest, ChainThroughItsMiddleFileNeverWritten) {
  TempDir dir;
  std::vector<datagen::SmpsFileContents> files{DistinctFile(266, 2), DistinctFile(268, 3), DistinctFile(268, 1)};
  // Only the middle file has this serial, so reading it back later shows that header values follow
  // the file of the selected sample.
  files[1].classifierSerial = "SECOND";
  int j = 0;
  for (auto& f : files) {
    f.classifierModel = 9001;
    f.cpcModel = 5230;  // a counter whose delay time the ".S80" reader would recompute
    for (auto& r : f.records) {
      // The start times run on across the files, 5000 to 5005, so sample n must have 5000 + n if
      // the index keeps the order of the chain.
      r.startTime = 5000 + j++;
      r.delayTimeFixed = 0;
      r.delayTime = 9.5;
    }
  }
  auto paths = smpstest::WriteChain(dir, {"a.S82", "b.S82", "c.S82"}, files);
  std::vector<std::string> before;
  for (auto& p : paths) before.push_back(ReadFileBytes(p));
  {
    Smps2File reader;
    std::string path = paths[1];
    ASSERT_TRUE(reader.OpenDataFile(path));
    EXPECT_EQ(path, paths[0]);
    EXPECT_EQ(reader.GetFileList(), paths);
    ASSERT_EQ(reader.GetTotalRecordCount(), 6u);
    EXPECT_EQ(reader.GetFileSampleCount(), 2u);
    const std::uint16_t fileCounts[] = {2, 2, 3, 3, 3, 1};
    for (std::uint32_t n = 0; n < 6; ++n) {
      SCOPED_TRACE(n);
      ASSERT_TRUE(reader.SelectRecord(n));
      EXPECT_EQ(reader.Sample().startTime, 5000 + static_cast<std::int64_t>(n));
      EXPECT_EQ(reader.GetFileSampleCount(), fileCounts[n]);
      EXPECT_EQ(reader.GetDelayTime(), 9.5);
    }
    // The last sample selected was number 5, in the third file, which has the usual serial. Sample
    // 2 is the first one of the middle file and brings in its header.
    EXPECT_EQ(reader.GetClassifierSerial(), "CLS-1");
    ASSERT_TRUE(reader.SelectRecord(2));
    EXPECT_EQ(reader.GetClassifierSerial(), "SECOND");
  }
  // The comparison waits until the reader is destroyed, so that a write held back until its file
  // is closed would be seen as well.
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(ReadFileBytes(paths[i]), before[i]);
}

TEST_F(Smps2FileTest, DamagedRecordsAndFullTextFields) {
  TempDir dir;
  auto f = DistinctFile(268, 3);
  // Each text fills its field to the last byte and leaves no room for a terminating NUL, so the
  // reader has to stop at the width of the field. The DMA serial checked below would show an
  // overrun of the classifier serial.
  f.records[0].title = std::string(80, 'T');
  f.records[0].shortText = std::string(120, 'S');
  f.records[0].comment = std::string(256, 'C');
  f.classifierSerial = std::string(20, 'N');
  f.softwareVersion = std::string(20, 'V');
  const std::string whole = datagen::BuildSmps(f);
  const std::size_t record = (whole.size() - 62 - 792) / 3;
  datagen::ByteBuilder b;
  b.Raw(whole);
  // Sample 1's dead times claim more values than its record holds; the
  // file ends inside sample 2's dead times.
  b.Patch<std::uint16_t>(62 + 792 + record + 1200 + 2 + 4 * 4, 30);
  std::string path = dir.File("d.S82");
  datagen::WriteFile(path, b.str().substr(0, whole.size() - 2));

  Smps2File reader;
  ASSERT_TRUE(reader.OpenDataFile(path));
  EXPECT_EQ(reader.GetTitle(), std::string(80, 'T'));
  EXPECT_EQ(reader.Sample().shortText, std::string(120, 'S'));
  EXPECT_EQ(reader.GetComment(), std::string(256, 'C'));
  EXPECT_EQ(reader.GetClassifierSerial(), std::string(20, 'N'));
  EXPECT_EQ(reader.GetDmaSerial(), "DMA-2");
  EXPECT_EQ(reader.GetSoftwareVersion(), std::string(20, 'V'));
  ASSERT_EQ(reader.GetTotalRecordCount(), 3u);
  // Taken as a copy on purpose. GetRawCounts returns a reference to the reader's own array, and a
  // reference kept here would later be compared with itself.
  const std::vector<std::uint32_t> counts = reader.GetRawCounts();
  EXPECT_FALSE(reader.SelectRecord(1));
  EXPECT_FALSE(reader.SelectRecord(2));
  EXPECT_EQ(reader.GetCurrentRecord(), 0u);
  // Sample 1's counts were read before its dead times failed: neither array
  // of sample 0 changes.
  EXPECT_EQ(reader.GetRawCounts(), counts);
  EXPECT_EQ(reader.GetDeadTimes(), (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

// Selecting one record after another reads into arrays the reader keeps: a
// heap that serves many blocks of one large size slowly (some do) is asked
// for none per record. `version` chooses the layout.
template <class Reader>
int LargeBlocksWhileSelecting(std::uint32_t version) {
  TempDir dir;
  auto f = DistinctFile(version, 4);
  for (std::size_t j = 0; j < f.records.size(); ++j) {
    // 1350 values of 4 bytes are 5400 bytes, well over kLargeBlock, so a fresh array for either
    // kind of value would be counted. The last value, j + 1, also tells which record was read.
    f.records[j].counts.assign(1350, static_cast<std::uint32_t>(j + 1));
    if (version >= 268) f.records[j].deadTimes.assign(1350, static_cast<std::uint32_t>(j + 2));
  }
  std::string path = dir.File(std::is_same_v<Reader, Smps2File> ? "a.S82" : "a.S80");
  datagen::WriteFile(path, datagen::BuildSmps(f));
  Reader reader;
  EXPECT_TRUE(reader.OpenDataFile(path));
  EXPECT_TRUE(reader.SelectRecord(1));  // the reader's arrays have their size now
  countLargeBlocks = true;
  // The order 2, 3, 0, 1 makes each step a real change of record, including a jump backwards,
  // since record 1 is the current one at the start.
  for (std::uint32_t n : {2u, 3u, 0u, 1u}) {
    EXPECT_TRUE(reader.SelectRecord(n));
    // Size and last value are checked in place. Building an expected vector of 1350 values here
    // would itself be counted as a large block.
    EXPECT_TRUE(reader.GetRawCounts().size() == 1350 && reader.GetRawCounts().back() == n + 1) << n;
  }
  countLargeBlocks = false;
  // exchange returns the count and sets it back to 0, so the next call of this template starts
  // afresh.
  return largeBlocks.exchange(0);
}

TEST(SmpsReaderArrays, SelectingRecordsAllocatesNoArrays) {
  EXPECT_EQ(LargeBlocksWhileSelecting<Smps2File>(268), 0);
  EXPECT_EQ(LargeBlocksWhileSelecting<Smps2File>(263), 0);  // dead times made as zeros
  EXPECT_EQ(LargeBlocksWhileSelecting<SmpsFile>(266), 0);
}

}  // namespace

namespace {

TEST(SmpsExamples, S82ExampleOpens) {
  Smps2File reader;
  std::string path = std::string(TEST_SOURCE_DIR) + "/examples/scan.S82";
  ASSERT_TRUE(reader.OpenDataFile(path));
  ASSERT_EQ(reader.GetTotalRecordCount(), 3u);
  for (std::uint32_t n = 0; n < 3; ++n) {
    ASSERT_TRUE(reader.SelectRecord(n));
    EXPECT_EQ(reader.GetRawCounts().size(), 1350u);
    EXPECT_EQ(reader.GetDeadTimes().size(), 1350u);
    // Ties the number of counts to the phases: at 10 counts a second, for example, up and retrace
    // phases of 135 s together give 1350. The division comes first, so a part of a second in
    // either phase is dropped.
    EXPECT_EQ(reader.GetPhaseDuration1() / 1000 * reader.GetDataRate() +
                  reader.GetPhaseDuration2() / 1000 * reader.GetDataRate(),
              1350u);
  }
}

}  // namespace

// Counts the large blocks (see kLargeBlock); every other form of new and
// delete leads here or to the standard forms. The blocks come from malloc
// and go back with free, a pairing the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // Relaxed order is enough because the counter guards no other data; the test sets the flag,
  // selects and reads the total on one thread.
  if (size >= kLargeBlock && countLargeBlocks.load(std::memory_order_relaxed)) {
    largeBlocks.fetch_add(1, std::memory_order_relaxed);
  }
  // malloc may return null for a size of 0, which would look like a lack of memory, while operator
  // new has to return a real pointer for it. Hence the request for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// Compilers may call this sized form directly, so it is replaced along with the plain one to keep
// the pairing with malloc; free does not need the size.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
