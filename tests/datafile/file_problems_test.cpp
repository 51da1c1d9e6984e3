// What every reader tells of a file that ends early: a file cut inside a
// record (its fixed or its variable part) and a file that holds fewer records
// than its header counts, each once per file; and chain files found under
// names in another letter case.

#include <cstdio>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "datafile/dvm_file.h"
#include "datafile/ropc_file.h"
#include "datafile/smps2_file.h"
#include "datafile/smps_file.h"
#include "datafile/dvm_file.h"
#include "shell/problem_boxes.h"
#include "tests/support/test_support.h"
#include "tools/datagen/byte_builder.h"
#include "tools/datagen/n10_writer.h"
#include "tools/datagen/o30_writer.h"
#include "tools/datagen/smps_writer.h"

namespace {

using datafile::FileProblem;
using testsupport::BoxRecorder;
using testsupport::TempDir;

// A reader and a writer of one format: `build(records, counted)` gives the
// bytes of a file of `records` records whose header counts `counted`.
struct Format {
  const char* name;
  const char* extension;
  std::uint32_t fixedPart;
  std::function<std::unique_ptr<datafile::DataFile>()> reader;
  std::function<std::string(int records, int counted, const std::string& previous, const std::string& next)> build;
};

const Format kFormats[] = {
    {"O30", ".O30", 520, [] { return std::make_unique<datafile::RopcFile>(); },
     [](int n, int counted, const std::string& previous, const std::string& next) {
       datagen::O30File f;
       for (int j = 0; j < n; ++j) f.records.push_back(datagen::SampleO30Record(j, 16));
       f.recordCount = static_cast<std::uint16_t>(counted);
       f.previousFile = previous;
       f.nextFile = next;
       return datagen::BuildO30(f);
     }},
    {"S80", ".S80", 504, [] { return std::make_unique<datafile::SmpsFile>(); },
     [](int n, int counted, const std::string& previous, const std::string& next) {
       datagen::SmpsFileContents f;
       for (int j = 0; j < n; ++j) f.records.push_back(datagen::SampleSmpsRecord(j));
       f.sampleCount = static_cast<std::uint16_t>(counted);
       f.previousFile = previous;
       f.nextFile = next;
       return datagen::BuildSmps(f);
     }},
    {"S82", ".S82", 1200, [] { return std::make_unique<datafile::Smps2File>(); },
     [](int n, int counted, const std::string& previous, const std::string& next) {
       datagen::SmpsFileContents f;
       f.version = 268;
       for (int j = 0; j < n; ++j) f.records.push_back(datagen::SampleSmpsRecord(j));
       f.sampleCount = static_cast<std::uint16_t>(counted);
       f.previousFile = previous;
       f.nextFile = next;
       return datagen::BuildSmps(f);
     }},
    {"N10", ".N10", 408, [] { return std::make_unique<datafile::DvmFile>(); },
     [](int n, int counted, const std::string& previous, const std::string& next) {
       datagen::N10File f;
       for (int j = 0; j < n; ++j) f.records.push_back(datagen::SampleN10Record(j));
       f.recordCount = static_cast<std::uint32_t>(counted);
       f.previousFile = previous;
       f.nextFile = next;
       return datagen::BuildN10(f);
     }},
};

// Where the records of a sound file of three records begin.
std::vector<std::uint32_t> RecordStarts(const Format& format, const TempDir& dir) {
  const std::string path = dir.File(std::string("sound") + format.extension);
  datagen::WriteFile(path, format.build(3, 3, "", ""));
  auto reader = format.reader();
  std::string opened = path;
  EXPECT_TRUE(reader->OpenDataFile(opened));
  std::vector<std::uint32_t> starts;
  for (const auto& entry : reader->GetRecordIndex()) starts.push_back(entry.recordOffset);
  return starts;
}

enum class Shape { CutInFixedPart, CutInVariablePart, CountsMore, Sound };

struct ShapeCase {
  const char* name;
  Shape shape;
  std::uint32_t indexed;        // records in the index
  std::uint32_t selectable;     // of which the first ones can be selected
  std::size_t boxes;            // reports
  FileProblem::Kind kind;
  std::uint32_t record;         // the record the file ends inside (0: none)
  std::uint32_t held, counted;
};

// The faults of the chain's files among the problems of `reader` (a record
// that cannot be selected is a problem of its own for some formats).
std::vector<FileProblem> FileFaults(const datafile::DataFile& reader) {
  std::vector<FileProblem> faults;
  for (const FileProblem& p : reader.GetProblems()) {
    if (p.IsChainFileFault()) faults.push_back(p);
  }
  return faults;
}

const ShapeCase kShapes[] = {
    // The file ends 10 bytes into the fixed part of record 2: record 1 is all
    // that is left.
    {"cut in the fixed part", Shape::CutInFixedPart, 1, 1, 1, FileProblem::Kind::EndsInsideRecord, 2, 1, 3},
    // The file ends 10 bytes into the variable part of record 2: record 2
    // keeps its place, but cannot be selected.
    {"cut in the variable part", Shape::CutInVariablePart, 2, 1, 1, FileProblem::Kind::EndsInsideRecord, 2, 1, 3},
    // Three whole records; the header counts five.
    {"header counts more", Shape::CountsMore, 3, 3, 1, FileProblem::Kind::FewerRecords, 0, 3, 5},
    {"sound", Shape::Sound, 3, 3, 0, FileProblem::Kind::FewerRecords, 0, 0, 0},
};

TEST(FileProblems, EveryReaderReportsAFileThatEndsEarlyOnce) {
  for (const Format& format : kFormats) {
    TempDir dir;
    const auto starts = RecordStarts(format, dir);
    ASSERT_EQ(starts.size(), 3u) << format.name;
    for (const ShapeCase& c : kShapes) {
      SCOPED_TRACE(std::string(format.name) + ": " + c.name);
      std::string bytes = format.build(3, c.shape == Shape::CountsMore ? 5 : 3, "", "");
      std::uint64_t end = bytes.size();
      if (c.shape == Shape::CutInFixedPart) end = starts[1] + 10;
      if (c.shape == Shape::CutInVariablePart) end = starts[1] + format.fixedPart + 10;
      const std::string path = dir.File(std::string("x") + format.extension);
      datagen::WriteFile(path, bytes.substr(0, end));

      BoxRecorder boxes;
      auto reader = format.reader();
      PresentProblemsOf(*reader);
      std::string opened = path;
      ASSERT_TRUE(reader->OpenDataFile(opened));
      EXPECT_EQ(reader->GetTotalRecordCount(), c.indexed);
      for (std::uint32_t n = 0; n < c.indexed; ++n) EXPECT_EQ(reader->SelectRecord(n), n < c.selectable) << n;
      // Told once, however often its records are selected.
      for (std::uint32_t n = 0; n < c.indexed; ++n) reader->SelectRecord(n);
      EXPECT_EQ(reader->GetUnreadableRecordCount(), c.indexed - c.selectable);

      const auto problems = FileFaults(*reader);
      ASSERT_EQ(problems.size(), c.boxes);
      std::size_t reports = 0;
      for (const auto& box : boxes.boxes()) reports += box.caption == "File Error" && box.text.find(path) != std::string::npos;
      EXPECT_EQ(reports, c.boxes);
      if (c.boxes == 0) continue;
      const FileProblem& p = problems[0];
      EXPECT_EQ(p.kind, c.kind);
      EXPECT_EQ(p.path, path);
      EXPECT_EQ(p.fileEnd, end);
      EXPECT_EQ(p.record, c.record);
      EXPECT_EQ(p.held, c.held);
      EXPECT_EQ(p.counted, c.counted);
      EXPECT_EQ(p.recordStart, c.record == 0 ? 0u : starts[c.record - 1]);
      // The line says where, and what is left.
      for (const std::string& fact : {std::to_string(end), std::to_string(c.held), std::to_string(c.counted)}) {
        EXPECT_NE(p.text.find(fact), std::string::npos) << p.text;
      }
      if (c.record != 0) {
        EXPECT_NE(p.text.find("inside its record " + std::to_string(c.record)), std::string::npos);
      }
    }
  }
}

TEST(FileProblems, AChainWhoseMiddleFileIsCutIsReportedAndConvertsOn) {
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    TempDir dir;
    const auto starts = RecordStarts(format, dir);
    const std::string ext = format.extension;
    const std::string a = "run_1" + ext, b = "run_2" + ext, c = "run_3" + ext;
    datagen::WriteFile(dir.File(a), format.build(2, 2, "", b));
    datagen::WriteFile(dir.File(b), format.build(3, 3, a, c).substr(0, starts[1] + 10));  // cut inside record 2
    datagen::WriteFile(dir.File(c), format.build(2, 2, b, ""));
    BoxRecorder boxes;
    auto reader = format.reader();
    PresentProblemsOf(*reader);
    std::string opened = dir.File(c);
    ASSERT_TRUE(reader->OpenDataFile(opened));
    EXPECT_EQ(reader->GetFileList().size(), 3u);
    EXPECT_EQ(reader->GetTotalRecordCount(), 5u);  // 2 + 1 + 2
    const auto problems = FileFaults(*reader);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].path, dir.File(b));
    EXPECT_EQ(problems[0].record, 2u);
    std::vector<std::string> errors;
    for (const auto& box : boxes.boxes()) {
      if (box.caption == "File Error") errors.push_back(box.text);
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], problems[0].text);
  }
}

