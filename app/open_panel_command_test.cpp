/*
 * Runs both open panel commands through a real dispatcher against a fake host that answers with a
 * preset panel_answer or drops the reply. Each test sets the host's answer, sends a JSON body
 * through call(), then checks the JSON that comes back and the request the host recorded.
 */
#include "app/open_panel_command.h"

#include <gtest/gtest.h>

#include <future>

#include "app/commands.h"
#include "app/testing/fake_host.h"

namespace chordova::app {
namespace {

// A host whose panel may be released without an answer.
class PanelHost : public testing::FakeHost {
 public:
  bool drop = false;
  // The request is recorded in both branches, so a test can inspect it even when no reply is sent.
  void show_open_panel(platform::OpenPanelRequest request, platform::OpenPanelReply reply) override {
    if (drop) {
      panels.push_back(std::move(request));
      return;  // the reply is released unanswered
    }
    FakeHost::show_open_panel(std::move(request), std::move(reply));
  }
};

// The host is declared before the application that keeps a pointer to it, so it is destroyed after
// it.
class OpenPanelCommands : public ::testing::Test {
 protected:
  OpenPanelCommands() : dispatcher_(app_, command_table()) {
    app_.attach_host(&host_);
    install_builtin_commands(dispatcher_);
    install_open_panel_commands(dispatcher_);
  }
  platform::IpcAnswer call(const char* command, const char* body) {
    std::promise<platform::IpcAnswer> answer;
    // The callback refers to the local promise, so call() must not return before the answer has
    // arrived. "main" is the one window choose_import accepts.
    dispatcher_.handle({command, body, false, "main"}, [&](platform::IpcAnswer a) { answer.set_value(std::move(a)); });
    return answer.get_future().get();
  }
  PanelHost host_;
  App app_;
  Dispatcher dispatcher_;
};

TEST_F(OpenPanelCommands, ChooseImportAnswersThePanel) {
  const char* args = R"({"title":"Import Tabs","extensions":["gp5","gpx"]})";
  host_.panel_answer = {{"/music/a.gp5", "/music/b.gpx"}, std::nullopt};
  EXPECT_EQ(call("choose_import", args).json, R"(["/music/a.gp5","/music/b.gpx"])");
  ASSERT_EQ(host_.panels.size(), 1u);
  EXPECT_EQ(host_.panels[0].title, "Import Tabs");
  EXPECT_EQ(host_.panels[0].extensions, (std::vector<std::string>{"gp5", "gpx"}));
  EXPECT_FALSE(host_.panels[0].folders);

  // No paths and no error stand for a cancelled panel.
  host_.panel_answer = {};
  EXPECT_EQ(call("choose_import", args).json, "[]");  // cancelled
  host_.panel_answer = {{}, "the open panel could not be shown (-5)"};
  auto failed = call("choose_import", args);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, "\"the open panel could not be shown (-5)\"");
  // The dropped reply breaks the promise in ask_panel, and the command reports kPanelClosed.
  host_.drop = true;
  EXPECT_EQ(call("choose_import", args).json, "\"the open panel closed without an answer\"");
}

TEST_F(OpenPanelCommands, DialogOpenChoosesFolders) {
  host_.panel_answer = {{"/music/Tabs", "/music/More"}, std::nullopt};
  EXPECT_EQ(call("plugin:dialog|open", R"({"options":{"directory":true,"multiple":true,"title":"Folders"}})").json,
            R"(["/music/Tabs","/music/More"])");
  EXPECT_TRUE(host_.panels.back().folders);
  EXPECT_EQ(host_.panels.back().title, "Folders");
  // The host still answers two paths; without `multiple` only the first comes back, as a plain
  // string.
  EXPECT_EQ(call("plugin:dialog|open", R"({"options":{"directory":true}})").json, R"("/music/Tabs")");
  host_.panel_answer = {};
  // Cancelling gives null here, where choose_import gives an empty list.
  EXPECT_EQ(call("plugin:dialog|open", R"({"options":{"directory":true}})").json, "null");
}

}  // namespace
}  // namespace chordova::app
