// Sizerconv converting mobility sizer files from end to end: byte-exact CSV
// for each kind and format version and for a file chain, local time under a
// fixed zone and a zone with daylight saving, and the result codes.

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tools/datagen/byte_builder.h"
#include "tools/datagen/smps_writer.h"

namespace {

using testsupport::ExpectMatchesGolden;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::RunProcess;
using testsupport::TempDir;

const std::string kSizerconv = testsupport::BuiltProgram("Sizerconv");
const char* const kUtc = "TZ=UTC0";
const char* const kCentralEurope = "TZ=CET-1CEST,M3.5.0,M10.5.0/3";

// A short scan with 40 counts: 10 s up, 2 s retrace, 15 L/min sheath flow.
datagen::SmpsRecord ShortScan(int j) {
  datagen::SmpsRecord r = datagen::SampleSmpsRecord(j);
  r.scanUpTime = 10;
  r.retraceTime = 2;
  r.phaseDurations = {10000, 2000, 0, 0};
  r.sheathFlow = 2.5e-4;
  r.aerosolFlow = 2.5e-5;
  r.delayTime = datagen::DefaultModelsDelayTime(r.aerosolFlow);
  r.statusFlag = j == 0 ? 0xFFFF : 0xFFFE;
  r.counts.resize(40);
  r.deadTimes.resize(40);
  for (std::size_t k = 0; k < 40; ++k) {
    r.counts[k] = static_cast<std::uint32_t>((k * 37 + static_cast<std::size_t>(j) * 11) % 50);
    r.deadTimes[k] = r.counts[k] / 10;
  }
  return r;
}

datagen::SmpsFileContents TwoSamples(std::uint32_t version) {
  datagen::SmpsFileContents f;
  f.version = version;
  f.records = {ShortScan(0), ShortScan(1)};
  f.records[1].viscosity = 0.0;  // the second sample uses the header's gas values
  f.records[1].meanFreePath = 0.0;
  return f;
}

// Runs Sizerconv with `zone` as its TZ. A TZ of this process would come
// first in the child's environment and hide the one given, so it is taken
// away for the run.
testsupport::ProcessResult RunInZone(const std::vector<std::string>& args, const char* zone) {
  const char* own = std::getenv("TZ");
  const std::string saved = own ? own : "";
  testsupport::SetTimeZone(nullptr);
  auto r = RunProcess(kSizerconv, args, {zone});
  if (own) testsupport::SetTimeZone(saved.c_str());
  return r;
}

// Converts `input` and returns the CSV with the temporary folder replaced
// by "<dir>", so that it can be compared across runs.
std::string Convert(const TempDir& dir, const std::string& input, const char* zone = kUtc) {
  const std::string output = dir.File("out.csv");
  auto r = RunInZone({input + "??" + output}, zone);
  EXPECT_EQ(r.exitStatus, 0) << input;
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(r.err, "");
  std::string csv = ReadFileBytes(output);
  for (std::size_t at; (at = csv.find(dir.path())) != std::string::npos;) csv.replace(at, dir.path().size(), "<dir>");
  return csv;
}

std::string Row(const std::string& csv, const std::string& label) {
  std::size_t at = csv.find("\r\n" + label + ",");
  if (at == std::string::npos) return "<no row>";
  at += 2;
  return csv.substr(at, csv.find("\r\n", at) - at);
}

TEST(SmpsProcess, EachKindAndFormatVersion) {
  struct Case {
    const char* extension;
    std::uint32_t version;
  } cases[] = {{".S80", 262}, {".S80", 263}, {".S80", 266},
               {".S82", 262}, {".S82", 263}, {".S82", 266}, {".S82", 268}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.version));
    TempDir dir;
    const std::string input = dir.File(std::string("run") + c.extension);
    datagen::WriteFile(input, datagen::BuildSmps(TwoSamples(c.version)));
    const std::string csv = Convert(dir, input);
    std::string kind = c.extension + 1;
    for (char& ch : kind) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    ExpectMatchesGolden(csv, "smps/" + kind + "_v" + std::to_string(c.version) + ".csv");
  }
}

