// The ".N10" CSV: cell texts, status texts, and whole files byte for byte.

#include "mobiconv/dvm_export.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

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

std::string Cell(double v) {
  std::string s;
  mobiconv::AppendChannelCell(s, v);
  return s;
}

TEST(DvmExport, ChannelCellText) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {-3.0, "0.0000"},
      {-inf, "0.0000"},
      {0.0, "0.0000"},
      {0.000005, "0.0000"},
      {0.0000099999, "0.0000"},
      {0.00001, "0.0000"},  // not below 0.00001: fixed form, which rounds to zero
      {0.00005, "0.0001"},
      {12.5, "12.5000"},
      {153.42, "153.4200"},
      {9999.99994, "9999.9999"},
      {9999.99996, "10000.0000"},  // below 10000, so the fixed form even though it rounds up
      {10000.0, "1.0000e+4"},
      {23400.0, "2.3400e+4"},
      {123456.789, "1.2346e+5"},
      {99999.99, "1.0000e+5"},
      {1e10, "1.0000e+10"},
      {1e100, "1.0000e+100"},
      {1.7976931348623157e308, "1.7977e+308"},
      {inf, "inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cell(c.value), c.text) << c.value;
}

TEST(DvmExport, StatusText) {
  const struct {
    std::uint32_t word;
    const char* text;
  } cases[] = {
      {0, "No Errors"},
      {0x2000, "No errors"},
      {0xFFFFE000u, "No errors"},
      {0x1, "Temp out of range"},
      {0x3, "Temp out of range,Sheath flow error"},
      {0x1001, "Temp out of range,Tilt error"},
      {0x80002080u, "Concentration high"},
      {0x1FFF,
       "Temp out of range,Sheath flow error,Charger flow error,CPC flow error,Wick not detected,"
       "Laser out of range,Filling error,Concentration high,Low Pulse,Filling reservoir,Charger Error,"
       "Inlet flow error,Tilt error"},
  };
  for (const auto& c : cases) EXPECT_EQ(mobiconv::GetStatusText(c.word), c.text) << c.word;
}

// Opens `f` written as <dir>/name and exports it to <dir>/out(.tmp).
std::string Convert(const TempDir& dir, const N10File& f, std::size_t* problems = nullptr) {
  std::string path = dir.File("in.N10");
  datagen::WriteFile(path, datagen::BuildN10(f));
  DvmFile reader;
  PresentProblemsOf(reader);  // as Mobiconv shows them
  EXPECT_TRUE(reader.OpenDataFile(path));
  const datafile::ExportStatus status = mobiconv::ExportDvmCsv(&reader, dir.File("out"));
  EXPECT_TRUE(status.complete);
  if (problems) *problems = status.problems.size();
  return testsupport::ReadFileBytes(dir.File("out.tmp"));
}

TEST(DvmExport, TwoRecordFile) {
  TempDir dir;
  N10File f;
  f.records = {datagen::SampleN10Record(0), datagen::SampleN10Record(1)};
  std::size_t problems = 1;
  std::string csv = Convert(dir, f, &problems);
  EXPECT_EQ(problems, 0u);
  // Six header texts, the heading line, two data lines, one empty line.
  ASSERT_GE(csv.size(), 5u);
  EXPECT_EQ(csv.substr(csv.size() - 5), ",\r\n\r\n");
  EXPECT_NE(csv.find("\r\n1,1,"), std::string::npos);
  EXPECT_NE(csv.find("\r\n1,2,"), std::string::npos);
  EXPECT_EQ(csv.find("\n1,3,"), std::string::npos);
  std::size_t bareLf = 0;
  for (std::size_t i = 0; i < csv.size(); ++i) bareLf += csv[i] == '\n' && (i == 0 || csv[i - 1] != '\r');
  EXPECT_EQ(bareLf, 0u);
  testsupport::ExpectMatchesGolden(csv, "mobiconv/two_records.csv");
}

