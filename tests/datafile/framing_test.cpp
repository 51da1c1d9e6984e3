// The framing shared by every reader, exercised through the optical sizer
// reader: opening, chain walks, indexing and selection.

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

#include "datafile/ropc_file.h"
#include "shell/problem_boxes.h"
#include "tests/support/test_support.h"
#include "tools/datagen/byte_builder.h"
#include "tools/datagen/o30_writer.h"

namespace {

using datagen::O30File;
using datagen::SampleO30Record;
using testsupport::BoxRecorder;
using testsupport::TempDir;

// Writes a linked chain; record j of the chain has record time j.
std::vector<std::string> WriteChain(const TempDir& dir, const std::vector<int>& counts,
                                    const std::vector<std::string>& names) {
  // The counter j runs on across the files instead of restarting, so recordTime equals a record's
  // index in the whole chain. With counts {2, 3, 4} the files hold times 0-1, 2-4 and 5-8, and a
  // test can tell from recordTime alone which record was loaded.
  int j = 0;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    O30File f;
    // The first file gets no previous link and the last no next link. names must have an entry for
    // each entry of counts, since it is indexed in step with it.
    if (i > 0) f.previousFile = names[i - 1];
    if (i + 1 < counts.size()) f.nextFile = names[i + 1];
    for (int k = 0; k < counts[i]; ++k) {
      auto r = SampleO30Record(j, 16);
      r.recordTime = j++;
      f.records.push_back(r);
    }
    paths.push_back(dir.File(names[i]));
    datagen::WriteFile(paths.back(), datagen::BuildO30(f));
  }
  return paths;
}

// Callers keep the returned path in a named string, because OpenDataFile takes a path it can
// rewrite.
std::string OneFile(const TempDir& dir, const O30File& f, const std::string& name = "one.O30") {
  datagen::WriteFile(dir.File(name), datagen::BuildO30(f));
  return dir.File(name);
}

// Records(0) is useful too: it gives a file with a header and nothing after it.
O30File Records(int n) {
  O30File f;
  for (int j = 0; j < n; ++j) {
    f.records.push_back(SampleO30Record(j, 16));
    f.records.back().recordTime = j;
  }
  return f;
}

TEST(Framing, ChainOpenedThroughItsMiddleFile) {
  TempDir dir;
  auto paths = WriteChain(dir, {2, 3, 4}, {"a.O30", "b.O30", "c.O30"});
  BoxRecorder boxes;
  datafile::RopcFile reader;
  // The reader is tied to the boxes before the open, since missing links and refusals are already
  // reported while OpenDataFile runs.
  PresentProblemsOf(reader);
  std::string path = paths[1];
  ASSERT_TRUE(reader.OpenDataFile(path));
  // OpenDataFile was given b.O30 and changed the caller's string to the first file of the chain,
  // which it reached by following previousFile.
  EXPECT_EQ(path, paths[0]);
  EXPECT_EQ(reader.GetFileName(), paths[0]);
  EXPECT_EQ(reader.GetFileList(), paths);
  EXPECT_EQ(reader.GetTotalRecordCount(), 9u);
  EXPECT_EQ(reader.GetCurrentRecord(), 0u);
  EXPECT_EQ(reader.Record().recordTime, 0);
  for (std::uint32_t n = 0; n < 9; ++n) {
    ASSERT_TRUE(reader.SelectRecord(n));
    EXPECT_EQ(reader.Record().recordTime, static_cast<std::int32_t>(n));
  }
  // fileNumber is the zero-based position in GetFileList. a.O30 holds records 0 and 1, so record 2
  // is the first of b.O30, and record 5 (2 + 3) is the first of c.O30.
  EXPECT_EQ(reader.GetRecordIndex()[2].fileNumber, 1u);
  EXPECT_EQ(reader.GetRecordIndex()[5].fileNumber, 2u);
  EXPECT_TRUE(boxes.boxes().empty());
  // Selecting the record count fails and leaves the loaded record alone.
  EXPECT_FALSE(reader.SelectRecord(9));
  // Record 8 is the last one the loop above selected.
  EXPECT_EQ(reader.GetCurrentRecord(), 8u);
  EXPECT_EQ(reader.Record().recordTime, 8);
  // A second open of an open reader fails with no other effect.
  std::string again = paths[0];
  EXPECT_FALSE(reader.OpenDataFile(again));
  EXPECT_TRUE(reader.CloseDataFile());
  EXPECT_FALSE(reader.CloseDataFile());
}

