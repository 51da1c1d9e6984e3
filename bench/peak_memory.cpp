/*
 * Reads peak resident memory, either of the calling process through getrusage or of another
 * program through /usr/bin/time. The second way passes the figure back in a temporary file, which
 * is removed once read. Both convert KiB to bytes.
 */
#include "peak_memory.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace bench {

std::uint64_t PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024u;  // Linux reports KiB
}

std::uint64_t PeakResidentBytesOf(const std::string& program, const std::vector<std::string>& args) {
  // A child spawned from this (large) process starts with its peak, so the
  // program runs under /usr/bin/time, a small process whose own child it is.
  char report[] = "/tmp/peak-XXXXXX";
  // mkstemp reserves a unique name; the descriptor is closed because time opens the file itself by
  // that name.
  int fd = mkstemp(report);
  if (fd < 0) return 0;
  close(fd);
  // %M is the peak in KiB, and -o keeps it apart from standard error, which is discarded.
  std::vector<std::string> all{"/usr/bin/time", "-f", "%M", "-o", report, program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  std::uint64_t kib = 0;
  if (rc == 0) {
    int status = 0;
    // The report is complete only once time has exited.
    waitpid(pid, &status, 0);
    if (FILE* f = std::fopen(report, "r")) {
      unsigned long long v = 0;
      // If no number can be read, kib stays 0 and so does the result; a report of 2048 returns
      // 2097152 bytes.
      if (std::fscanf(f, "%llu", &v) == 1) kib = v;
      std::fclose(f);
    }
  }
  std::remove(report);
  return kib * 1024u;
}

}  // namespace bench
