// The task runtime: a pool of threads for short tasks and a growing pool of
// workers for blocking ones (files, network, longer library work). An
// exception that leaves a task is recorded as a panic and ends only that task.
#pragma once

#include <cstddef>
#include <functional>

namespace chordova::base {

class TaskRuntime {
 public:
  TaskRuntime(std::size_t task_threads, std::size_t max_blocking_workers);
  ~TaskRuntime();  // drains nothing further; waits for running work
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);

 private:
  struct Impl;
  Impl* impl_;
};

// The process-wide runtime, made on first use.
TaskRuntime& runtime();

}  // namespace chordova::base