TEST(Framing, MovingWithinAFileKeepsItOpenAndCrossingReopens) {
  TempDir dir;
  auto paths = WriteChain(dir, {3, 2}, {"a.O30", "b.O30"});
  datafile::RopcFile reader;
  std::string path = paths[0];
  ASSERT_TRUE(reader.OpenDataFile(path));
  // With the first file gone from its folder, records of the open file still
  // load, which shows it was not reopened; the second file opens as needed.
  ASSERT_EQ(std::remove(paths[0].c_str()), 0);
  // Opening loaded record 0 from a.O30. Records 1 and 2 lie in the same file, and record 3 is the
  // first of b.O30, so that selection is the one that switches files. On POSIX an unlinked file
  // stays readable through a handle that is already open.
  EXPECT_TRUE(reader.SelectRecord(1));
  EXPECT_TRUE(reader.SelectRecord(2));
  EXPECT_TRUE(reader.SelectRecord(3));
  EXPECT_EQ(reader.GetFileName(), paths[1]);
  EXPECT_FALSE(reader.SelectRecord(0));  // the first file must be reopened now
  // The failed switch back to the first file leaves record 3 as the current one.
  EXPECT_EQ(reader.GetCurrentRecord(), 3u);
}

TEST(Framing, MissingNeighboursAreReportedAndTheRestConverts) {
  TempDir dir;
  auto paths = WriteChain(dir, {2, 3, 4}, {"a.O30", "b.O30", "c.O30"});
  ASSERT_EQ(std::remove(paths[0].c_str()), 0);
  ASSERT_EQ(std::remove(paths[2].c_str()), 0);
  BoxRecorder boxes;
  datafile::RopcFile reader;
  PresentProblemsOf(reader);
  std::string path = paths[1];
  ASSERT_TRUE(reader.OpenDataFile(path));
  EXPECT_EQ(path, paths[1]);
  // Only the 3 records of b.O30 are numbered, starting from 0, so record 2 is the last one that
  // can be selected.
  EXPECT_EQ(reader.GetTotalRecordCount(), 3u);
  ASSERT_EQ(boxes.boxes().size(), 2u);
  EXPECT_EQ(boxes.boxes()[0].caption, "File Missing");
  // The boxes come in the order of the walk: the previous file is reported first, then the next
  // one.
  EXPECT_NE(boxes.boxes()[0].text.find(paths[0]), std::string::npos);
  EXPECT_NE(boxes.boxes()[1].text.find(paths[2]), std::string::npos);
  // A missing neighbour is shown in a box but does not set the last error, because the open itself
  // succeeded.
  EXPECT_EQ(reader.GetLastError(), "No Error");
  EXPECT_TRUE(reader.SelectRecord(2));
}

TEST(Framing, ChainLinksThatLeaveTheFolderCountAsMissing) {
  TempDir dir, other;
  // A file outside the folder that a hostile link names.
  WriteChain(other, {5}, {"outside.O30"});
  O30File f = Records(2);
  // Joins ".." with the last folder name of the other directory, so the link climbs out of this
  // folder and names a file by a relative path. The previous link below covers the absolute form.
  f.nextFile = "../" + other.path().substr(other.path().rfind('/') + 1) + "/outside.O30";
  f.previousFile = other.File("outside.O30");  // an absolute path
  std::string path = OneFile(dir, f);
  BoxRecorder boxes;
  datafile::RopcFile reader;
  PresentProblemsOf(reader);
  ASSERT_TRUE(reader.OpenDataFile(path));
  // The outside file holds 5 records, so a total of 2 shows that neither link was followed.
  EXPECT_EQ(reader.GetTotalRecordCount(), 2u);
  EXPECT_EQ(reader.GetFileList().size(), 1u);
  ASSERT_EQ(boxes.boxes().size(), 2u);
  EXPECT_EQ(boxes.boxes()[0].caption, "File Missing");
  EXPECT_EQ(boxes.boxes()[1].caption, "File Missing");
}

TEST(Framing, LinksThatLoopEndTheWalk) {
  TempDir dir;
  // The counts differ so that the total tells which files were taken: 2 + 3 = 5 means each was
  // indexed once, while a repeated file would give a larger sum.
  O30File a = Records(2), b = Records(3);
  a.previousFile = "b.O30";
  a.nextFile = "b.O30";
  b.previousFile = "a.O30";
  b.nextFile = "a.O30";
  OneFile(dir, a, "a.O30");
  OneFile(dir, b, "b.O30");
  BoxRecorder boxes;
  datafile::RopcFile reader;
  PresentProblemsOf(reader);
  std::string path = dir.File("a.O30");
  ASSERT_TRUE(reader.OpenDataFile(path));
  EXPECT_EQ(reader.GetFileList().size(), 2u);
  EXPECT_EQ(reader.GetTotalRecordCount(), 5u);
}

