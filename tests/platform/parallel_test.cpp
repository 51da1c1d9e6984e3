// Spreading work over threads: every index once, on the calling thread alone
// when no helper is wanted, an exception passed on after every thread has
// stopped, and the indexes after it skipped.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/parallel.h"

namespace {

using platform::ForEachIndex;

TEST(ForEachIndex, CallsEveryIndexOnce) {
  for (const unsigned threads : {1u, 2u, 4u, 64u}) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, " << count << " indexes");
      std::vector<std::atomic<int>> calls(count);
      ForEachIndex(count, threads, [&](std::size_t i) {
        ASSERT_LT(i, count);
        calls[i].fetch_add(1);
      });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << i;
    }
  }
}

TEST(ForEachIndex, StartsNoThreadForOneThreadOrOneIndex) {
  struct Case {
    std::size_t count;
    unsigned threads;
  };
  for (const Case c : {Case{100, 1}, Case{100, 0}, Case{1, 8}}) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.count << " indexes");
    std::vector<std::size_t> order;
    bool elsewhere = false;
    const auto caller = std::this_thread::get_id();
    ForEachIndex(c.count, c.threads, [&](std::size_t i) {
      elsewhere = elsewhere || std::this_thread::get_id() != caller;
      order.push_back(i);  // no lock: only the calling thread may be here
    });
    EXPECT_FALSE(elsewhere);
    ASSERT_EQ(order.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(order[i], i) << "in order";
  }
}

TEST(ForEachIndex, UsesNoMoreThreadsThanAskedOrThanIndexes) {
  for (const unsigned threads : {2u, 3u}) {
    std::mutex lock;
    std::set<std::thread::id> seen;
    ForEachIndex(200, threads, [&](std::size_t) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::lock_guard<std::mutex> guard(lock);
      seen.insert(std::this_thread::get_id());
    });
    EXPECT_LE(seen.size(), threads);
    EXPECT_TRUE(seen.count(std::this_thread::get_id())) << "the caller works too";
  }
  std::mutex lock;
  std::set<std::thread::id> seen;
  ForEachIndex(2, 16, [&](std::size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> guard(lock);
    seen.insert(std::this_thread::get_id());
  });
  EXPECT_LE(seen.size(), 2u);
}

// An exception of a call reaches the caller after all threads have returned,
// and the indexes not yet handed out are never called.
TEST(ForEachIndex, AnExceptionStopsTheWorkAndReachesTheCaller) {
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    constexpr std::size_t kCount = 100000, kFailing = 5;
    std::atomic<std::size_t> calls{0};
    std::atomic<int> running{0};
    bool thrown = false;
    try {
      ForEachIndex(kCount, threads, [&](std::size_t i) {
        running.fetch_add(1);
        calls.fetch_add(1);
        if (i == kFailing) {
          running.fetch_sub(1);
          throw std::length_error("index 5");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        running.fetch_sub(1);
      });
    } catch (const std::length_error& e) {
      thrown = true;
      EXPECT_STREQ(e.what(), "index 5") << "the exception itself, not a copy of another type";
      EXPECT_EQ(running.load(), 0) << "every call had returned";
    }
    EXPECT_TRUE(thrown);
    // Each thread finishes the call it is in, and takes perhaps one more
    // index before it sees the stop: a handful of calls, or a few hundred
    // where a thread is held up on a busy machine, never all of them.
    EXPECT_LT(calls.load(), 1000u);
    if (threads == 1) {
      EXPECT_EQ(calls.load(), kFailing + 1) << "one thread stops at once";
    }
  }
}

TEST(ForEachIndex, OfSeveralExceptionsOneIsPassedOn) {
  std::atomic<std::size_t> calls{0};
  int caught = 0;
  try {
    ForEachIndex(1000, 4, [&](std::size_t i) {
      calls.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      throw static_cast<int>(i);
    });
  } catch (int index) {
    ++caught;
    EXPECT_LT(index, 1000);
  }
  EXPECT_EQ(caught, 1);
  EXPECT_LE(calls.load(), 8u);
}

}  // namespace
