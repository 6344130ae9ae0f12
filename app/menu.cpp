/*
 * Builds the menu bar and carries changes between it and the interface, with the item id as the
 * link. The host hands a chosen id to handle_menu_event, which looks it up in one table to decide
 * on the usage event, the window and the event to emit. In the other direction, two commands alter
 * labels and enabled states through the host on its main loop. They depend on state that
 * build_menu registers only once the host has accepted the menu.
 */
#include "app/menu.h"

#include <fmt/format.h>

#include "app/identity.h"
#include "app/on_main.h"
#include "app/usage/check.h"
#include "app/usage/usage.h"

namespace chordova::app {
namespace {

using platform::MenuEntry;
using platform::StandardMenuItem;

MenuEntry custom(std::string id, std::string label, std::optional<std::string> accelerator = std::nullopt,
                 bool enabled = true) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Custom;
  e.id = std::move(id);
  e.label = std::move(label);
  e.accelerator = std::move(accelerator);
  e.enabled = enabled;
  return e;
}

// Only the About item passes a label; the others leave it empty.
MenuEntry standard(StandardMenuItem item, std::string label = {}) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Standard;
  e.standard = item;
  e.label = std::move(label);
  return e;
}

// A row without a control sends no usage event. A false shows_main also marks the row as a zoom
// item: handle_menu_event then takes the option from the id by cutting its first five characters,
// so the flag fits only ids that start with "zoom-".
struct Handled {
  std::string_view id;
  std::optional<std::string_view> control;  // the usage event's control
  std::string_view event;
  bool shows_main;
};

// Each custom id in application_menu needs a row here; an item without one would appear in the
// menu and do nothing when chosen.
constexpr Handled kHandled[] = {
    {"menu-check-for-updates", "updates.check", "menu-check-for-updates", true},
    {"settings", "settings.open", "open-settings", true},
    {"menu-new-exercise", "exercise.new", "menu-new-exercise", true},
    {"menu-new-routine", "routine.new", "menu-new-routine", true},
    {"menu-import-tabs", "tabs.import", "menu-import-tabs", true},
    {"menu-import-exercises", "exercises.import", "menu-import-exercises", true},
    {"toggle-sidebar", "sidebar.toggle", "toggle-sidebar", true},
    {"zoom-reset", "tabs.zoom", "menu-zoom", false},
    {"zoom-in", "tabs.zoom", "menu-zoom", false},
    {"zoom-out", "tabs.zoom", "menu-zoom", false},
    {"menu-whats-new", "updates.whats-new.open", "menu-whats-new", true},
    {"menu-report-problem", std::nullopt, "menu-report-problem", true},
    {"menu-request-feature", std::nullopt, "menu-request-feature", true},
};

// "zoom-in" → "in"
std::string_view zoom_option(std::string_view id) { return id.substr(5); }

// Runs a menu change on the main loop while the command waits.
std::optional<std::string> change_item(App& app, std::function<std::optional<std::string>(platform::Host&)> change) {
  platform::Host* host = app.host();
  if (!host) return std::string("the application has no window");
  // The callers' lambdas hold references to their own locals, so this must not return before the
  // change has run. An empty result means the change succeeded.
  return run_on_main(*host, [host, change = std::move(change)] { return change(*host); });
}

Answer set_sidebar_menu(Call& call) {
  auto item = call.app.state<SidebarMenuItem>();
  const bool collapsed = call.args.flag("collapsed");
  // The label names what the next click will do, not the present state: a collapsed sidebar offers
  // "Expand Sidebar".
  const std::string label = collapsed ? "Expand Sidebar" : "Collapse Sidebar";
  if (auto error = change_item(call.app, [&](platform::Host& h) { return h.set_menu_item_label(item->id, label); }))
    return Answer::failure(*error);
  return Answer::success();
}

Answer set_zoom_menu(Call& call) {
  auto items = call.app.state<ZoomMenuItems>();
  const bool enabled = call.args.flag("enabled");
  const bool can_in = call.args.flag("canIn");
  const bool can_out = call.args.flag("canOut");
  // Same order as ZoomMenuItems::ids: reset, in, out. A false "enabled" overrides the other two,
  // so enabled=false with canIn=true still turns all three off.
  const std::array<bool, 3> states = {enabled, enabled && can_in, enabled && can_out};
  // Each item is a separate trip to the main loop, so the three changes are not applied as one: a
  // failure on the second leaves the first in place and the third untried.
  for (std::size_t i = 0; i < 3; ++i) {
    if (auto error = change_item(
            call.app, [&](platform::Host& h) { return h.set_menu_item_enabled(items->ids[i], states[i]); }))
      return Answer::failure(*error);
  }
  return Answer::success();
}

}  // namespace

std::vector<MenuEntry> join_menu_groups(const std::vector<std::vector<MenuEntry>>& groups) {
  std::vector<MenuEntry> joined;
  for (const auto& group : groups) {
    if (group.empty()) continue;
    // The separator goes in front of a group, and only when something has already been joined. So
    // {}, {a}, {}, {b} gives a, separator, b, with none at the start, at the end or doubled.
    if (!joined.empty()) {
      MenuEntry separator;
      separator.kind = MenuEntry::Kind::Separator;
      joined.push_back(separator);
    }
    joined.insert(joined.end(), group.begin(), group.end());
  }
  return joined;
}