TEST(Framing, RecordIndexStopsAtTheFirstIncompleteFixedPart) {
  TempDir dir;
  O30File f = Records(3);
  f.recordCount = 10;  // claims more records than it holds
  std::string bytes = datagen::BuildO30(f);
  // The 100 zero bytes are too few for the fixed part of a fourth record, so indexing ends at 3
  // although the header claims 10.
  datagen::WriteFile(dir.File("x.O30"), bytes + std::string(100, '\0'));
  datafile::RopcFile reader;
  std::string path = dir.File("x.O30");
  ASSERT_TRUE(reader.OpenDataFile(path));
  EXPECT_EQ(reader.GetTotalRecordCount(), 3u);
}

TEST(Framing, RecordLengthBelowTheFixedPartEndsTheFile) {
  TempDir dir;
  O30File f = Records(4);
  f.records[1].recordLength = 100;
  std::string path = OneFile(dir, f);
  datafile::RopcFile reader;
  ASSERT_TRUE(reader.OpenDataFile(path));
  // Record 1 is indexed; the skip from it goes far past the end.
  EXPECT_EQ(reader.GetTotalRecordCount(), 2u);
}

TEST(Framing, OpenFailuresAndTheirTexts) {
  TempDir dir;
  const std::string valid = datagen::BuildO30(Records(2));
  std::string wrongCase = valid;
  // Changes only the case of one signature letter, to show that the comparison is exact. The next
  // variant alters a later character of the same signature.
  wrongCase[1] = 'o';
  std::string oneChar = valid;
  oneChar[10] = 'X';
  O30File none = Records(0);
  using Kind = datafile::FileProblem::Kind;
  // lastError and boxes are separate channels. Five of the cases set the last error and show no
  // box; the empty file shows a box and leaves the last error at "No Error".
  struct Case {
    const char* name;
    std::string bytes;
    const char* lastError;
    std::size_t boxes;
    Kind kind;  // of the one problem reported
  } cases[] = {
      {"letter case", wrongCase, datafile::DataFile::kNotValid, 0, Kind::NotValid},
      {"one character", oneChar, datafile::DataFile::kNotValid, 0, Kind::NotValid},
      {"cut inside the signature", valid.substr(0, 30), datafile::DataFile::kNotValid, 0, Kind::NotValid},
      {"cut inside the header", valid.substr(0, 5000), datafile::DataFile::kNotValid, 0, Kind::NotValid},
      {"no records", datagen::BuildO30(none), datafile::DataFile::kNoRecords, 0, Kind::NoRecords},
      {"empty", "", "No Error", 1, Kind::EmptyFile},
  };
  // Each case overwrites bad.O30 and gets its own recorder and reader, so counts start from zero.
  // The empty file must stay the last case, because the code after the loop opens bad.O30 again
  // and expects it to be empty.
  for (const auto& c : cases) {
    datagen::WriteFile(dir.File("bad.O30"), c.bytes);
    BoxRecorder boxes;
    datafile::RopcFile reader;
    PresentProblemsOf(reader);
    std::string path = dir.File("bad.O30");
    EXPECT_FALSE(reader.OpenDataFile(path)) << c.name;
    EXPECT_EQ(reader.GetLastError(), c.lastError) << c.name;
    EXPECT_EQ(boxes.boxes().size(), c.boxes) << c.name;
    ASSERT_EQ(reader.GetProblems().size(), 1u) << c.name;
    EXPECT_EQ(reader.GetProblems()[0].kind, c.kind) << c.name;
    // A refusal is the reader's reason; the empty file's box is no reason.
    EXPECT_EQ(reader.GetRefusal() != nullptr, c.boxes == 0) << c.name;
    // These files can be opened and are turned down for their content, so there is no system error
    // number. The missing file further down does carry one.
    EXPECT_EQ(reader.GetProblems()[0].errorNumber, 0) << c.name;
    EXPECT_FALSE(reader.IsDataFileOpen()) << c.name;
  }
  BoxRecorder boxes;
  datafile::RopcFile reader;
  PresentProblemsOf(reader);
  std::string path = dir.File("bad.O30");
  reader.OpenDataFile(path);
  // Lines() puts the caption before the colon. This box has an empty caption, hence the leading ":
  // ".
  ASSERT_EQ(boxes.Lines(), std::vector<std::string>{": File " + path + " is empty."});

  datafile::RopcFile missing;
  std::string nowhere = dir.File("nowhere.O30");
  EXPECT_FALSE(missing.OpenDataFile(nowhere));
  EXPECT_EQ(missing.GetLastError(), testsupport::MissingFileText());
  ASSERT_NE(missing.GetRefusal(), nullptr);
  EXPECT_EQ(missing.GetRefusal()->kind, Kind::OpenFailed);
  EXPECT_EQ(missing.GetRefusal()->errorNumber, ENOENT);
}