// Every cell and text rule in one file: the cell edges, the date words in
// their printed order, status texts with their commas turned into ";", texts
// from the file copied as they are, a record with a short array, an
// unreadable record, and values no number is left for.
TEST(DvmExport, CellsAndTextsOfEveryKind) {
  TempDir dir;
  N10File f;
  f.serial = "SN,7610 \"A\"";
  f.lastCalibrated = "";
  N10Record edges;
  edges.channels = {-3.0, 0.000005, 0.00001, 10000.0, 9999.99996, 1e10, 23400.0,
                    12.5, 153.42, 0.0, 9999.99994, 1e100, 0.5};
  edges.dateWord1 = 5;
  edges.dateWord2 = 3;
  edges.dateWord3 = 2012;
  edges.hour = 9;
  edges.minute = 7;
  edges.second = 5;
  edges.statusWord = 0x3;
  edges.density = 1.0;
  edges.firmware = "V1.0";

  N10Record texts = edges;
  texts.statusWord = 0x1001;
  texts.density = 1.23456;
  texts.firmware = "V,2";  // copied as it stands
  texts.dateWord1 = -1;
  texts.dateWord2 = 0;
  texts.dateWord3 = -32768;
  texts.hour = 23;
  texts.minute = -5;
  texts.second = 100;

  N10Record noErrorText = edges;
  noErrorText.statusWord = 0x2000;
  noErrorText.channels = {1, 2, 3, 4, 5};  // point count 13, only 5 values
  noErrorText.pointCount = 13;

  N10Record unreadable = edges;
  unreadable.pointCount = 12;

  N10Record notNumbers = edges;
  notNumbers.statusWord = 0;
  notNumbers.density = std::nan("");
  notNumbers.channels[0] = std::numeric_limits<double>::infinity();
  notNumbers.channels[1] = std::nan("");
  notNumbers.channels.resize(20, 77.0);  // more than 13: the rest is not printed

  f.records = {edges, texts, noErrorText, unreadable, notNumbers};
  BoxRecorder boxes;
  std::string csv = Convert(dir, f);
  EXPECT_EQ(boxes.Lines(), std::vector<std::string>{": " + std::string(DvmFile::kSampleDataError)});
  EXPECT_NE(csv.find("\r\n1,1,2012/5/3 09:07:05,0.0000,0.0000,0.0000,1.0000e+4,10000.0000,1.0000e+10,2.3400e+4,"
                     "12.5000,153.4200,0.0000,9999.9999,1.0000e+100,0.5000,N/A,N/A,N/A,N/A,N/A,N/A,1.0000,V1.0,"
                     "Temp out of range;Sheath flow error,\r\n"),
            std::string::npos);
  EXPECT_NE(csv.find("\r\n1,4,,,,,,,,,,,,,,,N/A,N/A,N/A,N/A,N/A,N/A,,,,\r\n"), std::string::npos);
  testsupport::ExpectMatchesGolden(csv, "mobiconv/cells_and_texts.csv");
}

// The record walk the CSV and the data frames share: every record once, in
// order, an unreadable one marked so, the date words as year, month and day.
TEST(DvmExport, RecordWalkHandsOverEveryRecordInOrder) {
  TempDir dir;
  N10File f;
  f.records = {datagen::SampleN10Record(0), datagen::SampleN10Record(1), datagen::SampleN10Record(2)};
  f.records[0].dateWord3 = 2012;  // year
  f.records[0].dateWord1 = 5;     // month
  f.records[0].dateWord2 = 3;     // day
  f.records[0].hour = 9;
  f.records[0].minute = 7;
  f.records[0].second = 5;
  f.records[1].pointCount = 12;  // cannot be read
  f.records[2].density = 1.5;
  std::string path = dir.File("in.N10");
  datagen::WriteFile(path, datagen::BuildN10(f));
  BoxRecorder boxes;
  DvmFile reader;
  ASSERT_TRUE(reader.OpenDataFile(path));
  std::vector<std::uint32_t> indices;
  std::vector<bool> readable;
  mobiconv::ReadN10Records(reader, [&](const mobiconv::N10Record& r) {
    indices.push_back(r.index);
    readable.push_back(r.readable);
    if (r.index == 0) {
      EXPECT_EQ(r.fields.year, 2012);
      EXPECT_EQ(r.fields.month, 5);
      EXPECT_EQ(r.fields.day, 3);
      EXPECT_EQ(r.fields.hour * 10000 + r.fields.minute * 100 + r.fields.second, 90705);
    }
    if (r.index == 2) {
      EXPECT_EQ(reader.GetDensity(), 1.5);
    }
  });
  EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(readable, (std::vector<bool>{true, false, true}));
}


// Each failure is one problem, of the kind the converter's result code is
// told by, naming the file it concerns.
void ExpectFailed(const datafile::ExportStatus& status, datafile::FileProblem::Kind kind, const std::string& path) {
  EXPECT_FALSE(status.complete);
  ASSERT_EQ(status.problems.size(), 1u);
  EXPECT_EQ(status.problems[0].kind, kind);
  EXPECT_EQ(status.problems[0].path, path);
}

TEST(DvmExport, NoReaderIsAProblemAndNoFile) {
  TempDir dir;
  ExpectFailed(mobiconv::ExportDvmCsv(nullptr, dir.File("out")), datafile::FileProblem::Kind::NoReader, "");
  EXPECT_FALSE(testsupport::FileExists(dir.File("out.tmp")));
}

TEST(DvmExport, OutputThatCannotBeCreatedOrFilledIsAProblem) {
  TempDir dir;
  N10File f;
  f.records = {datagen::SampleN10Record(0)};
  std::string path = dir.File("in.N10");
  datagen::WriteFile(path, datagen::BuildN10(f));
  DvmFile reader;
  ASSERT_TRUE(reader.OpenDataFile(path));

  ExpectFailed(mobiconv::ExportDvmCsv(&reader, dir.File("no/such/folder/out")),
               datafile::FileProblem::Kind::OutputFailed, dir.File("no/such/folder/out.tmp"));

  // A disk that takes no bytes: the file opens, the writes fail.
  if (testsupport::LinkToFullDevice(dir.File("full.tmp"))) {
    ExpectFailed(mobiconv::ExportDvmCsv(&reader, dir.File("full")), datafile::FileProblem::Kind::OutputFailed,
                 dir.File("full.tmp"));
  }
}

}  // namespace
