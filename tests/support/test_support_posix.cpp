// Linux side of the test helpers: temporary folders, read-only views and
// child processes.
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace testsupport {

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X characters in place, so it needs a writable string,
  // which then holds the real path.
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

// Two steps are needed because a plain bind mount takes over the source's write access; only the
// remount makes it read-only. If that fails, the mount must go again at once: the folder would
// still be writable through it, and removing `view_` would delete the source's own files.
ReadOnlyView::ReadOnlyView(const std::string& folder) {
  if (RunProcess("/bin/mount", {"--bind", folder, view_.path()}).exitStatus != 0) return;
  mounted_ = true;
  if (RunProcess("/bin/mount", {"-o", "remount,bind,ro", view_.path()}).exitStatus != 0) {
    RunProcess("/bin/umount", {view_.path()});
    mounted_ = false;
  }
}

// This body runs before the member `view_` is destroyed, so the folder is unmounted before TempDir
// clears and removes it.
ReadOnlyView::~ReadOnlyView() {
  if (mounted_) RunProcess("/bin/umount", {view_.path()});
}

namespace {

// Shared by both run functions. Standard output goes to a file, not a pipe, so a child that writes
// a lot never blocks while nobody reads. The files live in `tmp` and must be read before it is
// destroyed on return. If the terminal or the child cannot be created, the result keeps its exit
// status of -1 and empty texts.
ProcessResult Spawn(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& extraEnv, bool errOnTerminal) {
  TempDir tmp;
  std::string outPath = tmp.File("stdout"), errPath = tmp.File("stderr");
  int master = -1, slave = -1;
  if (errOnTerminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (errOnTerminal) {
    posix_spawn_file_actions_adddup2(&fa, slave, 2);
    posix_spawn_file_actions_addclose(&fa, master);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // All strings are stored before any pointer to them is taken, since a growing vector moves its
  // strings and would leave earlier pointers dangling.
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  for (auto& e : extraEnv) envStore.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  ProcessResult r;
  const int spawned = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent's copy of the slave side must be closed before the read loop below: while it is
  // open, the terminal never reports its end and the loop would wait forever.
  if (slave >= 0) close(slave);
  if (spawned != 0) {
    if (master >= 0) close(master);
    return r;
  }
  if (errOnTerminal) {
    // Read until the child's side closes (EIO), so a long text cannot fill
    // the terminal's buffer and stop the child.
    char buf[4096];
    for (;;) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        r.err.append(buf, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    close(master);
    // The terminal turns every line end into CR LF.
    std::string plain;
    for (std::size_t i = 0; i < r.err.size(); ++i) {
      // Only a CR directly before LF is dropped: "a\r\nb" becomes "a\nb", while a lone CR, as a
      // progress line may use, stays.
      if (r.err[i] == '\r' && i + 1 < r.err.size() && r.err[i + 1] == '\n') continue;
      plain += r.err[i];
    }
    r.err.swap(plain);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gets 128 plus the signal's number, as shells report it: SIGKILL (9)
  // gives 137.
  r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFileBytes(outPath);
  // With a terminal, `err` was already filled by the loop above and no file was made at errPath.
  if (!errOnTerminal) r.err = ReadFileBytes(errPath);
  return r;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv) {
  return Spawn(program, args, extraEnv, false);
}

ProcessResult RunProcessOnTerminal(const std::string& program, const std::vector<std::string>& args,
                                   const std::vector<std::string>& extraEnv) {
  return Spawn(program, args, extraEnv, true);
}


bool TerminalRunsAvailable() { return true; }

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

// Killing alone would leave a zombie, so the child is also waited for. After an earlier Wait there
// is nothing left to do.
BackgroundProcess::~BackgroundProcess() {
  if (started_ && !waited_) {
    Kill();
    Wait();
  }
}

bool BackgroundProcess::Kill() {
  // Once Wait has collected the child, the system may give its process id to another program, so
  // no signal may be sent to it any more.
  if (!started_ || waited_) return false;
  // A zombie still takes the signal; whether it came in time shows in Wait.
  kill(static_cast<pid_t>(id_), SIGKILL);
  return true;
}

// A child can be collected only once, so the first call stores the result and later calls return
// it. Unlike RunProcess, an end by any signal gives -1, not 128 plus its number.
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

// Folders that already exist are no error, so repeating a call still gives true.
bool MakeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return !ec;
}

std::string FullDevicePath() { return "/dev/full"; }

// Something already present at `path` makes this fail, as a link never replaces it.
bool LinkToFullDevice(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_symlink(FullDevicePath(), path, ec);
  return !ec;
}

// The 1 lets setenv replace an existing value. An empty string leaves the variable set but empty;
// only nullptr removes it.
void SetEnvironment(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

void SetTimeZone(const char* tz) {
  SetEnvironment("TZ", tz);
  tzset();
}

std::string MissingFileText() { return "No such file or directory"; }

}  // namespace testsupport
