/*
 * Starts real threads and checks what they report about themselves, how they stop and how a failed
 * start surfaces. Bodies write to locals of the test by reference, which the owned-thread tests
 * read only after a join, so those plain strings need no lock.
 */
#include "base/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <limits>

namespace chordova::base {
namespace {

// Reads the name back from the kernel; the buffer exceeds the 16 bytes it needs with the
// terminator.
std::string kernel_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(Thread, NamesAreKeptAndCutForTheKernel) {
  struct Case {
    std::string name;
    std::string kernel;
  };
  const Case cases[] = {
      {"usage", "usage"},
      {"a-name-longer-than-fifteen", "a-name-longer-t"},
      // Never cut inside a character: "é" would straddle byte 15.
      {"aaaaaaaaaaaaaa\u00E9", "aaaaaaaaaaaaaa"},
  };
  for (const auto& c : cases) {
    std::string own, kernel;
    Thread t = Thread::spawn(c.name, kDetachedThreadStack, [&](std::stop_token) {
      own = current_thread_name();
      kernel = kernel_thread_name();
    });
    t.join();
    EXPECT_EQ(own, c.name);
    EXPECT_EQ(kernel, c.kernel);
  }
}

// Expects the tests to run on the process's main thread, which has no name of its own here.
TEST(Thread, MainAndUnnamed) {
  EXPECT_EQ(current_thread_name(), "main");
  std::string name;
  Thread t = Thread::spawn("", kDetachedThreadStack, [&](std::stop_token) { name = current_thread_name(); });
  t.join();
  EXPECT_EQ(name, "unnamed");
}

TEST(Thread, DestructorRequestsStopAndJoins) {
  std::atomic<bool> saw_stop = false;
  {
    Thread t = Thread::spawn("waiter", kDetachedThreadStack, [&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::yield();
      saw_stop = true;
    });
    EXPECT_TRUE(t.joinable());
    // The move leaves t without a thread, so its destructor does nothing. At the end of the scope
    // `moved` requests the stop and joins; without the request the body would spin for ever and
    // the join would hang.
    Thread moved = std::move(t);
    EXPECT_FALSE(t.joinable());
  }
  EXPECT_TRUE(saw_stop);
}

// The thread's name in the output shows that it was set before the body threw. Joining first
// ensures that the record is written before the capture ends.
TEST(Thread, ExceptionEndsOnlyThatThread) {
  ::testing::internal::CaptureStderr();
  Thread t = Thread::spawn("thrower", kDetachedThreadStack,
                           [](std::stop_token) { throw std::runtime_error("inside"); });
  t.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("thread 'thrower' panicked at"), std::string::npos) << err;
  EXPECT_NE(err.find("inside"), std::string::npos) << err;
}

TEST(Thread, DetachedThreadRuns) {
  std::atomic<bool> done = false;
  spawn_detached("", kDetachedThreadStack, [&] { done = true; });
  // A detached thread cannot be joined, so this polls for roughly ten seconds at least before
  // giving up.
  for (int i = 0; i < 10000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(done);
}

TEST(Thread, StackThatCannotBeHadFailsToSpawn) {
  // Half the address range is more than any stack can get. Whether the attribute call or
  // pthread_create refuses it, the caller sees the same SpawnError.
  const std::size_t impossible = std::numeric_limits<std::size_t>::max() / 2;
  try {
    Thread::spawn("huge", impossible, [](std::stop_token) {});
    FAIL() << "spawned";
  } catch (const SpawnError& e) {
    EXPECT_STREQ(e.what(), "failed to spawn thread");
  }
  EXPECT_THROW(spawn_detached("huge", impossible, [] {}), SpawnError);
}

}  // namespace
}  // namespace chordova::base
