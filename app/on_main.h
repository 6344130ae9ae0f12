// Work that must run on the main loop, from a command that waits for it. A
// command delivered on the main thread runs it at once, as waiting there
// would never end.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>

#include "platform/host/host.h"

namespace chordova::app {

inline bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

template <class Fn>
auto run_on_main(platform::Host& host, Fn fn) -> decltype(fn()) {
  if (on_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
  auto result = task->get_future();
  host.post_to_main([task] { (*task)(); });
  return result.get();
}

}  // namespace chordova::app