TEST(SmpsProcess, ChainExportsEverySampleOfItsFiles) {
  TempDir dir;
  datagen::SmpsFileContents first = TwoSamples(266), second = TwoSamples(266);
  first.nextFile = "chain_2.S80";
  second.previousFile = "chain_1.S80";
  second.records.push_back(ShortScan(2));
  datagen::WriteFile(dir.File("chain_1.S80"), datagen::BuildSmps(first));
  datagen::WriteFile(dir.File("chain_2.S80"), datagen::BuildSmps(second));
  // Opened at its second file, the chain is read from its first, and all
  // five samples of its two files are exported.
  const std::string csv = Convert(dir, dir.File("chain_2.S80"));
  EXPECT_EQ(Row(csv, "Sample #"), "Sample #,1,,,2,,,3,,,4,,,5");
  EXPECT_EQ(csv.substr(0, 31), "Sample File,<dir>/chain_1.S80\r\n");
  ExpectMatchesGolden(csv, "smps/s80_chain.csv");
}

TEST(SmpsProcess, LocalTimeWithDaylightSaving) {
  constexpr std::int32_t kJuly1Noon = 1341144000;  // 2012-07-01 12:00:00 UTC
  for (std::uint32_t version : {263u, 266u}) {
    TempDir dir;
    datagen::SmpsFileContents f = TwoSamples(version);
    f.records[1].startTime = kJuly1Noon;
    f.records[1].month = 7;
    f.records[1].day = 1;
    f.records[1].hour = 12;
    f.records[1].minute = f.records[1].second = 0;
    const std::string input = dir.File("run.S80");
    datagen::WriteFile(input, datagen::BuildSmps(f));
    SCOPED_TRACE(version);
    std::string utc = Convert(dir, input, kUtc);
    EXPECT_EQ(Row(utc, "Date"), "Date,03/15/12,,,07/01/12");
    EXPECT_EQ(Row(utc, "Start Time"), "Start Time,14:05:09,,,12:00:00");
    std::string cet = Convert(dir, input, kCentralEurope);
    EXPECT_EQ(Row(cet, "Date"), "Date,03/15/12,,,07/01/12");
    if (version >= 266) {
      // The sample's own date and time fields are local time already.
      EXPECT_EQ(Row(cet, "Start Time"), "Start Time,14:05:09,,,12:00:00");
    } else {
      // The start time in seconds shown in winter and in summer time.
      EXPECT_EQ(Row(cet, "Start Time"), "Start Time,15:05:09,,,14:00:00");
    }
  }
}

TEST(SmpsProcess, ResultCodes) {
  TempDir dir;
  datagen::WriteFile(dir.File("run.S80"), datagen::BuildSmps(TwoSamples(266)));
  datagen::WriteFile(dir.File("run.S82"), datagen::BuildSmps(TwoSamples(268)));
  testsupport::WriteFileBytes(dir.File("fake.S82"), "not a data file");
  // An output that opens but takes no bytes (a disk that is full).
  const bool full = testsupport::LinkToFullDevice(dir.File("full.csv"));
  struct Case {
    std::string input;
    std::string output;
    int code;
  } cases[] = {
      {dir.File("run.S80"), dir.File("no/such/folder/o.csv"), 3},
      {dir.File("run.S82"), dir.File("no/such/folder/o.csv"), 3},
      {dir.File("run.S80"), dir.File("full.csv"), 3},
      {dir.File("run.S82"), dir.File("full.csv"), 3},
      {dir.File("missing.S80"), dir.File("o.csv"), 2},
      {dir.File("fake.S82"), dir.File("o.csv"), 2},
  };
  for (const auto& c : cases) {
    if (!full && c.output == dir.File("full.csv")) continue;
    auto r = RunInZone({c.input, "??", c.output}, kUtc);
    EXPECT_EQ(r.exitStatus, c.code) << c.input << " -> " << c.output;
    EXPECT_EQ(r.out, std::to_string(c.code) + "\n");
    EXPECT_FALSE(FileExists(dir.File("o.csv")));
    EXPECT_FALSE(FileExists(dir.File("no")));
  }
}

}  // namespace