TEST(FileProblems, AReaderShowsNothingAndTellsItsListenerEachProblemAsItIsMet) {
  // A chain of three files: the middle one cut inside its record 2, the
  // last one missing. Each fault is a value, in the order met; the listener
  // hears each while the chain is opened; only the converters' presentation
  // turns them into boxes, in that same order.
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    TempDir dir;
    const auto starts = RecordStarts(format, dir);
    const std::string ext = format.extension;
    const std::string a = "run_1" + ext, b = "run_2" + ext, c = "run_3" + ext;
    datagen::WriteFile(dir.File(a), format.build(2, 2, "", b));
    datagen::WriteFile(dir.File(b), format.build(3, 3, a, c).substr(0, starts[1] + 10));

    BoxRecorder boxes;
    auto quiet = format.reader();
    std::vector<FileProblem::Kind> heard;
    quiet->SetProblemListener([&](const FileProblem& p) { heard.push_back(p.kind); });
    std::string opened = dir.File(a);
    ASSERT_TRUE(quiet->OpenDataFile(opened));
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.Lines()[0];
    const std::vector<FileProblem::Kind> expected{FileProblem::Kind::EndsInsideRecord,
                                                  FileProblem::Kind::MissingFile};
    EXPECT_EQ(heard, expected);
    const auto problems = FileFaults(*quiet);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].path, dir.File(b));
    EXPECT_EQ(problems[1].path, dir.File(c));
    EXPECT_EQ(quiet->GetRefusal(), nullptr);
    quiet.reset();  // Windows refuses a second reader while the first holds the files

    auto shown = format.reader();
    PresentProblemsOf(*shown);
    opened = dir.File(a);
    ASSERT_TRUE(shown->OpenDataFile(opened));
    std::vector<std::string> lines;  // the chain question of the formats that ask it aside
    for (const auto& box : boxes.boxes()) {
      if (box.buttons == platform::BoxButtons::Ok) lines.push_back(box.caption + ": " + box.text);
    }
    EXPECT_EQ(lines,
              (std::vector<std::string>{"File Error: " + problems[0].text, "File Missing: " + problems[1].text}));
  }
}

