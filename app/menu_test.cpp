/*
 * Checks the menu's layout, the events its items cause and the commands that update them. The
 * layout tests compare plain values, while the fixture joins an app and a dispatcher to a fake
 * host that records events, shown windows, labels and enabled states. Most expectations therefore
 * read the host's records after a call.
 */
#include "app/menu.h"

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/testing/fake_host.h"

namespace chordova::app {
namespace {

using platform::MenuEntry;

// Flattens a submenu to one line so that a whole bar can be compared at once: " |" for a
// separator, the enum number in brackets for a standard item, and for a custom one its id, "(off)"
// when disabled, and "=" with the accelerator, as in "zoom-in(off)=CmdOrCtrl+=".
std::string describe(const platform::Submenu& submenu) {
  std::string out = submenu.title + ":";
  for (const MenuEntry& e : submenu.entries) {
    if (e.kind == MenuEntry::Kind::Separator) out += " |";
    else if (e.kind == MenuEntry::Kind::Standard) out += " [" + std::to_string(static_cast<int>(e.standard)) + "]";
    else out += " " + e.id + (e.enabled ? "" : "(off)") + (e.accelerator ? "=" + *e.accelerator : "");
  }
  return out;
}

TEST(Menu, BarHoldsTheSixSubmenusWithoutMacOnlyItems) {
  using S = platform::StandardMenuItem;
  // Takes the numbers from the enum just as describe does, so reordering its values does not break
  // the expected text.
  auto n = [](S s) { return std::to_string(static_cast<int>(s)); };
  std::vector<std::string> bar;
  for (const auto& submenu : application_menu("Chordova")) bar.push_back(describe(submenu));
  EXPECT_EQ(bar, (std::vector<std::string>{
                     "Chordova: [" + n(S::About) + "] menu-check-for-updates | settings=CmdOrCtrl+, | [" + n(S::Quit) + "]",
                     "File: menu-new-exercise=CmdOrCtrl+N menu-new-routine=CmdOrCtrl+Shift+N menu-import-tabs=CmdOrCtrl+O "
                     "menu-import-exercises=CmdOrCtrl+Shift+O | [" + n(S::CloseWindow) + "]",
                     "Edit: [" + n(S::Undo) + "] [" + n(S::Redo) + "] | [" + n(S::Cut) + "] [" + n(S::Copy) + "] [" +
                         n(S::Paste) + "] [" + n(S::SelectAll) + "]",
                     "View: toggle-sidebar=Ctrl+Cmd+S | zoom-reset(off)=CmdOrCtrl+0 zoom-in(off)=CmdOrCtrl+= "
                     "zoom-out(off)=CmdOrCtrl+- | [" + n(S::FullScreen) + "]",
                     "Window: [" + n(S::Minimize) + "] [" + n(S::Zoom) + "] | [" + n(S::CloseWindow) + "]",
                     "Help: menu-whats-new menu-report-problem menu-request-feature"}));
  // Labels are not part of what describe prints, so one custom and one standard label are checked
  // on their own.
  EXPECT_EQ(application_menu("Chordova")[1].entries[0].label, "New Exercise\u2026");
  EXPECT_EQ(application_menu("Chordova")[0].entries[0].label, "About Chordova");
}

TEST(Menu, GroupsJoinWithSingleSeparators) {
  MenuEntry a;
  a.id = "a";
  // Two of the six groups hold entries, which makes a, separator, a, a: four in all, with the
  // separator at index 1.
  auto joined = join_menu_groups({{}, {a}, {}, {}, {a, a}, {}});
  ASSERT_EQ(joined.size(), 4u);
  EXPECT_EQ(joined[1].kind, MenuEntry::Kind::Separator);
  EXPECT_TRUE(join_menu_groups({{}, {}}).empty());
}

// The members are built in the order declared, and the dispatcher takes the app, so app_ has to
// stay above dispatcher_. The menu itself is not built here, which leaves the sidebar and zoom
// states unregistered at the start of each test.
class MenuEvents : public ::testing::Test {
 protected:
  MenuEvents() : dispatcher_(app_, command_table()) {
    app_.attach_host(&host_);
    install_menu_commands(dispatcher_);
  }
  std::string call(const char* command, const char* body) {
    std::string answer;
    // The callback writes to a local by reference, so the answer must arrive before handle
    // returns.
    dispatcher_.handle({command, body, false, "main"}, [&](platform::IpcAnswer a) { answer = a.json; });
    return answer;
  }
  testing::FakeHost host_;
  App app_;
  Dispatcher dispatcher_;
};

TEST_F(MenuEvents, ChosenItemsTellTheInterface) {
  // The payload is JSON text: null for plain items, a quoted string for the zoom option.
  struct Case {
    const char* id;
    const char* event;
    const char* payload;
    bool shows_main;
  } cases[] = {
      {"menu-new-exercise", "menu-new-exercise", "null", true},
      {"settings", "open-settings", "null", true},
      {"toggle-sidebar", "toggle-sidebar", "null", true},
      {"menu-report-problem", "menu-report-problem", "null", true},
      {"zoom-in", "menu-zoom", "\"in\"", false},
      {"zoom-reset", "menu-zoom", "\"reset\"", false},
  };
  for (const Case& c : cases) {
    // The host adds to its records with every call, so they are emptied for each case.
    host_.events.clear();
    host_.presented.clear();
    handle_menu_event(app_, c.id);
    EXPECT_EQ(host_.events, (std::vector<std::pair<std::string, std::string>>{{c.event, c.payload}})) << c.id;
    EXPECT_EQ(host_.presented.size(), c.shows_main ? 1u : 0u) << c.id;
  }
  host_.events.clear();
  handle_menu_event(app_, "no-such-item");
  EXPECT_TRUE(host_.events.empty());
}

TEST_F(MenuEvents, CommandsKeepTheItemsInStep) {
  // Comes before build_menu on purpose, while no zoom state is registered. The answer is a JSON
  // string, hence the escaped quotes.
  EXPECT_EQ(call("set_zoom_menu", R"({"enabled":true,"canIn":true,"canOut":false})"),
            "\"state not managed for field `items` on command `set_zoom_menu`\"");
  // build_menu returns an error or nothing, so false means that the menu was set.
  ASSERT_FALSE(build_menu(app_, host_, about_info("0.9.0")));
  EXPECT_EQ(host_.menu.size(), 6u);
  // The About dialog names the copyright and the publisher.
  EXPECT_EQ(host_.about.version, "0.9.0");
  EXPECT_EQ(host_.about.copyright, "Copyright \u00a9 2026 Kelvory");
  EXPECT_EQ(host_.about.authors, std::vector<std::string>{"Kelvory"});

  // The first call gives true, false, true, since only canIn is off. The second gives three times
  // false, because "enabled" outweighs both other flags.
  EXPECT_EQ(call("set_zoom_menu", R"({"enabled":true,"canIn":false,"canOut":true})"), "null");
  EXPECT_EQ(call("set_zoom_menu", R"({"enabled":false,"canIn":true,"canOut":true})"), "null");
  EXPECT_EQ(host_.enabled, (std::vector<std::pair<std::string, bool>>{{"zoom-reset", true},
                                                                       {"zoom-in", false},
                                                                       {"zoom-out", true},
                                                                       {"zoom-reset", false},
                                                                       {"zoom-in", false},
                                                                       {"zoom-out", false}}));
  EXPECT_EQ(call("set_sidebar_menu", R"({"collapsed":true})"), "null");
  EXPECT_EQ(call("set_sidebar_menu", R"({"collapsed":false})"), "null");
  EXPECT_EQ(host_.labels, (std::vector<std::pair<std::string, std::string>>{{"toggle-sidebar", "Expand Sidebar"},
                                                                             {"toggle-sidebar", "Collapse Sidebar"}}));
  // The first failing change answers; those before it stay.
  host_.enabled.clear();
  // The fake host now rejects this one id. The reset item is changed first and recorded, zoom-in
  // fails, and zoom-out is never reached, which leaves a single entry.
  host_.fail_item = "zoom-in";
  EXPECT_EQ(call("set_zoom_menu", R"({"enabled":true,"canIn":true,"canOut":true})"), "\"no such item zoom-in\"");
  EXPECT_EQ(host_.enabled, (std::vector<std::pair<std::string, bool>>{{"zoom-reset", true}}));
}

}  // namespace
}  // namespace chordova::app
