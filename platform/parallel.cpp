/*
 * Takes a thread count from the environment or the machine, and shares a range of indexes among
 * threads through one atomic counter. The calling thread runs the same loop as its helpers and
 * joins them before it looks at the captured exception, so the local state they share outlives
 * them.
 */
#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

unsigned ConfiguredThreads(const char* variable) {
  if (const char* text = std::getenv(variable)) {
    const std::string s = text;
    // Three digits at most keep stoul from overflowing; "0" and "300" get past this test but fail
    // the range below and fall back to the core count.
    if (!s.empty() && s.size() <= 3 && s.find_first_not_of("0123456789") == std::string::npos) {
      const unsigned n = static_cast<unsigned>(std::stoul(s));
      if (n >= 1 && n <= 256) return n;
    }
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

void ForEachIndex(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
  if (threads < 2 || count < 2) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::exception_ptr failure;
  std::mutex failureLock;
  auto run = [&] {
    try {
      for (;;) {
        if (stop.load(std::memory_order_relaxed)) return;
        // Each fetch_add yields a different index. With 5 indexes and 3 threads the counter ends
        // at 8, as each thread draws one index past the end before it returns.
        const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= count) return;
        work(i);
      }
    } catch (...) {
      std::lock_guard<std::mutex> guard(failureLock);
      if (!failure) failure = std::current_exception();
      stop.store(true, std::memory_order_relaxed);
    }
  };
  const std::size_t helpers = std::min<std::size_t>(threads, count) - 1;
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) {
    try {
      pool.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running share the rest
    }
  }
  run();
  for (auto& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace platform
