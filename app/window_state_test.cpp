/*
 * Exercises saving, reading back, debouncing and closing against a fake host whose geometry the
 * tests set directly. Files go to temporary folders. Most tests call the handlers on their own
 * thread; the burst test alone starts a saving thread. The last test runs the exit steps without
 * such a thread, so a file that appears can only come from them.
 */
#include "app/window_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/run_events.h"
#include "app/testing/fake_host.h"
#include "app/usage/usage.h"
#include "base/test_temp_folder.h"

namespace chordova::app {
namespace {

using platform::WindowGeometry;

TEST(WindowState, SavedStateReadsBackAndDamageGivesTheDefault) {
  base::TestTempFolder folder;
  testing::FakeHost host;
  // The values are x, y, width, height, maximised, fullscreen and placed. A placed, normal window
  // is recorded as it stands, without borrowing from an older record.
  host.window.geometry = {30, 40, 1300, 900, false, false, true};
  save_window_state_on_main(host, folder.path());
  auto read = read_window_state(folder.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(std::tie(read->x, read->y, read->width, read->height), std::make_tuple(30, 40, 1300, 900));

  // The last text is well formed but names "width" twice, which the strict parser must refuse
  // rather than pick one. The one before it parses and fails only on its zero width.
  for (const char* damaged : {"", "{", "[]", R"({"main":{"width":"wide"}})", R"({"main":{"width":0,"height":5,"x":0,"y":0}})",
                              R"({"main":{"width":5,"width":6,"height":5,"x":0,"y":0}})"}) {
    base::write_test_file(folder / ".window-state.json", damaged);
    EXPECT_FALSE(read_window_state(folder.path())) << damaged;
  }
}

TEST(WindowState, MaximisedAndUnplacedWindowsKeepTheirNormalPlace) {
  const WindowGeometry before{100, 50, 1200, 800, false, false, true};
  // Maximised: the normal size and place stay on record.
  auto maximised = base::Json::parse(window_state_json({0, 0, 1920, 1200, true, false, true}, true, before))["main"];
  EXPECT_EQ(maximised["width"], 1200);
  EXPECT_EQ(maximised["x"], 100);
  EXPECT_EQ(maximised["maximized"], true);
  // Wayland reports no position: the stored one is kept, the size follows.
  auto unplaced = base::Json::parse(window_state_json({0, 0, 1000, 700, false, false, false}, true, before))["main"];
  EXPECT_EQ(unplaced["x"], 100);
  EXPECT_EQ(unplaced["y"], 50);
  EXPECT_EQ(unplaced["width"], 1000);
}

TEST(WindowState, ABurstOfChangesGivesOneSave) {
  SaveChannel channel;
  // All twenty messages are pending before the thread starts: the outer wait takes one, the inner
  // loop the other nineteen, and a single save follows 500 ms of quiet.
  for (int i = 0; i < 20; ++i) channel.send();
  std::atomic<int> saves{0};
  std::thread saver([&] { save_window_state_debounced(channel, [&] { saves.fetch_add(1); }); });
  while (saves.load() == 0) std::this_thread::yield();
  // Closing waits until a save has been seen, so that save came from the quiet time running out
  // and not from the closing. join returns because the loop then finds nothing pending on a closed
  // channel.
  channel.close();
  saver.join();
  EXPECT_EQ(saves.load(), 1);
}

TEST(WindowState, ClosingTheMainWindowKeepsItsSizeAndEndsTheRun) {
  testing::FakeHost host;
  App app;
  app.attach_host(&host);
  auto usage = std::make_shared<usage::Usage>();
  app.manage(usage);
  auto channel = std::make_shared<SaveChannel>();
  app.manage(std::make_shared<WindowSaveSignal>(WindowSaveSignal{channel}));

  platform::WindowEvent close;
  // The label keeps its default, which must be "main" for the close to count. The geometry is not
  // set either, so the width of 1200 below is the fake host's own.
  close.kind = platform::WindowEventKind::CloseRequested;
  EXPECT_TRUE(handle_window_event(app, close));  // kept until the exit steps have read it
  EXPECT_EQ(host.quits, 1);
  auto kept = *usage->window_size.lock();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->width, 1200u);

  close.label = "other";
  EXPECT_FALSE(handle_window_event(app, close));
  EXPECT_EQ(host.quits, 1);

  platform::WindowEvent moved;
  moved.kind = platform::WindowEventKind::Moved;
  handle_window_event(app, moved);
  // The deadline is already here, so this passes only if the move has left a message behind.
  EXPECT_TRUE(channel->wait_until(std::chrono::steady_clock::now()));
}

TEST(WindowState, AChangeInsideTheQuietTimeIsSavedByTheExitSteps) {
  base::TestTempFolder folder;
  testing::FakeHost host;
  App app;
  app.attach_host(&host);
  app.manage(std::make_shared<WindowSaveSignal>(WindowSaveSignal{std::make_shared<SaveChannel>()}));

  // Nothing changed: the exit writes nothing.
  run_exit_steps(app, folder.path());
  EXPECT_FALSE(read_window_state(folder.path()));

  platform::WindowEvent resized;
  resized.kind = platform::WindowEventKind::Resized;
  host.window.geometry = {30, 40, 1111, 777, false, false, true};
  handle_window_event(app, resized);
  run_exit_steps(app, folder.path());
  auto read = read_window_state(folder.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(std::tie(read->width, read->height), std::make_tuple(1111, 777));
}

}  // namespace
}  // namespace chordova::app
