#pragma once
// Helpers shared by the tests.

#include <string>
#include <vector>

#include "platform/message_box.h"

namespace testsupport {

// Records every message box shown while it lives, answering questions with
// `answer`; restores the previous handler when destroyed.
class BoxRecorder {
 public:
  explicit BoxRecorder(platform::BoxAnswer answer = platform::BoxAnswer::Yes);
  ~BoxRecorder();
  const std::vector<platform::MessageBoxRequest>& boxes() const { return boxes_; }
  // "caption: text" of every box, in order.
  std::vector<std::string> Lines() const;
  void clear() { boxes_.clear(); }

 private:
  std::vector<platform::MessageBoxRequest> boxes_;
  platform::MessageBoxHandler previous_;
};

// A fresh temporary folder, removed with its contents when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// Compares `actual` with the golden file tests/golden/<name>; on a difference
// the failure names the first differing line. With UPDATE_GOLDEN=1 in the
// environment the golden file is rewritten instead.
void ExpectMatchesGolden(const std::string& actual, const std::string& name);

// A read-only view of a folder (a read-only bind mount), for data on
// read-only storage. Needs the right to mount; ok() is false where that is
// not given, and the test should then be skipped.
class ReadOnlyView {
 public:
  explicit ReadOnlyView(const std::string& folder);
  ~ReadOnlyView();
  bool ok() const { return mounted_; }
  const std::string& path() const { return view_.path(); }
  std::string File(const std::string& name) const { return view_.File(name); }

 private:
  TempDir view_;
  bool mounted_ = false;
};

// Runs a program with arguments (no shell), standard input from /dev/null.
struct ProcessResult {
  int exitStatus = -1;
  std::string out;
  std::string err;
};
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv = {});
// The same with standard error on a terminal (a pseudo-terminal), as when a
// person runs the program; `err` then holds what the terminal showed, with
// line ends as "\n".
ProcessResult RunProcessOnTerminal(const std::string& program, const std::vector<std::string>& args,
                                   const std::vector<std::string>& extraEnv = {});

}  // namespace testsupport
