// A ".S80" conversion writes recomputed delay times back into its data files.
// Killed at any moment, it must leave every file either unchanged or changed
// only in the delay-time field of whole sample headers.

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "datafile/smps_file.h"
#include "shell/problem_boxes.h"
#include "tests/support/test_support.h"
#include "tools/datagen/byte_builder.h"
#include "tools/datagen/smps_writer.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::TempDir;

constexpr std::size_t kDelayTimeOffset = 48;  // in the 504-byte sample header
constexpr int kFiles = 3;
constexpr int kSamplesPerFile = 40;

std::string FileName(int i) { return "wb_" + std::to_string(i + 1) + ".S80"; }

// Writes a chain whose every sample has a stale delay time.
void WriteChain(const std::string& folder) {
  for (int i = 0; i < kFiles; ++i) {
    datagen::SmpsFileContents f;
    f.version = 266;
    if (i > 0) f.previousFile = FileName(i - 1);
    if (i + 1 < kFiles) f.nextFile = FileName(i + 1);
    // The export takes its sample count from the first file's header; let it
    // cover the whole chain.
    if (i == 0) f.sampleCount = kFiles * kSamplesPerFile;
    for (int j = 0; j < kSamplesPerFile; ++j) {
      datagen::SmpsRecord r = datagen::SampleSmpsRecord(i * kSamplesPerFile + j);
      r.delayTimeFixed = 0;
      r.delayTime = 1.0 + 0.01 * j;
      f.records.push_back(r);
    }
    ASSERT_TRUE(datagen::WriteFile(folder + "/" + FileName(i), datagen::BuildSmps(f)));
  }
}

// Starts Sizerconv on the chain.
std::unique_ptr<testsupport::BackgroundProcess> StartConversion(const std::string& folder) {
  std::string arg = folder + "/" + FileName(0) + "??" + folder + "/out.csv";
  return std::make_unique<testsupport::BackgroundProcess>(testsupport::BuiltProgram("Sizerconv"),
                                                          std::vector<std::string>{arg});
}

TEST(S80WriteBack, AnInterruptedConversionChangesOnlyWholeDelayTimeFields) {
  TempDir original, finished;
  WriteChain(original.path());
  WriteChain(finished.path());
  if (HasFailure()) return;

  // Record offsets of every sample, from the reader's own index.
  std::vector<std::vector<std::uint32_t>> offsets(kFiles);
  {
    testsupport::BoxRecorder boxes;
    datafile::SmpsFile reader;
    PresentProblemsOf(reader);
    std::string path = original.File(FileName(0));
    ASSERT_TRUE(reader.OpenDataFile(path));
    for (const auto& e : reader.GetRecordIndex()) offsets[e.fileNumber].push_back(e.recordOffset);
  }
  std::vector<std::string> before, after;
  for (int i = 0; i < kFiles; ++i) before.push_back(ReadFileBytes(original.File(FileName(i))));

  // A full conversion, timed, gives the rewritten files.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(StartConversion(finished.path())->Wait(), 0);
  auto full = std::chrono::steady_clock::now() - t0;
  for (int i = 0; i < kFiles; ++i) after.push_back(ReadFileBytes(finished.File(FileName(i))));
  for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(before[i] != after[i]) << FileName(i) << " was not rewritten";

  // Kill conversions at points spread over the whole run.
  int interrupted = 0;
  for (int k = 0; k < 24; ++k) {
    TempDir run;
    for (int i = 0; i < kFiles; ++i) testsupport::WriteFileBytes(run.File(FileName(i)), before[i]);
    auto conversion = StartConversion(run.path());
    ASSERT_TRUE(conversion->Started());
    std::this_thread::sleep_for(full * k / 20);
    conversion->Kill();
    if (conversion->Wait() == -1) ++interrupted;

    for (int i = 0; i < kFiles; ++i) {
      std::string now = ReadFileBytes(run.File(FileName(i)));
      ASSERT_EQ(now.size(), before[i].size());
      std::vector<bool> inField(now.size(), false);
      for (std::uint32_t off : offsets[static_cast<std::size_t>(i)]) {
        std::size_t b = off + kDelayTimeOffset;
        for (std::size_t j = b; j < b + 8; ++j) inField[j] = true;
        std::string field = now.substr(b, 8);
        EXPECT_TRUE(field == before[i].substr(b, 8) || field == after[i].substr(b, 8))
            << "a delay time is neither the stored nor the recomputed value";
      }
      for (std::size_t j = 0; j < now.size(); ++j) {
        if (now[j] != before[i][j]) {
          ASSERT_TRUE(inField[j]) << "byte " << j << " of " << FileName(i) << " changed";
        }
      }
    }
  }
  EXPECT_GT(interrupted, 5) << "too few runs were stopped before their end";
}

}  // namespace
