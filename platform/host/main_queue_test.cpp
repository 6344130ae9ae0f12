/*
 * Runs the queue on private GLib contexts, once under a main loop fed by several threads and once
 * by hand after closing.
 */
#include "platform/host/main_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace chordova::platform {
namespace {

TEST(MainQueue, RunsTasksFromManyThreadsInPostingOrderPerThread) {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  auto queue = std::make_shared<MainQueue>(context);
  std::vector<std::pair<int, int>> seen;  // touched only on the loop
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) queue->post([&, t, i] { seen.emplace_back(t, i); });
    });
  }
  for (auto& thread : threads) thread.join();
  // All threads are joined, so their 2000 tasks are already queued. The inner post lands in a
  // later pass, so quitting also proves that a task can post without deadlock.
  queue->post([&] {
    // Posted from a task: runs after everything posted before it.
    queue->post([&] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);

  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  // Each thread's numbers must come as 0, 1, 2 and so on; threads may interleave freely.
  for (auto [t, i] : seen) EXPECT_EQ(i, next[t]++);
  queue.reset();
  g_main_loop_unref(loop);
  g_main_context_unref(context);
}

TEST(MainQueue, ClosedQueueDropsTasks) {
  GMainContext* context = g_main_context_new();
  auto queue = std::make_shared<MainQueue>(context);
  bool ran = false;
  queue->post([&] { ran = true; });
  queue->close();
  queue->post([&] { ran = true; });
  // The first post already scheduled a pass; it runs and finds nothing.
  while (g_main_context_iteration(context, FALSE)) {
  }
  EXPECT_FALSE(ran);
  queue.reset();
  g_main_context_unref(context);
}

}  // namespace
}  // namespace chordova::platform
