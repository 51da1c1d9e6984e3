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

// A read-only view of a folder, for data on read-only storage: on Linux a
// read-only bind mount (needs the right to mount; ok() is false where that
// is not given, and the test should then be skipped), on Windows a copy of
// the folder's files with the read-only attribute; under Wine run by the
// superuser, whom that attribute does not stop, the copy is bind-mounted
// read-only on the Linux side as well.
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
  std::string linuxMount_;  // Windows under Wine: the Linux path mounted read-only, if any
};

// Full path of a program of the build ("Sizerconv" is Sizerconv.exe on
// Windows), and the file name a copy of it needs.
std::string BuiltProgram(const std::string& name);
std::string ProgramFileName(const std::string& name);

// A device that opens but takes no byte (a full disk): "/dev/full" on
// Linux; empty where there is none (Windows). LinkToFullDevice makes `path`
// lead to it and is false where it cannot.
std::string FullDevicePath();
bool LinkToFullDevice(const std::string& path);

// Makes a folder and the folders above it; `path` may hold any character
// (UTF-8) and be longer than 260 characters.
bool MakeFolders(const std::string& path);

// Sets an environment variable of this process (nullptr removes it).
void SetEnvironment(const char* name, const char* value);
// Sets TZ of this process (nullptr removes it) and has the C runtime read it.
void SetTimeZone(const char* tz);

// The platform's text for a file that does not exist (as BinaryFile gives it).
std::string MissingFileText();

// Runs a program with arguments (no shell), standard input from the null
// device. Standard output and error are read as text (a CR LF line end
// arrives as LF).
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
// Whether RunProcessOnTerminal can run here: Linux has pseudo-terminals; the
// Windows tests run without a console (under Wine in CI).
bool TerminalRunsAvailable();

// A program started in the background with its standard streams discarded,
// to be waited for or stopped at once (as a power cut or a killed task
// would stop it).
class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& program, const std::vector<std::string>& args);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  bool Started() const { return started_; }
  // Stops the program at once; true when it was still running.
  bool Kill();
  // Waits for the end; the exit status, or -1 when it was stopped by Kill.
  int Wait();

 private:
  bool started_ = false;
  bool waited_ = false;
  bool killed_ = false;
  int status_ = -1;
  long long id_ = -1;  // process id on Linux, process handle on Windows
};

}  // namespace testsupport
