// The ".N10" reader: header and record layouts, version rule, chains, record
// lengths, point counts, second arrays and the boxes of a failed selection.

#include "datafile/dvm_file.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "shell/problem_boxes.h"
#include "tests/support/test_support.h"
#include "tools/datagen/byte_builder.h"
#include "tools/datagen/n10_writer.h"

namespace {

using datafile::DvmFile;
using datagen::N10File;
using datagen::N10Record;
using testsupport::BoxRecorder;
using testsupport::TempDir;

// 70 bytes of signature and 704 of header block put the first record at offset 774 of each file.
constexpr std::uint32_t kFirstRecordOffset = 70 + 704;

// Thirteen channels running from first to first + 12, the smallest point count a record may have
// and still be selected. With the default, channel 12 holds 13.0.
N10Record Record(std::int32_t stamp, double first = 1.0) {
  N10Record r;
  r.recordStamp = stamp;
  for (int k = 0; k < 13; ++k) r.channels.push_back(first + k);
  return r;
}

// The first channel is ten times the stamp, so one value tells which record was read: record 1 of
// a default file gives 10 * 101 = 1010, and record 3 of a file starting at 200 gives 2030.
N10File FileOf(int records, std::int32_t firstStamp = 100) {
  N10File f;
  for (int i = 0; i < records; ++i) f.records.push_back(Record(firstStamp + i, 10.0 * (firstStamp + i)));
  return f;
}

std::string Write(const TempDir& dir, const std::string& name, const N10File& f) {
  std::string path = dir.File(name);
  datagen::WriteFile(path, datagen::BuildN10(f));
  return path;
}

TEST(DvmFile, ReadsTheHeaderAndEveryFieldOfTheSelectedRecord) {
  TempDir dir;
  N10File f;
  f.serial = "7610999";
  f.lastCalibrated = "2011/11/28";
  N10Record a = Record(7);
  a.firmware = "V1.2";
  a.dateWord1 = 5;
  a.dateWord2 = 3;
  a.dateWord3 = 2012;
  a.hour = 9;
  a.minute = 7;
  a.second = 5;
  a.statusWord = 0x1001;
  a.density = 1.25;
  N10Record b = Record(-8, 500.0);
  b.firmware = std::string(60, 'F');  // fills its field: no NUL
  b.dateWord1 = -1;
  f.records = {a, b};
  std::string path = Write(dir, "one.N10", f);

  BoxRecorder boxes;
  DvmFile reader;
  PresentProblemsOf(reader);
  EXPECT_EQ(reader.GetLastError(), "No Error");
  // OpenDataFile may overwrite its argument with the path of the chain's first file. This file has
  // no links, so the path must come back unchanged.
  std::string given = path;
  ASSERT_TRUE(reader.OpenDataFile(given));
  EXPECT_EQ(given, path);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(reader.GetTotalRecordCount(), 2u);
  // Opening already selects record 0, so the getters below work without a call to SelectRecord.
  EXPECT_EQ(reader.GetCurrentRecord(), 0u);
  EXPECT_FALSE(reader.HasSecondArray());
  EXPECT_EQ(reader.GetSerialNumber(), "7610999");
  EXPECT_EQ(reader.GetLastCalibrated(), "2011/11/28");
  EXPECT_EQ(reader.GetFirmwareVersion(), "V1.2");
  EXPECT_EQ(reader.GetDateWord1(), 5);
  EXPECT_EQ(reader.GetDateWord2(), 3);
  EXPECT_EQ(reader.GetDateWord3(), 2012);
  EXPECT_EQ(reader.GetHour(), 9);
  EXPECT_EQ(reader.GetMinute(), 7);
  EXPECT_EQ(reader.GetSecond(), 5);
  EXPECT_EQ(reader.GetStatusWord(), 0x1001u);
  EXPECT_DOUBLE_EQ(reader.GetDensity(), 1.25);
  ASSERT_EQ(reader.GetChannelValues().size(), 13u);
  EXPECT_DOUBLE_EQ(reader.GetChannelValues()[12], 13.0);

  ASSERT_TRUE(reader.SelectRecord(1));
  EXPECT_EQ(reader.GetFirmwareVersion(), std::string(60, 'F'));
  EXPECT_EQ(reader.GetDateWord1(), -1);
  EXPECT_DOUBLE_EQ(reader.GetChannelValues()[0], 500.0);
  // Two records make 1 the last valid number. A number out of range fails and leaves the selection
  // where it was.
  EXPECT_FALSE(reader.SelectRecord(2));
  EXPECT_EQ(reader.GetCurrentRecord(), 1u);

  // The index holds the records' offsets.
  const auto& index = reader.GetRecordIndex();
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0].recordOffset, kFirstRecordOffset);
  EXPECT_EQ(index[1].recordOffset, kFirstRecordOffset + datagen::BuildN10Record(a).size());
}

