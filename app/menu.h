// The application menu: its six submenus, what a chosen item does (a usage
// event, the main window brought forward, an event for the interface), and
// the two commands that keep the sidebar and zoom items in step with the page.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/dispatcher.h"
#include "platform/host/host.h"

namespace chordova::app {

// Groups joined with one separator between non-empty groups.
std::vector<platform::MenuEntry> join_menu_groups(const std::vector<std::vector<platform::MenuEntry>>& groups);

// The bar, in order: the application's submenu, File, Edit, View, Window, Help.
std::vector<platform::Submenu> application_menu(std::string_view app_name);

struct SidebarMenuItem {
  std::string id = "toggle-sidebar";
};

struct ZoomMenuItems {
  std::array<std::string, 3> ids = {"zoom-reset", "zoom-in", "zoom-out"};
};

// Sets the menu and registers SidebarMenuItem and ZoomMenuItems; the error
// that fails start-up when the menu cannot be set.
// The About dialog's contents: name, version, the build's copyright and its
// publisher as the only author.
platform::AboutInfo about_info(std::string version);

std::optional<std::string> build_menu(App& app, platform::Host& host, const platform::AboutInfo& about);

// A chosen custom item; ids outside the menu's table are ignored.
void handle_menu_event(App& app, const std::string& id);

// set_sidebar_menu and set_zoom_menu.
void install_menu_commands(Dispatcher& dispatcher);

}  // namespace chordova::app
