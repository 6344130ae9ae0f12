/*
 * Tests the start-up sequence itself, with a fake host and hooks that write their names into a
 * list. The list shows which steps ran and in what order when setup succeeds, when the window or
 * the menu fails, and when a step throws or panics. Two further tests check the log lines and the
 * text that names the machine.
 */
#include "app/startup.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/features.h"
#include "base/log.h"
#include "base/panic.h"

namespace chordova::app {
namespace {

// Keeps the window configurations and events it receives. A posted task runs at once inside
// post_to_main, so there is no main loop to drive.
class FakeHost : public platform::Host {
 public:
  std::optional<std::string> window_error;
  std::vector<platform::WindowConfig> windows;
  std::vector<std::pair<std::string, std::string>> events;

  std::optional<std::string> create_main_window(const platform::WindowConfig& config) override {
    // Recorded before the error is returned, so a failed attempt is counted too.
    windows.push_back(config);
    return window_error;
  }
  void show_main_window() override {}
  void quit(int) override {}
  void post_to_main(std::function<void()> task) override { task(); }
  void emit(std::string_view event, std::string payload) override { events.emplace_back(event, payload); }
};

class StartupTest : public ::testing::Test {
 protected:
  // The dispatcher refers to the app, so app_ has to stay declared before dispatcher_.
  StartupTest() : dispatcher_(app_, command_table()) {}

  // The context refers to the fixture's own host, app and dispatcher. Its folders are empty, so
  // setup_app installs neither the panic record nor the crash handler.
  SetupContext context() { return SetupContext{host_, app_, dispatcher_, {}, platform::WindowConfig{}, "0.9.0", {}}; }

  // Hooks that write their names into `ran_`.
  StartupHooks recording_hooks() {
    // Only six hooks are set; the others stay empty, which also shows that empty steps are
    // skipped.
    StartupHooks hooks;
    auto step = [this](const char* name) { return [this, name](SetupContext&) { ran_.push_back(name); }; };
    hooks.marketplace = step("marketplace");
    hooks.reports = step("reports");
    hooks.audio_output = step("audio_output");
    hooks.library = step("library");
    hooks.menu = [this](SetupContext&) -> std::optional<std::string> {
      ran_.push_back("menu");
      // Read when the hook runs, so a test may set menu_error_ after it has built the hooks.
      return menu_error_;
    };
    hooks.update_loop = step("update_loop");
    return hooks;
  }

  FakeHost host_;
  App app_;
  Dispatcher dispatcher_;
  std::vector<std::string> ran_;
  std::optional<std::string> menu_error_;
};

TEST_F(StartupTest, RunsTheStepsInOrderAndRegistersFeatures) {
  SetupContext ctx = context();
  EXPECT_EQ(setup_app(ctx, recording_hooks()), std::nullopt);
  ASSERT_EQ(host_.windows.size(), 1u);
  EXPECT_EQ(host_.windows[0].label, "main");
  EXPECT_EQ(ran_, (std::vector<std::string>{"marketplace", "reports", "audio_output", "library", "menu", "update_loop"}));
  ASSERT_NE(app_.state<Features>(), nullptr);
  EXPECT_TRUE(app_.state<Features>()->names.empty());
}

TEST_F(StartupTest, AWindowThatCannotBeMadeStopsEverything) {
  host_.window_error = "no display";
  SetupContext ctx = context();
  EXPECT_EQ(setup_app(ctx, recording_hooks()), "no display");
  // The window comes first, so its failure returns before the features are registered and before a
  // hook runs.
  EXPECT_TRUE(ran_.empty());
  EXPECT_EQ(app_.state<Features>(), nullptr);
}

TEST_F(StartupTest, AFailingStepIsPassedByButAFailingMenuStopsSetup) {
  StartupHooks hooks = recording_hooks();
  hooks.reports = [](SetupContext&) { throw std::runtime_error("no reports"); };
  menu_error_ = "the menu could not be set";
  SetupContext ctx = context();
  EXPECT_EQ(setup_app(ctx, hooks), "the menu could not be set");
  // "reports" is missing because its replacement throws without recording itself, and the steps
  // after it still run. "update_loop" is missing because the menu's error ended setup.
  EXPECT_EQ(ran_, (std::vector<std::string>{"marketplace", "audio_output", "library", "menu"}));
}

TEST_F(StartupTest, APanickingStepIsNotPassedBy) {
  StartupHooks hooks = recording_hooks();
  hooks.reports = [](SetupContext&) { base::panic("reports state twice"); };
  SetupContext ctx = context();
  // run_step passes a panic on and does not log it as a failed step, so audio_output is never
  // reached.
  EXPECT_THROW(setup_app(ctx, hooks), base::Panic);
  EXPECT_EQ(ran_, (std::vector<std::string>{"marketplace"}));
}

TEST_F(StartupTest, LogsTheMachineAndTheFeaturesLine) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time from sharing a folder.
  fs::path folder = fs::temp_directory_path() / ("chordova-startup-log-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  base::start_file_log(folder, std::nullopt);
  SetupContext ctx = context();
  EXPECT_EQ(setup_app(ctx, StartupHooks{}), std::nullopt);
  base::stop_file_log();
  std::ifstream in(folder / "Chordova.log");
  std::stringstream log;
  log << in.rdbuf();
  // setup_app filled ctx.facts, so the expected line is built from the same facts it logged,
  // whatever the machine.
  EXPECT_NE(log.str().find(" INFO  chordova_lib: " + startup_line("0.9.0", ctx.facts) + "\n"), std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find(" INFO  chordova_lib::features: features: none\n"), std::string::npos) << log.str();
  fs::remove_all(folder);
}

TEST(StartupLine, NamesTheSystemLinux) {
  MachineFacts facts{"12", "ThinkPad X1", "Intel(R) Core(TM) i7", "16 GB"};
  // The fact holds only "12"; the word "Linux" is added when the line is built.
  EXPECT_EQ(startup_line("0.9.0", facts), "Chordova 0.9.0 on Linux 12, ThinkPad X1, Intel(R) Core(TM) i7, 16 GB");
}

}  // namespace
}  // namespace chordova::app
