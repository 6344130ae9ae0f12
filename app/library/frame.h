// The frame every library command runs in: the one library lock held for the
// operation alone, the answers for a poisoned lock and for a library that did
// not open (no event), "library-changed" after each attempt on the open
// library, and answers written after the lock is released. Synchronous
// commands read their arguments on the delivering thread and then run, in the
// order they arrived, on one library thread, so that the main loop never waits
// for the lock.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/dispatcher.h"
#include "app/library/json_out.h"
#include "base/guarded.h"
#include "base/thread.h"
#include "library/library_error.h"
#include "library/startup.h"

namespace chordova::app::library_service {

namespace store = ::chordova::library;
using store::Library;
using store::LibraryState;

inline constexpr std::string_view kLibraryChanged = "library-changed";
inline constexpr std::string_view kNotOpenYet = "the library is not open yet";

// Runs jobs one at a time, in the order posted, on its own named thread.
class LibraryQueue {
 public:
  LibraryQueue();
  ~LibraryQueue();  // runs what is queued, then stops
  LibraryQueue(const LibraryQueue&) = delete;
  LibraryQueue& operator=(const LibraryQueue&) = delete;

  void post(std::function<void()> job);
  // Waits for the queued jobs and ends the thread; later posts run nothing.
  void stop();

 private:
  void run(std::stop_token stop);
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  base::Thread thread_;
};

struct Done {};

// What the locked part of a command gave: the frame's own refusal, answered
// as it is and never followed by the event, or the operation's result.
template <class T>
struct Held {
  std::optional<std::string> refused;
  std::optional<store::Result<T>> result;
};

template <class R>
struct ResultValue;
template <class T>
struct ResultValue<store::Result<T>> {
  using type = T;
};

template <class Op>
using HeldOf = Held<typename ResultValue<std::invoke_result_t<Op, Library&>>::type>;

// Looks up the state, locks, refuse a poisoned lock or a
// library that did not open, run `op` on the open library, unlock. An
// exception that leaves `op` poisons the lock for the rest of the run.
template <class Op>
HeldOf<Op> hold_library(App& app, Op&& op) {
  HeldOf<Op> held;
  auto state = app.state<LibraryState>();
  if (!state) {
    held.refused = "the library state is not registered";
    return held;
  }
  std::optional<LibraryState::Locked> locked;
  try {
    locked.emplace(state->lock());
  } catch (const base::PoisonedLock& e) {
    held.refused = e.what();
    return held;
  }
  auto& value = **locked;
  if (!value) {
    held.refused = std::string(kNotOpenYet);
    return held;
  }
  if (auto* text = std::get_if<std::string>(&*value)) {
    held.refused = *text;
    return held;
  }
  held.result.emplace(op(std::get<Library>(*value)));
  return held;
}

// Turns a Status into the Result a Held carries.
inline store::Result<Done> done(store::Status status) {
  if (!status) return base::unexpected(status.error());
  return Done{};
}

inline void announce(App& app) { app.emit(kLibraryChanged, nullptr); }

inline Answer text_answer(JsonOut& out) { return Answer::success_text(out.take()); }

// A changing command answering null: the event follows every attempt.
template <class Op>
Answer change(App& app, Op&& op) {
  auto held = hold_library(app, [&](Library& library) { return done(op(library)); });
  if (held.refused) return Answer::failure(std::move(*held.refused));
  announce(app);
  if (!*held.result) return Answer::failure(store::library_error_display(held.result->error()));
  return Answer::success();
}

// A changing command answering a record written by `write` (T& -> Answer)
// after the lock is released; the event follows every attempt.
template <class Op, class Write>
Answer change_to(App& app, Op&& op, Write&& write) {
  auto held = hold_library(app, std::forward<Op>(op));
  if (held.refused) return Answer::failure(std::move(*held.refused));
  announce(app);
  if (!*held.result) return Answer::failure(store::library_error_display(held.result->error()));
  return write(**held.result);
}

// A reading command: no event.
template <class Op, class Write>
Answer look(App& app, Op&& op, Write&& write) {
  auto held = hold_library(app, std::forward<Op>(op));
  if (held.refused) return Answer::failure(std::move(*held.refused));
  if (!*held.result) return Answer::failure(store::library_error_display(held.result->error()));
  return write(**held.result);
}

// The error form {missing, message} of the reading commands and of the
// duplication of an exercise.
Answer read_error(std::string message, bool missing);
Answer read_error(const store::LibraryError& error);

// A command's work once its arguments are read.
using Job = std::function<Answer(App&)>;
// Reads the arguments (an argument error is thrown as the dispatcher's) and
// answers the job that does the rest.
using Reader = std::function<Job(const Args&)>;

// A synchronous command: the arguments are read on the delivering thread,
// the job runs on the library queue.
void set_sync(Dispatcher& dispatcher, const std::shared_ptr<LibraryQueue>& queue, std::string_view name,
              Reader reader, bool uses_state = true);
// An asynchronous command: the arguments are read in the dispatcher's task,
// the job runs on a blocking worker of the task runtime (it may wait for the
// lock and copy or read files).
void set_async(Dispatcher& dispatcher, std::string_view name, Reader reader, bool uses_state = true);

// Runs a job; an exception that leaves it (the lock is poisoned by then) is
// recorded as a panic and answered as the command's failure.
Answer run_job(const Job& job, App& app) noexcept;

}  // namespace chordova::app::library_service
