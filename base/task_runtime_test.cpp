/*
 * Runs both pools of TaskRuntime at very small sizes, so that a lost thread or a missing cap shows
 * up. Latches tell a test that work has run, and Gate parks blocking work until the test lets it
 * go. Work that is never run leaves its test waiting on a latch instead of failing an expectation.
 */
#include "base/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>

namespace chordova::base {
namespace {

// Holds tasks until released.
class Gate {
 public:
  // The predicate makes this return at once when open() came first, and ignores spurious wakeups.
  void wait() {
    std::unique_lock<std::mutex> l(mutex_);
    cv_.wait(l, [&] { return open_; });
  }
  void open() {
    std::lock_guard<std::mutex> l(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// With one task thread, the second task can count down only if that thread outlived the throw. The
// thrown int covers an exception that is no std::exception.
TEST(TaskRuntime, AFailingTaskEndsOnlyItself) {
  TaskRuntime rt(1, 2);
  std::latch done(2);
  ::testing::internal::CaptureStderr();
  rt.spawn([] { throw std::runtime_error("task failed"); });
  rt.spawn([&] { done.count_down(); });
  rt.spawn_blocking([] { throw 1; });
  rt.spawn_blocking([&] { done.count_down(); });
  done.wait();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("task failed"), std::string::npos) << err;
}

TEST(TaskRuntime, BlockingWorkersAreCappedAndQueueTheRest) {
  TaskRuntime rt(1, 3);
  Gate gate;
  std::atomic<int> running = 0, most = 0;
  std::latch done(10);
  for (int i = 0; i < 10; ++i) {
    rt.spawn_blocking([&] {
      int now = ++running;
      int seen = most.load();
      // Raises the recorded maximum. A failed exchange reloads `seen`, so the loop ends once
      // another worker has stored an equal or higher value.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      gate.wait();
      --running;
      done.count_down();
    });
  }
  // Wait for the cap to fill, then give a fourth worker the chance to appear.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (running.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(most.load(), 3);
  gate.open();
  done.wait();
}

TEST(TaskRuntime, BlockingWorkDoesNotHoldUpTasks) {
  TaskRuntime rt(1, 4);
  Gate gate;
  std::latch task_ran(1);
  rt.spawn_blocking([&] { gate.wait(); });
  rt.spawn([&] { task_ran.count_down(); });
  // Would hang if the parked blocking work held the single task thread.
  task_ran.wait();
  gate.open();
}

TEST(TaskRuntime, DestructorWaitsForRunningWork) {
  std::atomic<bool> finished = false;
  std::latch started(1);
  {
    TaskRuntime rt(2, 2);
    rt.spawn_blocking([&] {
      started.count_down();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      finished = true;
    });
    // The destructor waits only for running work, so the body must have started before the scope
    // ends.
    started.wait();
  }
  EXPECT_TRUE(finished);
}

TEST(TaskRuntime, ProcessRuntimeRunsTasks) {
  std::latch done(2);
  runtime().spawn([&] { done.count_down(); });
  runtime().spawn_blocking([&] { done.count_down(); });
  done.wait();
}

}  // namespace
}  // namespace chordova::base