// True where the file system of `dir` ignores letter case (Windows): there a
// link opens its file whatever the case, and no two names differ in case only.
bool IgnoresLetterCase(const TempDir& dir) {
  datagen::WriteFile(dir.File("case.probe"), "x");
  const bool ignores = testsupport::FileExists(dir.File("CASE.PROBE"));
  std::remove(dir.File("case.probe").c_str());
  return ignores;
}

// A chain renamed in lower case whose links still name the files in upper
// case: run_1.s80 -> "run_2.S80" -> "run_3.S80".
struct CaseChain {
  TempDir dir;
  std::vector<std::string> paths;
  explicit CaseChain(const std::vector<std::string>& extra = {}) {
    const Format& s80 = kFormats[1];
    const char* links[] = {"run_1.S80", "run_2.S80", "run_3.S80"};
    for (int i = 0; i < 3; ++i) {
      std::string name = "run_" + std::to_string(i + 1) + ".s80";
      paths.push_back(dir.File(name));
      datagen::WriteFile(paths.back(), s80.build(2, 2, i > 0 ? links[i - 1] : "", i < 2 ? links[i + 1] : ""));
    }
    for (const auto& name : extra) datagen::WriteFile(dir.File(name), s80.build(1, 1, "", ""));
  }
};

TEST(ChainLinks, FilesRenamedInAnotherLetterCase) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;  // further files of the folder
    int given;                       // the file opened
    std::size_t files;               // in the chain
    std::vector<std::string> missingNames;  // the "File Missing" box names these files
  } cases[] = {
      {"the one file of that name in another case", {}, 0, 3, {}},
      {"walked back from the last file", {}, 2, 3, {}},
      {"a folder of that name is no file", {"RUN_2.s80/"}, 0, 3, {}},
      {"two files of that name: none is taken", {"RUN_2.s80"}, 0, 1, {"RUN_2.s80", "run_2.s80"}},
      {"the exact name comes first", {"run_2.S80"}, 0, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaseChain chain;
    if (IgnoresLetterCase(chain.dir)) GTEST_SKIP() << "the file system ignores letter case";
    for (const auto& extra : c.extra) {
      if (extra.back() == '/') {
        ASSERT_TRUE(testsupport::MakeFolders(chain.dir.File(extra.substr(0, extra.size() - 1))));
      } else {
        datagen::WriteFile(chain.dir.File(extra), kFormats[1].build(1, 1, "", ""));
      }
    }
    BoxRecorder boxes;
    datafile::SmpsFile reader;
    PresentProblemsOf(reader);
    std::string opened = chain.paths[c.given];
    ASSERT_TRUE(reader.OpenDataFile(opened));
    EXPECT_EQ(opened, chain.paths[0]);
    ASSERT_EQ(reader.GetFileList().size(), c.files);
    for (std::size_t i = 0; i < c.files && c.extra.empty(); ++i) EXPECT_EQ(reader.GetFileList()[i], chain.paths[i]);
    if (c.missingNames.empty()) {
      EXPECT_TRUE(boxes.boxes().empty()) << boxes.Lines()[0];
      continue;
    }
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, "File Missing");
    for (const auto& name : c.missingNames) {
      EXPECT_NE(boxes.boxes()[0].text.find(chain.dir.File(name)), std::string::npos) << boxes.boxes()[0].text;
    }
    ASSERT_EQ(reader.GetProblems().size(), 1u);
    EXPECT_EQ(reader.GetProblems()[0].kind, FileProblem::Kind::MissingFile);
    EXPECT_EQ(reader.GetProblems()[0].path, chain.dir.File("run_2.S80"));
  }
}

