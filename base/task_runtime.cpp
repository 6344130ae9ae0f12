/*
 * Runs queued functions on detached threads of two kinds: a fixed set that drains `tasks`, and
 * blocking workers started on demand up to a limit, which end after idling. Both share one Pool
 * and its mutex, and run each function with the mutex released, so a function may queue more work.
 * The destructor sets `stopping`, drops what is still queued and waits until `live` reaches zero.
 */
#include "base/task_runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/panic.h"
#include "base/thread.h"

namespace chordova::base {
namespace {

constexpr std::size_t kWorkerStack = 2 * 1024 * 1024;
// A blocking worker with nothing to do for this long ends.
constexpr auto kIdleWorkerLife = std::chrono::seconds(10);

// An exception is recorded here so that the worker survives it and still lowers its counters when
// it leaves; otherwise the destructor would wait forever.
void run_guarded(std::function<void()>& task) noexcept {
  try {
    task();
  } catch (...) {
    record_current_exception_at(std::source_location::current());
  }
}

// Shared with every worker, so a worker that is just leaving never touches
// freed state.
struct Pool {
  std::mutex mutex;
  std::condition_variable task_ready;
  std::condition_variable blocking_ready;
  std::condition_variable gone;
  std::deque<std::function<void()>> tasks;
  std::deque<std::function<void()>> blocking;
  // Threads of both kinds, counted before each is started, so the destructor cannot overlook one
  // that has yet to run.
  std::size_t live = 0;
  std::size_t blocking_live = 0;
  std::size_t blocking_idle = 0;
  std::size_t max_blocking = 1;
  bool stopping = false;
};

void task_loop(const std::shared_ptr<Pool>& pool) {
  std::unique_lock<std::mutex> l(pool->mutex);
  for (;;) {
    pool->task_ready.wait(l, [&] { return pool->stopping || !pool->tasks.empty(); });
    // Stopping wins over queued work.
    if (pool->stopping) break;
    auto task = std::move(pool->tasks.front());
    pool->tasks.pop_front();
    l.unlock();
    run_guarded(task);
    // Destroys the captures before the mutex is taken again, since a capture's destructor may call
    // spawn(), which locks it.
    task = nullptr;
    l.lock();
  }
  --pool->live;
  pool->gone.notify_all();
}

void blocking_loop(const std::shared_ptr<Pool>& pool, std::function<void()> first) {
  run_guarded(first);
  first = nullptr;
  std::unique_lock<std::mutex> l(pool->mutex);
  for (;;) {
    ++pool->blocking_idle;
    bool woke = pool->blocking_ready.wait_for(l, kIdleWorkerLife,
                                    [&] { return pool->stopping || !pool->blocking.empty(); });
    --pool->blocking_idle;
    // `woke` is false only if the time ran out with the queue still empty. The counters drop under
    // the same lock, so spawn_blocking never counts on a worker that has decided to leave.
    if (!woke || pool->stopping) break;
    auto task = std::move(pool->blocking.front());
    pool->blocking.pop_front();
    l.unlock();
    run_guarded(task);
    task = nullptr;
    l.lock();
  }
  --pool->blocking_live;
  --pool->live;
  pool->gone.notify_all();
}

}  // namespace

struct TaskRuntime::Impl {
  std::shared_ptr<Pool> pool = std::make_shared<Pool>();
};

TaskRuntime::TaskRuntime(std::size_t task_threads, std::size_t max_blocking_workers)
    : impl_(new Impl) {
  auto& pool = impl_->pool;
  pool->max_blocking = max_blocking_workers == 0 ? 1 : max_blocking_workers;
  if (task_threads == 0) task_threads = 1;
  for (std::size_t i = 0; i < task_threads; ++i) {
    {
      std::lock_guard<std::mutex> l(pool->mutex);
      ++pool->live;
    }
    try {
      spawn_detached("chordova-task", kWorkerStack, [pool] { task_loop(pool); });
    } catch (const SpawnError&) {
      std::lock_guard<std::mutex> l(pool->mutex);
      --pool->live;
      log_error("chordova_lib::runtime", "failed to spawn a task thread");
    }
  }
}

// Waits for running functions to finish, so it must not be called from one of the pool's own
// threads: that thread would keep `live` above zero.
TaskRuntime::~TaskRuntime() {
  auto& pool = impl_->pool;
  std::deque<std::function<void()>> dropped_tasks, dropped_blocking;
  std::unique_lock<std::mutex> l(pool->mutex);
  pool->stopping = true;
  dropped_tasks.swap(pool->tasks);
  dropped_blocking.swap(pool->blocking);
  pool->task_ready.notify_all();
  pool->blocking_ready.notify_all();
  // Queued work is dropped outside the lock: its captures may call back in.
  l.unlock();
  dropped_tasks.clear();
  dropped_blocking.clear();
  l.lock();
  pool->gone.wait(l, [&] { return pool->live == 0; });
  l.unlock();
  delete impl_;
}

void TaskRuntime::spawn(std::function<void()> task) {
  auto& pool = impl_->pool;
  std::lock_guard<std::mutex> l(pool->mutex);
  if (pool->stopping) return;
  pool->tasks.push_back(std::move(task));
  pool->task_ready.notify_one();
}

// With 2 idle workers and 1 queued function the new one is queued; with 1 and 1 the idle worker is
// already spoken for, so a new worker starts unless the limit is reached.
void TaskRuntime::spawn_blocking(std::function<void()> task) {
  auto& pool = impl_->pool;
  std::unique_lock<std::mutex> l(pool->mutex);
  if (pool->stopping) return;
  // Waiting idle workers outnumber queued work: one of them takes it.
  if (pool->blocking_idle > pool->blocking.size() || pool->blocking_live >= pool->max_blocking) {
    pool->blocking.push_back(std::move(task));
    pool->blocking_ready.notify_one();
    return;
  }
  // Reserved before unlocking, so that concurrent callers cannot exceed the limit together.
  ++pool->blocking_live;
  ++pool->live;
  l.unlock();
  // Shared with the thread's lambda so the function can still be recovered here if the spawn
  // fails.
  auto shared_task = std::make_shared<std::function<void()>>(std::move(task));
  try {
    spawn_detached("chordova-worker", kWorkerStack,
                   [pool, shared_task] { blocking_loop(pool, std::move(*shared_task)); });
  } catch (const SpawnError&) {
    l.lock();
    --pool->blocking_live;
    --pool->live;
    pool->gone.notify_all();
    if (pool->blocking_live > 0) {
      // A running worker takes it when it is free.
      pool->blocking.push_back(std::move(*shared_task));
      pool->blocking_ready.notify_one();
    } else {
      log_error("chordova_lib::runtime", "failed to spawn thread");
    }
  }
}

// At least two task threads, even where hardware_concurrency() returns 0 for unknown.
TaskRuntime& runtime() {
  // Never destroyed: exit must not wait on a blocking task that never ends.
  static TaskRuntime* instance = new TaskRuntime(
      std::max(2u, std::thread::hardware_concurrency()), 64);
  return *instance;
}

}  // namespace chordova::base
