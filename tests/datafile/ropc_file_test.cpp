/*
 * Checks what the optical sizer reader takes out of a single file and how it treats values outside
 * their range. Each test fills an O30File, has it written to a temporary folder and opens it,
 * which also loads record 0, so the getters can be read without a selection. Bad values end in
 * three ways: the open is refused, the record loads without the affected array, or the record
 * cannot be selected and the earlier one stays loaded.
 */
#include "datafile/ropc_file.h"

#include <gtest/gtest.h>

#include "shell/problem_boxes.h"
#include "tests/support/test_support.h"
#include "tools/datagen/byte_builder.h"
#include "tools/datagen/o30_writer.h"

namespace {

using datagen::O30File;
using testsupport::BoxRecorder;
using testsupport::TempDir;

std::string Write(const TempDir& dir, const O30File& f) {
  datagen::WriteFile(dir.File("r.O30"), datagen::BuildO30(f));
  return dir.File("r.O30");
}

TEST(RopcFile, HeaderAndRecordFieldsLandInTheirMembers) {
  TempDir dir;
  O30File f;
  f.serial = std::string(60, 'S');  // fills its field: no NUL byte
  // The largest 16-bit value must come back as 65535, not as a negative number.
  f.sampleInterval = 65535;
  // 0x10008 & 0xFFFF = 8, the value expected below.
  f.channelsEnabled = 0x10008;      // only the low 16 bits count
  f.deadTimeCorrection = 1.75;
  f.alarmLevel = 12.5;
  f.concentrationUnits = 0;
  f.cutPoints[16] = 42.0;
  datagen::O30Record r = datagen::SampleO30Record(0, 8);
  r.month = 12; r.day = 31; r.year = 2011; r.hour = 23; r.minute = 59; r.second = 58;
  r.density = 1.65; r.temperature = -5.5; r.pressure = 99.1; r.humidity = 12.0; r.deadTime = 0.25;
  r.errorFlags = 0x140; r.alarmState = 1;
  r.secondCount = 3;
  r.secondValues = {1, 2, 3};
  f.records.push_back(r);
  std::string path = Write(dir, f);

  datafile::RopcFile reader;
  ASSERT_TRUE(reader.OpenDataFile(path));
  EXPECT_EQ(reader.GetSerialNumber(), std::string(60, 'S'));
  EXPECT_EQ(reader.GetSampleInterval(), 65535);
  EXPECT_EQ(reader.GetChannelsEnabled(), 8);
  EXPECT_EQ(reader.GetDeadTimeCorrection(), 1.75);
  EXPECT_EQ(reader.GetAlarmLevel(), 12.5);
  EXPECT_EQ(reader.GetConcentrationUnits(), 0);
  EXPECT_EQ(reader.GetCutPoint(16), 42.0);
  // The test sets only cut point 16, so 0.3 is what O30File holds by default. Indexes 17 and -1
  // lie just outside the table and give 0.0 instead of reading past it.
  EXPECT_EQ(reader.GetCutPoint(0), 0.3);
  EXPECT_EQ(reader.GetCutPoint(17), 0.0);
  EXPECT_EQ(reader.GetCutPoint(-1), 0.0);
  const auto& rec = reader.Record();
  EXPECT_EQ(rec.month, 12);
  EXPECT_EQ(rec.day, 31);
  EXPECT_EQ(rec.year, 2011);
  EXPECT_EQ(rec.hour, 23);
  EXPECT_EQ(rec.minute, 59);
  EXPECT_EQ(rec.second, 58);
  EXPECT_EQ(rec.density, 1.65);
  EXPECT_EQ(rec.temperature, -5.5);
  EXPECT_EQ(rec.pressure, 99.1);
  EXPECT_EQ(rec.humidity, 12.0);
  EXPECT_EQ(rec.deadTime, 0.25);
  EXPECT_EQ(rec.errorFlags, 0x140);
  EXPECT_EQ(rec.alarmState, 1);
  EXPECT_EQ(reader.GetChannelValues(), r.channels);
  EXPECT_EQ(reader.GetSecondArray(), (std::vector<double>{1, 2, 3}));
}

TEST(RopcFile, PairedTableLengths) {
  TempDir dir;
  struct Case {
    std::int32_t length;
    // The length in the file is signed and is clamped to 0 through 500: -3 gives an empty table
    // and 600 gives 500 rows.
    std::size_t expected;
  } cases[] = {{0, 0}, {-3, 0}, {3, 3}, {500, 500}, {600, 500}};
  for (const auto& c : cases) {
    O30File f;
    f.records.push_back(datagen::SampleO30Record(0, 16));
    f.tableLength = c.length;
    for (int i = 0; i < 500; ++i) {
      f.tableColumn1.push_back(i);
      f.tableColumn2.push_back(-i);
    }
    std::string path = Write(dir, f);
    datafile::RopcFile reader;
    ASSERT_TRUE(reader.OpenDataFile(path));
    // The vectors start with a stray 99 to show that GetPairedTable replaces their content, also
    // when the table is empty.
    std::vector<double> a{99}, b{99};
    reader.GetPairedTable(a, b);
    ASSERT_EQ(a.size(), c.expected) << c.length;
    ASSERT_EQ(b.size(), c.expected) << c.length;
    // back() must not be called on an empty vector. For length 3 the second column is 0, -1, -2,
    // so its last value is -(3 - 1) = -2.
    if (c.expected) {
      EXPECT_EQ(b.back(), -static_cast<double>(c.expected - 1));
    }
  }
}

TEST(RopcFile, OldFormatVersionIsRefusedWithItsMessage) {
  TempDir dir;
  O30File f;
  // Only the version differs from a file that opens. Unlike a wrong signature, which sets the same
  // last error silently, this also shows a box.
  f.version = 255;
  f.records.push_back(datagen::SampleO30Record(0, 16));
  std::string path = Write(dir, f);
  BoxRecorder boxes;
  datafile::RopcFile reader;
  PresentProblemsOf(reader);
  EXPECT_FALSE(reader.OpenDataFile(path));
  EXPECT_EQ(reader.GetLastError(), datafile::DataFile::kNotValid);
  EXPECT_EQ(boxes.Lines(), std::vector<std::string>{"File Error: Cannot open the file because it is an old format."});
}

TEST(RopcFile, InvalidChannelCountLeavesTheRecordWithoutChannelValues) {
  TempDir dir;
  O30File f;
  for (int j = 0; j < 3; ++j) f.records.push_back(datagen::SampleO30Record(j, 16));
  // 17 is one above the 16 channels a record can have, and 0 is one below the smallest valid
  // count.
  f.records[1].channelCount = 17;
  f.records[2].channelCount = 0;
  f.records[1].temperature = 5.0;
  std::string path = Write(dir, f);
  BoxRecorder boxes;
  datafile::RopcFile reader;
  PresentProblemsOf(reader);
  ASSERT_TRUE(reader.OpenDataFile(path));
  ASSERT_EQ(reader.GetChannelValues().size(), 16u);
  ASSERT_TRUE(reader.SelectRecord(1));
  EXPECT_TRUE(reader.GetChannelValues().empty());  // never record 0's values
  EXPECT_EQ(reader.Record().temperature, 5.0);  // the fixed part is this record's
  ASSERT_TRUE(reader.SelectRecord(2));
  EXPECT_TRUE(reader.GetChannelValues().empty());
  // One box for each of records 1 and 2, shown when the record is selected. The selection still
  // succeeds.
  EXPECT_EQ(boxes.boxes().size(), 2u);
  EXPECT_EQ(boxes.boxes()[0].text, "Error: read invalid number of channels. File might be corrupt.");
}

TEST(RopcFile, SecondArrayIsReadOnlyForCountsFromOneTo2048) {
  TempDir dir;
  O30File f;
  // The valid count comes last, so records 0 and 1 are the rejected ones.
  for (std::int32_t count : {0, 5000, 2048}) {
    auto r = datagen::SampleO30Record(0, 16);
    r.secondCount = count;
    // All three records carry 2048 stored values, so an empty result comes from the count and not
    // from a lack of data.
    r.secondValues.assign(2048, 1.0);
    f.records.push_back(r);
  }
  std::string path = Write(dir, f);
  datafile::RopcFile reader;
  ASSERT_TRUE(reader.OpenDataFile(path));
  EXPECT_TRUE(reader.GetSecondArray().empty());
  ASSERT_TRUE(reader.SelectRecord(1));
  EXPECT_TRUE(reader.GetSecondArray().empty());
  ASSERT_TRUE(reader.SelectRecord(2));
  EXPECT_EQ(reader.GetSecondArray().size(), 2048u);
}

TEST(RopcFile, DamagedVariablePartMakesTheRecordUnselectable) {
  TempDir dir;
  O30File f;
  for (int j = 0; j < 2; ++j) f.records.push_back(datagen::SampleO30Record(j, 16));
  // 60 + 9112 bytes come before the first record, and the two records are equally long. Half of
  // what remains, counted back from the end, is therefore where record 1 starts.
  std::string bytes = datagen::BuildO30(f);
  // Record 1's channel array claims 60000 values; the file ends soon after.
  std::size_t rec1 = bytes.size() - (bytes.size() - 60 - 9112) / 2;
  datagen::ByteBuilder patched;
  patched.Raw(bytes);
  patched.Patch<std::uint16_t>(rec1 + 520 + 4, 60000);
  datagen::WriteFile(dir.File("d.O30"), patched.str());
  std::string path = dir.File("d.O30");
  datafile::RopcFile reader;
  ASSERT_TRUE(reader.OpenDataFile(path));
  // Indexing does not look into the channel array, so both records are counted. The damage shows
  // only when record 1 is selected, and record 0 then stays loaded with its 16 channels.
  EXPECT_EQ(reader.GetTotalRecordCount(), 2u);
  EXPECT_FALSE(reader.SelectRecord(1));
  EXPECT_EQ(reader.GetCurrentRecord(), 0u);
  EXPECT_EQ(reader.GetChannelValues().size(), 16u);
}

}  // namespace
