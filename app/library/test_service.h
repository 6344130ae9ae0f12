// A library service on a real library in a temporary folder, driven through
// the dispatcher as the interface drives it, for the service's tests.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/library/frame.h"
#include "app/library/install.h"
#include "app/opened_files.h"
#include "library/startup.h"
#include "library/test_library.h"

namespace chordova::app::library_service::testing {

class EventHost : public platform::Host {
 public:
  std::optional<std::string> create_main_window(const platform::WindowConfig&) override { return std::nullopt; }
  void show_main_window() override {}
  void quit(int) override {}
  void post_to_main(std::function<void()> task) override { task(); }
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard<std::mutex> l(mutex);
    events.emplace_back(std::string(event) + " " + payload);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> l(mutex);
    return std::exchange(events, {});
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

// One answer: ok or not, the body (a JSON text, or raw bytes), and the events
// sent while the command ran.
struct Outcome {
  bool ok = false;
  std::string body;
  bool bytes = false;
  std::vector<std::string> events;

  // The answer's text when it is a JSON string, else the body.
  std::string text() const {
    if (bytes) return body;
    auto v = base::Json::parse(body, nullptr, false);
    return !v.is_discarded() && v.is_string() ? v.get<std::string>() : body;
  }
  base::Json json() const { return base::Json::parse(body); }
  bool changed() const { return events == std::vector<std::string>{"library-changed null"}; }
};

class Service {
 public:
  Service() : queue_(std::make_shared<LibraryQueue>()), dispatcher_(app_, command_table()) {
    install_library_commands(dispatcher_, queue_);
    app_.attach_host(&host_);
    app_.manage(opened_);
  }
  ~Service() {
    queue_->stop();
    app_.attach_host(nullptr);
  }

  void open_library() {
    state_ = store::make_library_state(folder_.path());
    app_.manage(state_);
  }
  // A library.sqlite written by a newer schema: the library does not open.
  void open_newer_library() {
    store::testing::run_sql(folder_.path() / "library.sqlite", "PRAGMA user_version = 23");
    open_library();
  }
  void fail_library(std::string text) {
    state_ = std::make_shared<LibraryState>(store::LibraryOrError(std::move(text)));
    app_.manage(state_);
  }

  // Sends one command and waits for its answer.
  Outcome call(const std::string& command, const std::string& body = "{}") {
    host_.take();
    std::mutex m;
    std::condition_variable done;
    std::optional<platform::IpcAnswer> answer;
    platform::IpcRequest request;
    request.command = command;
    request.body = body;
    EXPECT_TRUE(dispatcher_.invoke(std::move(request), [&](platform::IpcAnswer a) {
      std::lock_guard<std::mutex> l(m);
      answer = std::move(a);
      done.notify_all();
    })) << command;
    std::unique_lock<std::mutex> l(m);
    done.wait(l, [&] { return answer.has_value(); });
    return {answer->ok, answer->json, answer->bytes_payload, host_.take()};
  }

  store::Library& library() { return std::get<store::Library>(**state_->lock_ignoring_poison()); }
  const std::filesystem::path& folder() const { return folder_.path(); }
  App& app() { return app_; }
  Dispatcher& dispatcher() { return dispatcher_; }
  const std::shared_ptr<LibraryQueue>& queue() { return queue_; }
  std::shared_ptr<LibraryState> state() { return state_; }
  std::shared_ptr<OpenedFiles> opened() { return opened_; }

 private:
  store::testing::TempFolder folder_;
  EventHost host_;
  App app_;
  std::shared_ptr<LibraryQueue> queue_;
  Dispatcher dispatcher_;
  std::shared_ptr<LibraryState> state_;
  std::shared_ptr<OpenedFiles> opened_ = std::make_shared<OpenedFiles>();
};

}  // namespace chordova::app::library_service::testing