TEST(Framing, ANextFileWithoutRecordsDoesNotHideRecordZero) {
  // The walk ends in a file whose records cannot be read; record 0 still
  // comes from the first file, not from the file left open.
  TempDir dir;
  O30File a = Records(2), b = Records(0);
  // The header claims 5 records while the file holds none, which sets it apart from the "no
  // records" case above.
  b.recordCount = 5;
  a.nextFile = "b.O30";
  b.previousFile = "a.O30";
  // Marks record 0 of the first file with a known temperature, so the last check can tell that the
  // loaded values came from there.
  a.records[0].temperature = 11.0;
  OneFile(dir, a, "a.O30");
  OneFile(dir, b, "b.O30");
  datafile::RopcFile reader;
  std::string path = dir.File("a.O30");
  ASSERT_TRUE(reader.OpenDataFile(path));
  EXPECT_EQ(reader.GetTotalRecordCount(), 2u);
  EXPECT_EQ(reader.GetCurrentRecord(), 0u);
  EXPECT_EQ(reader.Record().temperature, 11.0);
}

TEST(Framing, ChainsOnReadOnlyStorageStillConvert) {
  TempDir dir;
  auto paths = WriteChain(dir, {2, 2}, {"a.O30", "b.O30"});
  testsupport::ReadOnlyView view(dir.path());
  // Mounting needs rights that a test run may not have, so the test is skipped there rather than
  // failed.
  if (!view.ok()) GTEST_SKIP() << "no right to mount a read-only view here";
  datafile::RopcFile reader;
  std::string path = view.File("a.O30");
  ASSERT_TRUE(reader.OpenDataFile(path));
  // Records 0 and 1 come from a.O30 and 2 and 3 from b.O30, so the loop crosses into the second
  // file and the selection after it has to reopen the first.
  for (std::uint32_t n = 0; n < 4; ++n) {
    ASSERT_TRUE(reader.SelectRecord(n));
    EXPECT_EQ(reader.Record().recordTime, static_cast<std::int32_t>(n));
  }
  ASSERT_TRUE(reader.SelectRecord(0));  // back into the first file
  EXPECT_EQ(reader.Record().recordTime, 0);
}

TEST(Framing, MoreRecordsThanTheIndexCanNumberAreCutWithAMessage) {
  TempDir dir;
  // 65535 + 5 small records over two files.
  O30File a, b;
  // One channel per record keeps files with tens of thousands of records small.
  auto tiny = [](int j) {
    datagen::O30Record r;
    r.recordTime = j;
    r.channelCount = 1;
    r.channels = {1.0};
    return r;
  };
  for (int j = 0; j < 40000; ++j) a.records.push_back(tiny(j));
  // The second file gets 65540 - 40000 = 25540 records. The index has room for 65535 - 40000 =
  // 25535 of them, so the cut falls inside this file and drops its last 5.
  for (int j = 40000; j < 65540; ++j) b.records.push_back(tiny(j));
  a.nextFile = "b.O30";
  b.previousFile = "a.O30";
  OneFile(dir, a, "a.O30");
  OneFile(dir, b, "b.O30");
  BoxRecorder boxes;
  datafile::RopcFile reader;
  PresentProblemsOf(reader);
  std::string path = dir.File("a.O30");
  ASSERT_TRUE(reader.OpenDataFile(path));
  EXPECT_EQ(reader.GetTotalRecordCount(), 65535u);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_NE(boxes.boxes()[0].text.find("65535"), std::string::npos);
  // Indexes start at 0, so 65534 is the last one. Its equal recordTime shows that the records kept
  // are the first 65535, in order.
  ASSERT_TRUE(reader.SelectRecord(65534));
  EXPECT_EQ(reader.Record().recordTime, 65534);
}

}  // namespace
