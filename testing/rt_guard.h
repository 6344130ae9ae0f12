// A test-only guard for real-time code: while a thread is marked real-time,
// every allocation (operator new, malloc, calloc, realloc), every free and
// every blocking mutex lock it makes is counted (try-locks are allowed).
// Linking this file into a test replaces the process's allocator entry points
// and pthread_mutex_lock with counting wrappers. Under ThreadSanitizer the
// wrappers are left out; under AddressSanitizer only operator new/delete and
// the lock are counted.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace chordova::testing {

struct RtViolations {
  std::uint64_t allocations = 0;
  std::uint64_t frees = 0;
  std::uint64_t locks = 0;

  std::uint64_t total() const noexcept { return allocations + frees + locks; }
  std::string describe() const;
};

// Marks the calling thread real-time; nestable. Both are real-time safe, so
// they can serve as the device layer's callback scope hooks.
void rt_enter() noexcept;
void rt_leave() noexcept;

class RealtimeScope {
 public:
  RealtimeScope() noexcept { rt_enter(); }
  ~RealtimeScope() { rt_leave(); }
  RealtimeScope(const RealtimeScope&) = delete;
  RealtimeScope& operator=(const RealtimeScope&) = delete;
};

RtViolations rt_violations() noexcept;
void reset_rt_violations() noexcept;

// Success when nothing was counted since the last reset; the failure names
// what was: EXPECT_TRUE(rt_clean()).
::testing::AssertionResult rt_clean();

// Whether blocking locks and C allocations are counted in this build.
bool rt_guard_counts_locks() noexcept;
bool rt_guard_counts_malloc() noexcept;

}  // namespace chordova::testing
