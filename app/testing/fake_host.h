// A host for unit tests: runs posted work at once, keeps what was emitted,
// shown and set, and answers window and panel queries from its fields.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/host/host.h"

namespace chordova::app::testing {

// Takes the place of the real window system by doing everything inside the call that asks for it,
// on the caller's thread. Calls leave their traces in public lists in the order they came, and a
// test sets the window, panel_answer and fail_item fields beforehand to steer the answers. Nothing
// here takes a lock, so a test that calls it from several threads must keep them apart.
class FakeHost : public platform::Host {
 public:
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> presented;  // activation tokens, "" for show_main_window
  platform::WindowState window{true, true, false, true, {10, 20, 1200, 800, false, false, true}};
  std::vector<platform::Submenu> menu;
  platform::AboutInfo about;
  std::vector<std::pair<std::string, std::string>> labels;
  std::vector<std::pair<std::string, bool>> enabled;
  std::optional<std::string> fail_item;  // an id whose change fails
  platform::OpenPanelAnswer panel_answer;
  std::vector<platform::OpenPanelRequest> panels;
  int quits = 0;

  std::optional<std::string> create_main_window(const platform::WindowConfig&) override { return std::nullopt; }
  void show_main_window() override { presented.emplace_back(); }
  void present_main_window(const std::string& token) override { presented.push_back(token); }
  void quit(int) override { ++quits; }
  // The task has finished when this returns, so a caller that then waits for its result does not
  // block.
  void post_to_main(std::function<void()> task) override { task(); }
  void emit(std::string_view event, std::string payload) override { events.emplace_back(event, std::move(payload)); }
  platform::WindowState main_window_state() override { return window; }
  // The handler is dropped, so a test cannot choose a menu item through this host.
  std::optional<std::string> set_menu(std::vector<platform::Submenu> m, platform::AboutInfo a,
                                      platform::MenuHandler) override {
    menu = std::move(m);
    about = std::move(a);
    return std::nullopt;
  }
  std::optional<std::string> set_menu_item_label(const std::string& id, const std::string& label) override {
    // An empty fail_item equals no id, so changes succeed until a test names one. A failing change
    // is not recorded.
    if (fail_item == id) return "no such item " + id;
    labels.emplace_back(id, label);
    return std::nullopt;
  }
  std::optional<std::string> set_menu_item_enabled(const std::string& id, bool on) override {
    if (fail_item == id) return "no such item " + id;
    enabled.emplace_back(id, on);
    return std::nullopt;
  }
  void show_open_panel(platform::OpenPanelRequest request, platform::OpenPanelReply reply) override {
    // Recorded before the reply runs, so the reply can already find its own request in panels.
    panels.push_back(std::move(request));
    reply(panel_answer);
  }
};

}  // namespace chordova::app::testing
