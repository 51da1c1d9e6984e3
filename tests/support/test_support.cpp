/*
 * Captures message boxes, reads and writes whole files as raw bytes, and compares text with golden
 * files. A BoxRecorder installs itself as the message box handler and puts the previous one back
 * at its end, so nested recorders must end in reverse order of creation. The golden comparison
 * rests on the byte helpers, so line ends count as differences.
 */
#include "tests/support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace testsupport {

BoxRecorder::BoxRecorder(platform::BoxAnswer answer) {
  // The handler holds `this`, so the recorder must stay at the same address while installed. A box
  // with only an Ok button gets Ok, whatever `answer` says.
  previous_ = platform::SetMessageBoxHandler([this, answer](const platform::MessageBoxRequest& box) {
    boxes_.push_back(box);
    return box.buttons == platform::BoxButtons::Ok ? platform::BoxAnswer::Ok : answer;
  });
}

BoxRecorder::~BoxRecorder() { platform::SetMessageBoxHandler(previous_); }

std::vector<std::string> BoxRecorder::Lines() const {
  std::vector<std::string> lines;
  for (const auto& b : boxes_) lines.push_back(b.caption + ": " + b.text);
  return lines;
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::string BuiltProgram(const std::string& name) { return std::string(TEST_BIN_DIR) + "/" + ProgramFileName(name); }

std::string ProgramFileName(const std::string& name) { return name + TEST_PROGRAM_SUFFIX; }

// A file that cannot be opened reads as an empty string, so callers that must tell the two apart
// check FileExists first.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

void ExpectMatchesGolden(const std::string& actual, const std::string& name) {
  std::string path = std::string(TEST_GOLDEN_DIR) + "/" + name;
  const char* update = std::getenv("UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFileBytes(path, actual);
    return;
  }
  ASSERT_TRUE(FileExists(path)) << "golden file missing: " << path;
  std::string expected = ReadFileBytes(path);
  if (expected == actual) return;
  // Name the first line that differs.
  std::size_t line = 1, i = 0;
  // When one text is a prefix of the other, `i` stops at the shorter one's end, and the sizes in
  // the message show which ran out.
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) {
    if (expected[i] == '\n') ++line;
    ++i;
  }
  // Searching back from pos - 1 keeps a line end at `pos` itself as the end of its line. For
  // "ab\ncd" and pos 4, the line end found is at 2, so b is 3 and the result is "cd".
  auto lineAt = [](const std::string& s, std::size_t pos) {
    std::size_t b = s.rfind('\n', pos == 0 ? 0 : pos - 1);
    b = (b == std::string::npos || pos == 0) ? 0 : b + 1;
    std::size_t e = s.find('\n', pos);
    return s.substr(b, (e == std::string::npos ? s.size() : e) - b);
  };
  ADD_FAILURE() << name << ": first difference on line " << line << " (byte " << i << ")\n"
                << "  expected: " << lineAt(expected, i) << "\n"
                << "  actual:   " << lineAt(actual, i) << "\n"
                << "  sizes: expected " << expected.size() << ", actual " << actual.size();
}

}  // namespace testsupport