TEST(ChainLinks, AMissingFileIsStillMissingWhateverTheCase) {
  CaseChain chain;
  if (IgnoresLetterCase(chain.dir)) GTEST_SKIP() << "the file system ignores letter case";
  ASSERT_EQ(std::remove(chain.paths[1].c_str()), 0);
  BoxRecorder boxes;
  datafile::SmpsFile reader;
  PresentProblemsOf(reader);
  std::string opened = chain.paths[0];
  ASSERT_TRUE(reader.OpenDataFile(opened));
  EXPECT_EQ(reader.GetFileList().size(), 1u);
  EXPECT_EQ(boxes.Lines(), std::vector<std::string>{"File Missing: " + platform::FileMissingText(
                                                                           chain.dir.File("run_2.S80"), chain.paths[0])});
}

TEST(ChainLinks, TheGivenFileInAnotherCaseOnlyWhenAsked) {
  CaseChain chain;
  if (IgnoresLetterCase(chain.dir)) GTEST_SKIP() << "the file system ignores letter case";
  std::string asked = chain.dir.File("RUN_1.S80");
  {
    datafile::SmpsFile reader;  // by default the name given is the file's name
    std::string path = asked;
    EXPECT_FALSE(reader.OpenDataFile(path));
    EXPECT_EQ(reader.GetLastError(), testsupport::MissingFileText());
  }
  {
    datafile::SmpsFile reader;
    reader.SetFindInputIgnoringCase(true);
    std::string path = asked;
    ASSERT_TRUE(reader.OpenDataFile(path));
    EXPECT_EQ(path, chain.paths[0]);
    EXPECT_EQ(reader.GetFileList().size(), 3u);
  }
  datagen::WriteFile(chain.dir.File("Run_1.s80"), kFormats[1].build(1, 1, "", ""));
  datafile::SmpsFile reader;
  reader.SetFindInputIgnoringCase(true);
  std::string path = asked;
  EXPECT_FALSE(reader.OpenDataFile(path));
  EXPECT_EQ(reader.GetLastError(),
            platform::InputNameUnclearText(asked, {chain.dir.File("Run_1.s80"), chain.paths[0]}));
}

}  // namespace