// The zoom items start disabled and wait for set_zoom_menu to enable them. The sidebar item starts
// with the label for an expanded sidebar.
std::vector<platform::Submenu> application_menu(std::string_view app_name) {
  // Services, Hide and Hide Others exist only on the Mac.
  return {
      {std::string(app_name),
       join_menu_groups({{standard(StandardMenuItem::About, fmt::format("About {}", app_name)),
                          custom("menu-check-for-updates", "Check for Updates\u2026")},
                         {custom("settings", "Settings\u2026", "CmdOrCtrl+,")},
                         {standard(StandardMenuItem::Quit)}})},
      {"File", join_menu_groups({{custom("menu-new-exercise", "New Exercise\u2026", "CmdOrCtrl+N"),
                                  custom("menu-new-routine", "New Routine\u2026", "CmdOrCtrl+Shift+N"),
                                  custom("menu-import-tabs", "Import Tabs\u2026", "CmdOrCtrl+O"),
                                  custom("menu-import-exercises", "Import Exercises\u2026", "CmdOrCtrl+Shift+O")},
                                 {standard(StandardMenuItem::CloseWindow)}})},
      {"Edit", join_menu_groups({{standard(StandardMenuItem::Undo), standard(StandardMenuItem::Redo)},
                                 {standard(StandardMenuItem::Cut), standard(StandardMenuItem::Copy),
                                  standard(StandardMenuItem::Paste), standard(StandardMenuItem::SelectAll)}})},
      {"View", join_menu_groups({{custom("toggle-sidebar", "Collapse Sidebar", "Ctrl+Cmd+S")},
                                 {custom("zoom-reset", "Actual Size", "CmdOrCtrl+0", false),
                                  custom("zoom-in", "Zoom In", "CmdOrCtrl+=", false),
                                  custom("zoom-out", "Zoom Out", "CmdOrCtrl+-", false)},
                                 {standard(StandardMenuItem::FullScreen)}})},
      {"Window", join_menu_groups({{standard(StandardMenuItem::Minimize), standard(StandardMenuItem::Zoom)},
                                   {standard(StandardMenuItem::CloseWindow)}})},
      {"Help", join_menu_groups({{custom("menu-whats-new", "What's New\u2026"),
                                  custom("menu-report-problem", "Report a Problem\u2026"),
                                  custom("menu-request-feature", "Request a Feature\u2026")}})},
  };
}

platform::AboutInfo about_info(std::string version) {
  platform::AboutInfo about{"Chordova", std::move(version), kCopyright, {}};
  // With an empty publisher the author list stays empty instead of holding one blank name.
  if (*kPublisher) about.authors.emplace_back(kPublisher);
  return about;
}

std::optional<std::string> build_menu(App& app, platform::Host& host, const platform::AboutInfo& about) {
  std::vector<platform::Submenu> menu = application_menu(about.name);
  // The entries are looked through before set_menu, because the menu is moved into that call and
  // cannot be read afterwards.
  bool sidebar = false;
  int zoom = 0;
  for (const auto& submenu : menu)
    for (const auto& entry : submenu.entries) {
      sidebar = sidebar || entry.id == "toggle-sidebar";
      zoom += entry.id == "zoom-reset" || entry.id == "zoom-in" || entry.id == "zoom-out";
    }
  // The callback keeps a reference to the app, so the app must outlive the host's use of the menu.
  if (auto error = host.set_menu(std::move(menu), about, [&app](const std::string& id) { handle_menu_event(app, id); }))
    return error;
  if (sidebar) app.manage(std::make_shared<SidebarMenuItem>());
  // ZoomMenuItems stands for all three items, so it is registered only when all three are in the
  // menu; with two of them, set_zoom_menu would have no state to work on.
  if (zoom == 3) app.manage(std::make_shared<ZoomMenuItems>());
  return std::nullopt;
}

void handle_menu_event(App& app, const std::string& id) {
  const Handled* handled = nullptr;
  for (const Handled& h : kHandled)
    if (h.id == id) handled = &h;
  if (!handled) return;

  if (handled->control) {
    auto usage = app.state<usage::Usage>();
    auto sharing = app.state<usage::Sharing>();
    // Usage reporting is optional: when either state is absent the event is skipped and the item
    // still does its work.
    if (usage && sharing) {
      base::Json properties = {{"control", *handled->control}, {"by", "menu"}};
      // The three zoom items share the control "tabs.zoom"; the option tells them apart, "zoom-in"
      // giving "in".
      if (!handled->shows_main) properties["option"] = zoom_option(id);
      usage::check_usage_event(*usage, *sharing, "used", properties, usage::current_screen(*usage));
    }
  }
  // Zoom leaves the window as it is and sends its option as the payload, so it returns before the
  // window is shown.
  if (!handled->shows_main) {
    app.emit("menu-zoom", base::Json(std::string(zoom_option(id))));
    return;
  }
  // The window comes forward before the interface hears of the choice. Without a host only this
  // step is skipped; the event is still emitted.
  if (platform::Host* host = app.host()) host->show_main_window();
  app.emit(handled->event, nullptr);
}

// The handlers use their state without a null check and rely on these parameters: when the state
// is not managed, the dispatcher answers with an error naming the field given here.
void install_menu_commands(Dispatcher& dispatcher) {
  dispatcher.set_handler("set_sidebar_menu", set_sidebar_menu, {state_param<SidebarMenuItem>("item")});
  dispatcher.set_handler("set_zoom_menu", set_zoom_menu, {state_param<ZoomMenuItems>("items")});
}

}  // namespace chordova::app
