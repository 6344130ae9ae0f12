/*
 * Carries each library command from the dispatcher to a worker and back. A reader turns the
 * arguments into a job on the calling thread, the call is deferred, and the job then runs either
 * on the single queue thread or on a blocking worker of the runtime, where run_job turns
 * exceptions into failures before the reply is sent. The queue's state is shared under one mutex,
 * and stopping it lets queued jobs finish first.
 */
#include "app/library/frame.h"

#include <exception>

#include "base/log.h"
#include "base/panic.h"
#include "base/task_runtime.h"

namespace chordova::app::library_service {
namespace {

constexpr const char* kLogTarget = "chordova_lib::library";
constexpr std::size_t kQueueStack = 2 * 1024 * 1024;

std::vector<StateParam> states_of(bool uses_state) {
  if (!uses_state) return {};
  return {state_param<LibraryState>("state")};
}

}  // namespace

// The thread starts running during construction, so `thread_` must stay the last member: the
// mutex, the condition and the deque have to exist before run() uses them.
LibraryQueue::LibraryQueue()
    : thread_(base::Thread::spawn("chordova-library", kQueueStack, [this](std::stop_token stop) { run(stop); })) {}

LibraryQueue::~LibraryQueue() { stop(); }

void LibraryQueue::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void LibraryQueue::stop() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    stopping_ = true;
  }
  ready_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void LibraryQueue::run(std::stop_token stop) {
  std::unique_lock<std::mutex> l(mutex_);
  for (;;) {
    ready_.wait(l, [&] { return stopping_ || stop.stop_requested() || !jobs_.empty(); });
    // Checked after the wait, so a stop ends the loop only once the queue is empty: with three
    // jobs waiting, all three still run.
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // The job runs unlocked so that post() never waits for a command to finish.
    l.unlock();
    job();
    // Destroys the job's captures before the mutex is taken again.
    job = nullptr;
    l.lock();
  }
}

Answer read_error(std::string message, bool missing) {
  Json value = Json::object();
  value["missing"] = missing;
  value["message"] = std::move(message);
  return Answer::failure_value(std::move(value));
}

Answer read_error(const store::LibraryError& error) {
  return read_error(store::library_error_display(error),
                    error.kind == store::LibraryErrorKind::File && error.not_found);
}

Answer run_job(const Job& job, App& app) noexcept {
  try {
    return job(app);
  } catch (const std::exception& e) {
    base::record_current_exception();
    base::log_error(kLogTarget, "a library command failed inside: {}", e.what());
    return Answer::failure(e.what());
  } catch (...) {
    base::record_current_exception();
    return Answer::failure("a library command failed inside");
  }
}

void set_sync(Dispatcher& dispatcher, const std::shared_ptr<LibraryQueue>& queue, std::string_view name,
              Reader reader, bool uses_state) {
  dispatcher.set_handler(
      name,
      [queue, reader = std::move(reader)](Call& call) {
        // Runs before the call is deferred, so an argument error is thrown while the dispatcher
        // can still answer it directly.
        Job job = reader(call.args);
        auto reply = std::make_shared<Reply>(call.defer());
        App& app = call.app;
        queue->post([job = std::move(job), reply, &app] { reply->answer(run_job(job, app)); });
        return Answer::later();
      },
      states_of(uses_state));
}

void set_async(Dispatcher& dispatcher, std::string_view name, Reader reader, bool uses_state) {
  dispatcher.set_handler(
      name,
      [reader = std::move(reader)](Call& call) {
        Job job = reader(call.args);
        auto reply = std::make_shared<Reply>(call.defer());
        App& app = call.app;
        base::runtime().spawn_blocking([job = std::move(job), reply, &app] { reply->answer(run_job(job, app)); });
        return Answer::later();
      },
      states_of(uses_state));
}

}  // namespace chordova::app::library_service
