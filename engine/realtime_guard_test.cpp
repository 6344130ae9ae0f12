// The real-time guard must see what it is there to catch, or every engine
// scenario run under it proves nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "testing/rt_guard.h"

namespace chordova::testing {
namespace {

// Kept out of the optimiser's reach, which may drop a new/delete pair.
int* volatile g_sink = nullptr;
void* (*volatile g_malloc)(std::size_t) = std::malloc;

TEST(RealtimeGuard, CountsAllocationsFreesAndLocksOnlyOnMarkedThreads) {
  std::mutex mutex;
  reset_rt_violations();
  {
    auto unmarked = std::make_unique<int>(1);
    std::lock_guard lock(mutex);
  }
  EXPECT_EQ(rt_violations().total(), 0u);

  std::thread([&] {
    RealtimeScope rt;
    g_sink = new int(2);
    delete g_sink;
    if (rt_guard_counts_malloc()) std::free(g_malloc(16));
    if (mutex.try_lock()) mutex.unlock();
    mutex.lock();
    mutex.unlock();
  }).join();
  const RtViolations v = rt_violations();
  EXPECT_EQ(v.allocations, rt_guard_counts_malloc() ? 2u : 1u);
  EXPECT_EQ(v.frees, rt_guard_counts_malloc() ? 2u : 1u);
  EXPECT_EQ(v.locks, rt_guard_counts_locks() ? 1u : 0u) << "try-lock is allowed, lock is not";
  reset_rt_violations();
}

}  // namespace
}  // namespace chordova::testing
