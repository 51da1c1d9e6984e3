// Linux side of the test helpers: temporary folders, read-only views and
// child processes.
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace testsupport {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "convtest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only test files removable again.
  for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec)) {
    if (e.is_symlink(ec)) continue;  // never touch what a link points to
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

ReadOnlyView::ReadOnlyView(const std::string& folder) {
  if (RunProcess("/bin/mount", {"--bind", folder, view_.path()}).exitStatus != 0) return;
  mounted_ = true;
  if (RunProcess("/bin/mount", {"-o", "remount,bind,ro", view_.path()}).exitStatus != 0) {
    RunProcess("/bin/umount", {view_.path()});
    mounted_ = false;
  }
}

ReadOnlyView::~ReadOnlyView() {
  if (mounted_) RunProcess("/bin/umount", {view_.path()});
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv) {
  TempDir tmp;
  std::string outPath = tmp.File("stdout"), errPath = tmp.File("stderr");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  for (auto& e : extraEnv) envStore.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  ProcessResult r;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return r;
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFileBytes(outPath);
  r.err = ReadFileBytes(errPath);
  return r;
}

bool MakeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return !ec;
}

std::string FullDevicePath() { return "/dev/full"; }

bool LinkToFullDevice(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_symlink(FullDevicePath(), path, ec);
  return !ec;
}

void SetTimeZone(const char* tz) {
  if (tz) setenv("TZ", tz, 1);
  else unsetenv("TZ");
  tzset();
}

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  started_ = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  id_ = pid;
}

BackgroundProcess::~BackgroundProcess() {
  if (started_ && !waited_) {
    Kill();
    Wait();
  }
}

bool BackgroundProcess::Kill() {
  if (!started_ || waited_) return false;
  // A zombie still takes the signal; whether it came in time shows in Wait.
  kill(static_cast<pid_t>(id_), SIGKILL);
  return true;
}

int BackgroundProcess::Wait() {
  if (!started_) return -1;
  if (!waited_) {
    int status = 0;
    waitpid(static_cast<pid_t>(id_), &status, 0);
    waited_ = true;
    killed_ = WIFSIGNALED(status);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return status_;
}

std::string MissingFileText() { return "No such file or directory"; }

}  // namespace testsupport
