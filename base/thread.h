// Named threads with a chosen stack size. Nothing escapes a thread: an
// exception that leaves the body is recorded as a panic and ends only that
// thread.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace chordova::base {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr std::size_t kDetachedThreadStack = 2 * 1024 * 1024;

struct SpawnError : std::runtime_error {
  SpawnError() : std::runtime_error("failed to spawn thread") {}
};

// An owned, joinable thread with a stop request; the destructor requests stop
// and joins.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  // Throws SpawnError when the thread cannot be started. `name` is cut to the
  // 15 bytes the kernel keeps.
  static Thread spawn(std::string name, std::size_t stack_bytes,
                      std::function<void(std::stop_token)> body);

  void request_stop() noexcept;
  void join();
  bool joinable() const noexcept;

 private:
  struct Impl;
  Impl* impl_ = nullptr;
};

// A detached thread; throws SpawnError when it cannot be started.
void spawn_detached(std::string name, std::size_t stack_bytes, std::function<void()> body);

// The calling thread's name: its own name, else "main" on the process's main
// thread and "unnamed" elsewhere.
std::string current_thread_name();

// Names the calling thread (for the kernel, the panic record and the log).
void set_current_thread_name(const std::string& name);

// Marks the calling thread as the process's main thread.
void mark_main_thread();

// Runs at the start of every thread started here, before its body (the
// crash handler's alternate signal stack).
void set_thread_start_hook(void (*hook)());

}  // namespace chordova::base