TEST(DvmFile, RefusesFilesThatAreNotReadableN10Files) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> boxes;  // "{path}" stands for the file's path
    const char* lastError;
  };
  N10File good = FileOf(1);
  std::string valid = datagen::BuildN10(good);
  N10File v257 = good, v259 = good, none = good;
  v257.version = 257;
  // Versions on both sides of the accepted one are refused, and the higher one gets the same "old
  // format" text.
  v259.version = 259;
  none.records.clear();
  std::string lowerCase = valid;
  lowerCase[1] = 'd';  // "drevalle"
  const std::string old = "File Error: Cannot open the file because it is an old format.";
  // Only the empty file and the wrong versions raise a box; the other refusals are told through
  // GetLastError alone. The empty file is the reverse: it has a box, but the last error stays "No
  // Error". The truncated header keeps 770 of its 774 bytes.
  const Case cases[] = {
      {"empty file", "", {": File {path} is empty."}, "No Error"},
      {"signature in other letter case", lowerCase, {}, DvmFile::kNotValid},
      {"signature of another format", "\x03" "OPS" + valid.substr(70), {}, DvmFile::kNotValid},
      {"version 257", datagen::BuildN10(v257), {old}, DvmFile::kNotValid},
      {"version 259", datagen::BuildN10(v259), {old}, DvmFile::kNotValid},
      {"ends inside the header block", valid.substr(0, 70 + 700), {}, DvmFile::kNotValid},
      {"no records", datagen::BuildN10(none), {}, DvmFile::kNoRecords},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.File("bad.N10");
    testsupport::WriteFileBytes(path, c.bytes);
    BoxRecorder boxes;
    DvmFile reader;
    PresentProblemsOf(reader);
    std::string given = path;
    EXPECT_FALSE(reader.OpenDataFile(given));
    EXPECT_EQ(reader.GetLastError(), c.lastError);
    std::vector<std::string> expected;
    // The copy is needed because the placeholder, six characters long, is replaced by a path that
    // differs for each temporary folder.
    for (std::string b : c.boxes) {
      auto p = b.find("{path}");
      if (p != std::string::npos) b.replace(p, 6, path);
      expected.push_back(b);
    }
    EXPECT_EQ(boxes.Lines(), expected);
    EXPECT_FALSE(reader.IsDataFileOpen());
  }
}

TEST(DvmFile, MissingInputReportsThePlatformText) {
  TempDir dir;
  DvmFile reader;
  std::string path = dir.File("absent.N10");
  EXPECT_FALSE(reader.OpenDataFile(path));
  EXPECT_EQ(reader.GetLastError(), testsupport::MissingFileText());
}

TEST(DvmFile, ReadOnlyArchiveIsReadAndLeftAsItWas) {
  TempDir dir;
  Write(dir, "ro.N10", FileOf(2));
  const auto before = testsupport::ReadFileBytes(dir.File("ro.N10"));
  // Read-only storage: file permissions do not bind the superuser.
  testsupport::ReadOnlyView view(dir.path());
  if (!view.ok()) GTEST_SKIP() << "no right to mount a read-only view here";
  // The path goes through the read-only view, while the bytes are compared through the original
  // folder.
  std::string path = view.File("ro.N10");
  DvmFile reader;
  ASSERT_TRUE(reader.OpenDataFile(path)) << reader.GetLastError();
  EXPECT_FALSE(reader.GetFile().CanWrite());
  EXPECT_EQ(reader.GetTotalRecordCount(), 2u);
  ASSERT_TRUE(reader.SelectRecord(1));
  EXPECT_DOUBLE_EQ(reader.GetChannelValues()[0], 1010.0);
  // Closing comes before the comparison, so that anything written on closing would show up too.
  reader.CloseDataFile();
  EXPECT_EQ(testsupport::ReadFileBytes(dir.File("ro.N10")), before);
}

// Chain of two files with 3 and 4 records, as <dir>/c_1.N10 and c_2.N10.
std::vector<std::string> WriteChain(const TempDir& dir) {
  // The stamps 100 to 102 and 200 to 203 keep the two files apart. The links are bare names,
  // looked up in the folder of the file that holds them, and each file points to the other so that
  // the chain can be walked from either end.
  N10File first = FileOf(3, 100), second = FileOf(4, 200);
  first.nextFile = "c_2.N10";
  second.previousFile = "c_1.N10";
  return {Write(dir, "c_1.N10", first), Write(dir, "c_2.N10", second)};
}

