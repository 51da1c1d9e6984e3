// A delay time that cannot be written back into a ".S80" file (a failing
// disk, a network share that drops writes) must not pass in silence: the
// conversion goes on with the recomputed value, and one "File Error" line
// says that the file was not updated.
//
// This program replaces the C library's pwrite with one that can be made to
// fail, so the reader's write meets a real I/O error.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/smps_file.h"
#include "shell/problem_boxes.h"
#include "tests/support/test_support.h"
#include "tools/datagen/byte_builder.h"
#include "tools/datagen/smps_writer.h"

namespace {
std::atomic<bool> gFailWrites{false};
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  if (gFailWrites.load()) {
    errno = EIO;
    return -1;
  }
  return syscall(SYS_pwrite64, fd, buf, count, offset);
}

namespace {

TEST(S80WriteBack, AFailedWriteIsToldOnceAndTheSamplesStillCarryTheRecomputedValue) {
  testsupport::TempDir dir;
  // Two files: the reader rewrites sample headers through the handle it
  // reopens each file with, which asks for write access.
  const char* names[] = {"wb_1.S80", "wb_2.S80"};
  std::string before[2];
  for (int i = 0; i < 2; ++i) {
    datagen::SmpsFileContents f;
    f.version = 266;
    if (i == 0) f.nextFile = names[1];
    if (i == 1) f.previousFile = names[0];
    for (int j = 0; j < 2; ++j) {
      datagen::SmpsRecord r = datagen::SampleSmpsRecord(2 * i + j);
      r.delayTimeFixed = 0;
      r.delayTime = 9.5;  // stale: the models give another value
      f.records.push_back(r);
    }
    const auto bytes = datagen::BuildSmps(f);
    ASSERT_TRUE(datagen::WriteFile(dir.File(names[i]), bytes));
    before[i] = testsupport::ReadFileBytes(dir.File(names[i]));
  }

  testsupport::BoxRecorder boxes;
  datafile::SmpsFile reader;
  PresentProblemsOf(reader);
  std::string opened = dir.File(names[0]);
  gFailWrites = true;
  const bool open = reader.OpenDataFile(opened);
  bool selected = open;
  std::vector<double> delayTimes;
  for (std::uint32_t n = 0; open && n < 4; ++n) {
    selected = reader.SelectRecord(n) && selected;
    delayTimes.push_back(reader.GetDelayTime());
  }
  reader.CloseDataFile();
  gFailWrites = false;
  ASSERT_TRUE(open);
  EXPECT_TRUE(selected);
  for (double td : delayTimes) EXPECT_NE(td, 9.5);

  ASSERT_EQ(boxes.boxes().size(), 1u) << ::testing::PrintToString(boxes.Lines());
  EXPECT_EQ(boxes.boxes()[0].caption, "File Error");
  EXPECT_NE(boxes.boxes()[0].text.find("could not be written to " + dir.File(names[0])), std::string::npos)
      << boxes.boxes()[0].text;
  EXPECT_NE(boxes.boxes()[0].text.find("the file was not updated"), std::string::npos);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(testsupport::ReadFileBytes(dir.File(names[i])), before[i]) << names[i];
}

}  // namespace
