#pragma once
// Spreading independent pieces of pure computation over the machine's cores.
// Only work that touches no reader, file or shared state may run here: the
// callers keep reading, selecting and writing on their own thread, in order.

#include <cstddef>
#include <functional>

namespace platform {

// The number of threads a program may use: the decimal value of the
// environment variable `variable` when it holds a whole number from 1 to 256,
// else the number of cores (1 when that cannot be told).
unsigned ConfiguredThreads(const char* variable);

// Calls work(i) once for every i in [0, count), on up to `threads` threads
// (the calling thread being one of them), and returns when all calls have
// returned. With `threads` below 2, or a `count` below 2, everything runs on
// the calling thread and no thread is started. Indexes are handed out one at
// a time, so pieces of uneven cost spread evenly. An exception thrown by a
// call (out of memory) is passed on to the caller once all threads have
// stopped; the indexes not yet handed out are then skipped.
void ForEachIndex(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work);

}  // namespace platform
