/*
 * Drives the tuner's commands through a real dispatcher, with a fake audio layer holding one
 * microphone and a fake host for the window. The window question is tested by itself, first with a
 * host that answers at once and then with one whose main loop no longer runs anything. The command
 * tests share Program, which wires app, dispatcher and tuner together and turns each asynchronous
 * answer into a plain return value.
 */
#include <future>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/testing/fake_host.h"
#include "app/testing/usage_queue.h"
#include "app/tuner/tuner_control.h"
#include "base/test_temp_folder.h"
#include "platform/audio/fake_layer.h"

namespace chordova::app::tuner {
namespace {
namespace audio = platform::audio;

// A host whose main loop has ended: what is posted waits for ever, or is
// dropped unrun.
struct EndedHost : testing::FakeHost {
  // Chooses between the two endings: true destroys the task unrun, false keeps it and whatever it
  // captured alive in waiting.
  bool drops = false;
  std::mutex mutex;
  std::vector<std::function<void()>> waiting;
  void post_to_main(std::function<void()> task) override {
    if (drops) return;
    std::lock_guard l(mutex);
    waiting.push_back(std::move(task));
  }
};

std::shared_ptr<audio::FakeLayer> one_microphone() {
  auto layer = std::make_shared<audio::FakeLayer>();
  layer->add_device({"fake:mic", "Mic", audio::Direction::Input, 48000, 1});
  layer->set_default(audio::Direction::Input, "fake:mic");
  return layer;
}

// The control thread outlives a test: its app and host are never freed, and
// stay reachable from here.
struct Kept {
  testing::FakeHost* host;
  App* app;
  Dispatcher* dispatcher;
};
auto* const kept = new std::vector<Kept>();  // never destroyed: the leak check runs after static destructors

// Builds the app in the order the parts need: the host is attached before the tuner starts, so a
// window query finds it. The raw pointers are deliberately not deleted.
struct Program {
  testing::FakeHost* host;
  App* app = new App();
  Dispatcher* dispatcher = new Dispatcher(*app, command_table());
  std::shared_ptr<TunerControl> control;

  Program(testing::FakeHost* h, const std::filesystem::path& data) : host(h) {
    kept->push_back({host, app, dispatcher});
    app->attach_host(host);
    StartupHooks hooks;
    install_tuner(*dispatcher, hooks);
    control = start_tuner(*app, data, one_microphone());
  }

  // Blocks until the dispatcher answers, on whichever thread that happens, and has no time limit:
  // a command that does not answer hangs the test.
  platform::IpcAnswer call(std::string command, std::string body = "{}") {
    // Shared because std::function needs a callable that can be copied, which a promise cannot.
    auto answer = std::make_shared<std::promise<platform::IpcAnswer>>();
    auto got = answer->get_future();
    platform::IpcRequest r;
    r.command = std::move(command);
    r.body = std::move(body);
    dispatcher->handle(std::move(r), [answer](platform::IpcAnswer a) { answer->set_value(std::move(a)); });
    return got.get();
  }
};

TEST(TunerWindow, ShownOnlyWhenItExistsIsVisibleAndNotMinimised) {
  struct Case {
    bool exists, visible, minimised, shown;
  };
  testing::FakeHost host;
  App app;
  app.attach_host(&host);
  for (const Case& c : {Case{true, true, false, true}, Case{true, true, true, false}, Case{true, false, false, false},
                        Case{false, false, false, false}}) {
    host.window.exists = c.exists;
    host.window.visible = c.visible;
    host.window.minimised = c.minimised;
    EXPECT_EQ(main_window_shown(app), c.shown);
  }
  // Without a host there is no window to ask about, and that must read as not shown.
  app.attach_host(nullptr);
  EXPECT_FALSE(main_window_shown(app));
}

TEST(TunerWindow, AnEndedMainLoopCountsAsNotShown) {
  for (const bool drops : {false, true}) {
    EndedHost host;
    host.drops = drops;
    App app;
    app.attach_host(&host);
    // Starts as true, so the false expected below has to come from the function.
    bool shown = true;
    // Asks from another thread, as the control thread would. The 20 ms limit ends the wait for a
    // task that is kept but not run.
    std::thread asking([&] { shown = main_window_shown(app, std::chrono::milliseconds(20)); });
    asking.join();
    EXPECT_FALSE(shown) << drops;
  }
}

TEST(TunerCommands, AnswerStateChoiceAndRefusal) {
  base::TestTempFolder folder;
  auto* host = new testing::FakeHost();
  host->window.visible = false;  // nothing is opened
  Program program(host, folder.path());

  platform::IpcAnswer started = program.call("tuner_start");
  ASSERT_TRUE(started.ok);
  EXPECT_EQ(started.json,
            R"({"access":"allowed","devices":[{"id":"fake:mic","name":"Mic"}],"chosen":null,"heard":null,"missing":null,"failed":false})");

  // A refused choice must leave no trace, so the settings file may not exist yet; the accepted
  // choice below creates it.
  platform::IpcAnswer refused = program.call("tuner_choose_input", R"({"id":"fake:none"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("no such input device")");
  EXPECT_FALSE(std::filesystem::exists(folder / "audio-input.json"));

  platform::IpcAnswer chosen = program.call("tuner_choose_input", R"({"id":"fake:mic"})");
  ASSERT_TRUE(chosen.ok);
  EXPECT_NE(chosen.json.find(R"("chosen":{"id":"fake:mic","name":"Mic"})"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(folder / "audio-input.json"));

  platform::IpcAnswer settings = program.call("tuner_open_settings");
  EXPECT_TRUE(settings.ok);
  EXPECT_EQ(settings.json, "null");
}

TEST(TunerCommands, StopRecordsTunedOnceWithTheTunerScreen) {
  base::TestTempFolder folder;
  auto* host = new testing::FakeHost();
  host->window.visible = false;
  Program program(host, folder.path());
  auto queue = testing::record_usage(*program.app).queue;

  ASSERT_TRUE(program.call("tuner_start").ok);
  // The first stop ends the use and records it; the second finds nothing in use and must add no
  // event, though it answers the same.
  EXPECT_EQ(program.call("tuner_stop").json, "null");
  EXPECT_EQ(program.call("tuner_stop").json, "null");
  // The queue guards its list with this mutex, as events may come from other threads.
  std::lock_guard l(queue->mutex);
  ASSERT_EQ(queue->sent.size(), 1u);
  EXPECT_EQ(queue->sent[0].first, "tuned");
  EXPECT_EQ(queue->sent[0].second.dump(), R"({"seconds":0,"state":"listening","input":"default","screen":"tuner"})");
}

// At exit the main loop no longer answers the control thread's window query;
// ending the use must not wait for that thread.
TEST(TunerCommands, ExitEndsTheUseWhileTheWindowQueryGoesUnanswered) {
  base::TestTempFolder folder;
  Program program(new EndedHost(), folder.path());
  // Started on the control directly, not by a command, so the test does not depend on an answer
  // that might wait for the window query.
  program.control->start();
  record_tuner_session(*program.app);
  EXPECT_FALSE(program.control->on());
}

}  // namespace
}  // namespace chordova::app::tuner