TEST(DvmFile, OpensAChainThroughItsSecondFileAfterAskingOnce) {
  TempDir dir;
  auto paths = WriteChain(dir);
  BoxRecorder boxes(platform::BoxAnswer::Yes);
  DvmFile reader;
  PresentProblemsOf(reader);
  std::string given = paths[1];
  ASSERT_TRUE(reader.OpenDataFile(given));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].caption, "File Question?");
  EXPECT_EQ(boxes.boxes()[0].buttons, platform::BoxButtons::YesNo);
  // The caller's path now names the start of the chain, not the file it asked for.
  EXPECT_EQ(given, paths[0]);
  EXPECT_EQ(reader.GetFileList(), paths);
  EXPECT_EQ(reader.GetTotalRecordCount(), 7u);
  // Record 3 is the first record of the second file.
  ASSERT_TRUE(reader.SelectRecord(3));
  // File numbers count from 0, and offsets are relative to the record's own file, so this one
  // equals the offset of record 0.
  EXPECT_EQ(reader.GetRecordIndex()[3].fileNumber, 1u);
  EXPECT_EQ(reader.GetRecordIndex()[3].recordOffset, kFirstRecordOffset);
  EXPECT_DOUBLE_EQ(reader.GetChannelValues()[0], 2000.0);
  // Record 6 is record 6 - 3 = 3 of the second file, with stamp 203 and first channel 2030.
  // GetFileName follows the file of the selected record.
  ASSERT_TRUE(reader.SelectRecord(6));
  EXPECT_DOUBLE_EQ(reader.GetChannelValues()[0], 2030.0);
  EXPECT_EQ(reader.GetFileName(), paths[1]);
}

TEST(DvmFile, AnsweringNoReadsTheGivenFileAlone) {
  TempDir dir;
  auto paths = WriteChain(dir);
  DvmFile reader;
  int asked = 0;
  // The callback takes the place of the message box. It holds a reference to the counter, which
  // must therefore outlive the reader's use of it.
  reader.SetChainQuestion([&asked] {
    ++asked;
    return false;
  });
  std::string given = paths[1];
  ASSERT_TRUE(reader.OpenDataFile(given));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(given, paths[1]);
  EXPECT_EQ(reader.GetTotalRecordCount(), 4u);
  // Without the chain, record 0 is the first record of the second file, stamp 200.
  EXPECT_DOUBLE_EQ(reader.GetChannelValues()[0], 2000.0);
}

TEST(DvmFile, MissingNextFileEndsTheChainWithABox) {
  TempDir dir;
  N10File f = FileOf(2);
  f.nextFile = "gone.N10";
  std::string path = Write(dir, "a.N10", f);
  BoxRecorder boxes;
  DvmFile reader;
  PresentProblemsOf(reader);
  // A broken link does not fail the opening: the records found so far stay usable.
  ASSERT_TRUE(reader.OpenDataFile(path));
  EXPECT_EQ(reader.GetTotalRecordCount(), 2u);
  ASSERT_EQ(boxes.boxes().size(), 2u);  // the chain question, then the missing file
  EXPECT_EQ(boxes.boxes()[1].caption, "File Missing");
  EXPECT_NE(boxes.boxes()[1].text.find(dir.File("gone.N10")), std::string::npos);
  EXPECT_TRUE(reader.SelectRecord(1));
}

TEST(DvmFile, RecordLengthInTheSecondFieldPlacesTheNextRecord) {
  TempDir dir;
  N10File f = FileOf(3);
  // Record 0 claims 1000 bytes and is followed by filler up to them.
  std::size_t natural = datagen::BuildN10Record(f.records[0]).size();
  // The filler makes the claimed length true, which puts record 1 at 774 + 1000 = 1774. The
  // natural size must not exceed 1000, or the unsigned subtraction wraps around.
  f.records[0].padding = 1000 - natural;
  f.records[0].recordLength = 1000;
  std::string path = Write(dir, "len.N10", f);
  DvmFile reader;
  ASSERT_TRUE(reader.OpenDataFile(path));
  ASSERT_EQ(reader.GetTotalRecordCount(), 3u);
  EXPECT_EQ(reader.GetRecordIndex()[1].recordOffset, kFirstRecordOffset + 1000);
  ASSERT_TRUE(reader.SelectRecord(1));
  EXPECT_DOUBLE_EQ(reader.GetChannelValues()[0], 1010.0);

}

