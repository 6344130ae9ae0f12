/*
 * Checks address parsing, the hand-over of files and the exit steps. A fake host records the
 * events and the activation tokens it is given, and start records are written to and read back
 * from a temporary folder. The usage queue is replaced by one that records what is sent, or by one
 * that never answers a flush, so the exit can be tested without a real queue thread.
 */
#include "app/run_events.h"

#include <gtest/gtest.h>

#include "app/opened_files.h"
#include "app/reports/last_start.h"
#include "app/testing/fake_host.h"
#include "app/testing/usage_queue.h"
#include "base/test_temp_folder.h"

namespace chordova::app {
namespace {

TEST(FileAddress, ToPath) {
  struct Case {
    const char* address;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///home/p/Tabs/a%20b.gp5", "/home/p/Tabs/a b.gp5"},
      {"file://localhost/home/p/a.gp5", "/home/p/a.gp5"},
      {"file://LOCALHOST/a", "/a"},
      {"file:/home/p/a.gp5", "/home/p/a.gp5"},
      {"other:///x/%C3%BC", "/x/\xC3\xBC"},  // the scheme is not looked at
      {"file:///a/100%zz", "/a/100%zz"},
      {"file://example.com/a.gp5", std::nullopt},
      {"file://127.0.0.1/a.gp5", std::nullopt},
      {"file://[::1]/a.gp5", std::nullopt},
      {"file:relative/a.gp5", std::nullopt},
      {"file://localhost", std::nullopt},
      {"/plain/path", std::nullopt},
      // A decoded "/" or NUL would name another file.
      {"file:///home/p/..%2F..%2Fetc%2Fpasswd", std::nullopt},
      {"file:///home/p/a%00.gp5", std::nullopt},
  };
  for (const Case& c : cases) {
    auto path = file_address_to_path(c.address);
    // Both sides are optional strings, so a refused address and a wrong path fail through the same
    // comparison, with the address in the message.
    EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, c.path) << c.address;
  }
}

// Registers OpenedFiles but neither Usage nor Sharing; tests that need those add them. The host is
// declared before the app, so it is destroyed after the app that holds its pointer.
class RunEvents : public ::testing::Test {
 protected:
  RunEvents() {
    app_.manage(std::make_shared<OpenedFiles>());
    app_.attach_host(&host_);
  }
  testing::FakeHost host_;
  App app_;
};

TEST_F(RunEvents, OpenedFilesAreKeptInOrderWithOneEvent) {
  push_opened_files(app_, {"/a.gp5", "/b c.gpx"}, "token-1");
  // An empty list must neither present the window nor emit, so the counts below come from the
  // first call alone.
  push_opened_files(app_, {});
  EXPECT_EQ(host_.events, (std::vector<std::pair<std::string, std::string>>{{"files-opened", "null"}}));
  EXPECT_EQ(host_.presented, std::vector<std::string>{"token-1"});
  EXPECT_EQ(app_.state<OpenedFiles>()->take(), (std::vector<std::filesystem::path>{"/a.gp5", "/b c.gpx"}));

  // A relaunch without files is the reopen: shown, nothing sent.
  handle_hand_over(app_, {}, "");
  EXPECT_EQ(host_.presented.size(), 2u);
  EXPECT_EQ(host_.events.size(), 1u);
}

TEST_F(RunEvents, ExitRecordsTheRunAndMarksTheStartEnded) {
  base::TestTempFolder folder;
  auto [usage, queue] = testing::record_usage(app_);
  *usage->start.lock() = usage::uptime_now();
  reports::write_last_start(folder.path(), {1, std::nullopt, "0.9.0", false});

  // The window is gone: the size kept at the close request counts.
  host_.window.exists = false;
  *usage->window_size.lock() = usage::WindowSize{900, 700};
  // main_window_size gives none here because the window no longer exists, so the 900 by 700 in the
  // message can only come from the size kept in Usage.
  run_exit_steps(app_, folder.path());

  ASSERT_EQ(queue->sent.size(), 1u);
  EXPECT_EQ(queue->sent[0].first, "ended");
  EXPECT_EQ(queue->sent[0].second.dump(), R"({"seconds":0,"window_width":900,"window_height":700})");
  EXPECT_EQ(queue->flushes, 1);
  EXPECT_TRUE(reports::read_last_start(folder.path())->ended);
}

// A queue whose thread is stuck: the flush is asked for and never answered.
struct StuckQueue : usage::UsageQueueEnd {
  bool ended = false;
  int flushes = 0;
  bool send(std::string, base::Json) override { return true; }
  // Drops the callback without calling it. The result tells whether the request was accepted:
  // false once the queue has ended, true while it is merely stuck.
  bool request_flush(std::function<void()>) override {
    ++flushes;
    return !ended;
  }
};

TEST_F(RunEvents, ExitDoesNotWaitForeverOnTheUsageQueue) {
  base::TestTempFolder folder;
  // Covers both ways a flush can go unanswered: refused at once, or accepted with a callback that
  // never runs, where only the time limit lets the exit go on.
  for (bool ended : {true, false}) {
    App app;
    app.attach_host(&host_);
    auto usage = std::make_shared<usage::Usage>();
    auto queue = std::make_shared<StuckQueue>();
    queue->ended = ended;
    usage->fill_queue(queue);
    app.manage(usage);
    app.manage(std::make_shared<usage::Sharing>(std::nullopt, usage::Answer{}));
    // Written anew on each pass; otherwise the mark left by the first pass would satisfy the check
    // in the second.
    reports::write_last_start(folder.path(), {1, std::nullopt, "0.9.0", false});
    run_exit_steps(app, folder.path());  // returns after at most the bounded wait
    EXPECT_EQ(queue->flushes, 1);
    EXPECT_TRUE(reports::read_last_start(folder.path())->ended);
  }
}

TEST_F(RunEvents, ExitWithoutUsageStillMarksTheStart) {
  base::TestTempFolder folder;
  reports::write_last_start(folder.path(), {1, std::nullopt, "0.9.0", false});
  run_exit_steps(app_, folder.path());
  EXPECT_TRUE(reports::read_last_start(folder.path())->ended);
  run_exit_steps(app_, std::nullopt);  // no data folder: nothing to do
}

}  // namespace
}  // namespace chordova::app
