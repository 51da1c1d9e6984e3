#include "tests/support/test_support.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace testsupport {

BoxRecorder::BoxRecorder(platform::BoxAnswer answer) {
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

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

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
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) {
    if (expected[i] == '\n') ++line;
    ++i;
  }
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

namespace {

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
      if (r.err[i] == '\r' && i + 1 < r.err.size() && r.err[i + 1] == '\n') continue;
      plain += r.err[i];
    }
    r.err.swap(plain);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFileBytes(outPath);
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

}  // namespace testsupport