TEST(DvmFile, IndexGrowsOnlyWithRecordsThatAreThere) {
  struct Case {
    const char* name;
    std::optional<std::int32_t> firstLength;
    std::uint32_t claimed;
    std::size_t cut;  // bytes removed from the end
    std::uint32_t indexed;
  };
  // A record's length serves to place the one after it, so a bad length in record 0 still leaves
  // record 0 in the index but ends the walk there: 1 record. The header's count is only an upper
  // limit, as the file ends after 3. Cutting 350 bytes takes away part of the last record's
  // 408-byte fixed part, which leaves 2.
  const Case cases[] = {
      {"record length below the fixed part", 100, 3, 0, 1},
      {"record length 0", 0, 3, 0, 1},
      {"negative record length", -1, 3, 0, 1},
      {"header claims 2^32-1 records", std::nullopt, 0xFFFFFFFFu, 0, 3},
      {"last fixed part cut short", std::nullopt, 3, 150 + 200, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    N10File f = FileOf(3);
    // An empty optional leaves the choice of length to the writer; a value, even 0 or -1, is
    // written as it is.
    f.records[0].recordLength = c.firstLength;
    f.recordCount = c.claimed;
    std::string bytes = datagen::BuildN10(f);
    bytes.resize(bytes.size() - c.cut);
    std::string path = dir.File("x.N10");
    testsupport::WriteFileBytes(path, bytes);
    DvmFile reader;
    ASSERT_TRUE(reader.OpenDataFile(path));
    EXPECT_EQ(reader.GetTotalRecordCount(), c.indexed);
  }
}

TEST(DvmFile, PointCountMustLieBetween13And43200) {
  struct Case {
    std::uint16_t pointCount;
    bool selectable;
  };
  const Case cases[] = {{0, false}, {12, false}, {13, true}, {43200, true}, {43201, false}, {0xFFFF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointCount);
    TempDir dir;
    N10File f = FileOf(2);
    // The count is changed in record 1 because opening selects record 0, which has to stay
    // readable.
    f.records[1].pointCount = c.pointCount;
    std::string path = Write(dir, "p.N10", f);
    BoxRecorder boxes;
    DvmFile reader;
    PresentProblemsOf(reader);
    ASSERT_TRUE(reader.OpenDataFile(path));
    EXPECT_EQ(reader.SelectRecord(1), c.selectable);
    if (c.selectable) {
      EXPECT_TRUE(boxes.boxes().empty());
      EXPECT_EQ(reader.GetCurrentRecord(), 1u);
      // A point count of 43200 is accepted although the array holds 13 values: the array's size
      // comes from its own count.
      EXPECT_EQ(reader.GetChannelValues().size(), 13u);
    } else {
      // The box has an empty caption, so its line begins with the separator.
      EXPECT_EQ(boxes.Lines(), std::vector<std::string>{": " + std::string(DvmFile::kSampleDataError)});
      EXPECT_EQ(boxes.boxes()[0].icon, platform::BoxIcon::Warning);
      // After a failed selection the record number still names the old record while its values are
      // gone. Callers must look at the result of SelectRecord before they use the channels.
      EXPECT_EQ(reader.GetCurrentRecord(), 0u);
      // Nothing of the record read before is left to pass for this one.
      EXPECT_TRUE(reader.GetChannelValues().empty());
    }
  }
}

TEST(DvmFile, ChannelArrayTakesItsLengthFromItsOwnCount) {
  TempDir dir;
  N10File f = FileOf(3);
  f.records[0].channels.resize(5);  // point count 13, array of 5
  f.records[0].pointCount = 13;
  f.records[1].channels.resize(40, 7.0);
  f.records[1].pointCount = 13;
  // Record 2's array claims more values than the file holds.
  std::string bytes = datagen::BuildN10(f);
  // Record 2 is the last one, so its start is the file size less its own size. The array count
  // lies two bytes after the 408-byte fixed part.
  std::size_t lastRecord = bytes.size() - datagen::BuildN10Record(f.records[2]).size();
  std::size_t countAt = lastRecord + 408 + 2;
  // Low byte first, this makes 0xFFFE = 65534, the largest count that fits the two-byte form,
  // since 0xFFFF announces a longer one. That many doubles need 524272 bytes.
  bytes[countAt] = static_cast<char>(0xFE);
  bytes[countAt + 1] = static_cast<char>(0xFF);
  std::string path = dir.File("arr.N10");
  testsupport::WriteFileBytes(path, bytes);

  BoxRecorder boxes;
  DvmFile reader;
  PresentProblemsOf(reader);
  ASSERT_TRUE(reader.OpenDataFile(path));
  // Opening selected record 0: five values, not the thirteen of its point count.
  EXPECT_EQ(reader.GetChannelValues().size(), 5u);
  ASSERT_TRUE(reader.SelectRecord(1));
  EXPECT_EQ(reader.GetChannelValues().size(), 40u);
  EXPECT_FALSE(reader.SelectRecord(2));
  EXPECT_EQ(boxes.Lines(), std::vector<std::string>{": " + std::string(DvmFile::kSampleDataError)});
}

TEST(DvmFile, SecondArrayIsReadOnlyWhenTheFlagIsExactlyOne) {
  for (std::uint8_t flag : {0, 1, 2}) {
    // The cast makes the trace print a number; a std::uint8_t would print as a character.
    SCOPED_TRACE(static_cast<int>(flag));
    TempDir dir;
    N10File f = FileOf(2);
    f.secondArrayFlag = flag;
    for (auto& r : f.records) {
      r.secondValues = {1, 2, 3, 0xFFFFFFFFu};
      r.writeSecond = flag != 0;  // the flag-2 file carries an array nobody reads
    }
    std::string path = Write(dir, "s.N10", f);
    DvmFile reader;
    ASSERT_TRUE(reader.OpenDataFile(path));
    // Two rules apply to the flag: any value other than 0 counts as having a second array, but
    // only 1 makes the reader load it. With flag 2 the reader says yes and returns no values.
    EXPECT_EQ(reader.HasSecondArray(), flag != 0);
    ASSERT_TRUE(reader.SelectRecord(1));
    EXPECT_EQ(reader.GetSecondValues().size(), flag == 1 ? 4u : 0u);
    // Record 1 is still found behind record 0's second array when that array is not read.
    EXPECT_DOUBLE_EQ(reader.GetChannelValues()[0], 1010.0);
  }
}

TEST(DvmFile, SecondArrayFlagIsTakenFromTheChainsFirstFile) {
  TempDir dir;
  N10File first = FileOf(1, 100), second = FileOf(1, 200);
  first.nextFile = "b.N10";
  second.previousFile = "a.N10";
  second.secondArrayFlag = 1;
  second.records[0].secondValues = {9};
  Write(dir, "a.N10", first);
  std::string path = Write(dir, "b.N10", second);
  BoxRecorder boxes;
  DvmFile reader;
  PresentProblemsOf(reader);
  ASSERT_TRUE(reader.OpenDataFile(path));
  // HasSecondArray answers for the chain's first file, whose flag is not set. Loading goes by the
  // flag of the file that holds the record, so record 1, from the second file, still yields its 9.
  // An empty answer from a chain therefore does not mean that no record has second values.
  EXPECT_FALSE(reader.HasSecondArray());
  ASSERT_TRUE(reader.SelectRecord(1));
  EXPECT_EQ(reader.GetSecondValues(), std::vector<std::uint32_t>{9});
}

TEST(DvmFile, UnreadableFixedPartOfASelectedRecordShowsItsBox) {
  TempDir dir;
  auto paths = WriteChain(dir);
  BoxRecorder boxes;
  DvmFile reader;
  PresentProblemsOf(reader);
  std::string given = paths[0];
  ASSERT_TRUE(reader.OpenDataFile(given));
  // The second file loses its records after it was indexed.
  std::filesystem::resize_file(paths[1], 70 + 704 + 100);
  // Drops the boxes shown while opening, such as the chain question, so that only those of the
  // selection are compared.
  boxes.clear();
  // Record 3 is the first of the second file, which now ends 100 bytes into that record's 408-byte
  // fixed part. The index still lists it, so the fault appears only on reading.
  EXPECT_FALSE(reader.SelectRecord(3));
  EXPECT_EQ(boxes.Lines(), std::vector<std::string>{": " + std::string(DvmFile::kRecordHeaderError)});
  EXPECT_EQ(reader.GetCurrentRecord(), 0u);
  // A file of the chain that is gone fails the selection without a box.
  std::filesystem::remove(paths[0]);
  boxes.clear();
  // Record 1 lies in the first file, which the reader has to open again after turning to the
  // second for record 3.
  EXPECT_FALSE(reader.SelectRecord(1));
  EXPECT_TRUE(boxes.boxes().empty());
}

}  // namespace
