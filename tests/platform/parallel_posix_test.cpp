// ForEachIndex when no thread can be started: the calling thread does all
// the work. The threads' stacks are denied by a limit on the address space,
// in a child process, so that the limit binds no other test.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/parallel.h"

namespace {

enum ChildOutcome { kRight = 0, kWrong = 1, kThreadsStillStart = 2, kNoLimit = 3 };

// The process's address space now, in bytes.
std::size_t AddressSpace() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

int RunWithoutThreads() {
  constexpr std::size_t kCount = 500;
  std::vector<int> calls(kCount, 0);  // before the limit
  calls.reserve(kCount);
  const std::size_t space = AddressSpace();
  if (space == 0) return kNoLimit;
  const rlimit limit{space + (2u << 20), space + (2u << 20)};  // 2 MiB more: less than a thread's stack
  if (setrlimit(RLIMIT_AS, &limit) != 0) return kNoLimit;
  try {
    std::thread probe([] {});
    probe.join();
    return kThreadsStillStart;  // a stack came from the cache of an earlier thread
  } catch (const std::system_error&) {
  }
  const auto caller = std::this_thread::get_id();
  bool elsewhere = false;
  platform::ForEachIndex(kCount, 4, [&](std::size_t i) {
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
    ++calls[i];
  });
  if (elsewhere) return kWrong;
  for (int n : calls) {
    if (n != 1) return kWrong;
  }
  return kRight;
}

TEST(ForEachIndex, DoesAllTheWorkWhenNoThreadStarts) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own memory needs more address space than the limit leaves";
#endif
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) _exit(RunWithoutThreads());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  switch (WEXITSTATUS(status)) {
    case kRight:
      break;
    case kThreadsStillStart:
      GTEST_SKIP() << "threads still start under the limit (their stacks are cached): run this test on its own";
    case kNoLimit:
      GTEST_SKIP() << "the address space cannot be limited here";
    default:
      FAIL() << "with no thread to be had, an index was missed, repeated or run on another thread";
  }
}

}  // namespace
