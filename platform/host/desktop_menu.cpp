/*
 * Turns a description of submenus into a GTK menu bar and carries out what its items stand for.
 * build walks the entries and makes a widget for each, either a separator, a standard item that
 * run_standard acts on, or an item of the application's own that reports its id to the handler.
 * Shortcuts are translated to GTK notation and bound in one accelerator group, which is attached
 * to the window for the life of the menu. The first shortcut that can't be read stops the build,
 * and the object should then be discarded. The window must outlive the menu, whose destructor
 * still uses it.
 */
#include "platform/host/desktop_menu.h"

#include <algorithm>
#include <cctype>

namespace chordova::platform {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower is undefined for negative values, which bytes above 127 would
  // be where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Gives the GTK name of a key, or nothing if it isn't known. Named keys match in any case, so
// "ESC" and "esc" both give "Escape".
std::optional<std::string> key_name(std::string_view key) {
  if (key.size() == 1) {
    unsigned char c = static_cast<unsigned char>(key[0]);
    // Letters come back in lower case because Shift is expressed as a modifier; "S" alone doesn't
    // imply it.
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    // GTK parses key names, not characters, so punctuation has to be spelled out.
    static const std::map<char, std::string> kPunctuation = {
        {'=', "equal"}, {'-', "minus"}, {',', "comma"}, {'.', "period"}, {'/', "slash"},
        {'+', "plus"},  {';', "semicolon"}, {'[', "bracketleft"}, {']', "bracketright"}};
    auto it = kPunctuation.find(key[0]);
    return it == kPunctuation.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  const std::string name = lower(key);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The length and digit tests come first, so std::stoi can neither throw nor overflow. "f5" gives
  // "F5", while "f25" passes the tests but fails the range and is refused. A lone "f" was already
  // taken as a letter above.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' && std::all_of(name.begin() + 1, name.end(), digit)) {
    int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 24) return "F" + std::to_string(number);
    return std::nullopt;
  }
  static const std::map<std::string, std::string> kNamed = {
      {"plus", "plus"},     {"space", "space"},   {"tab", "Tab"},       {"enter", "Return"},
      {"return", "Return"}, {"escape", "Escape"}, {"esc", "Escape"},    {"backspace", "BackSpace"},
      {"delete", "Delete"}, {"up", "Up"},         {"down", "Down"},     {"left", "Left"},
      {"right", "Right"},   {"home", "Home"},     {"end", "End"},       {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"}};
  auto it = kNamed.find(name);
  return it == kNamed.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// The built-in label and shortcut of a standard item.
struct Stock {
  const char* label;
  const char* accelerator;  // GTK notation, or null
  bool web_view_keys;       // the web view handles the keys itself; the menu only shows them
};

Stock stock(StandardMenuItem item) {
  switch (item) {
    case StandardMenuItem::About: return {"About", nullptr, false};
    case StandardMenuItem::Quit: return {"Quit", "<Control>q", false};
    case StandardMenuItem::CloseWindow: return {"Close Window", "<Control>w", false};
    case StandardMenuItem::Undo: return {"Undo", "<Control>z", true};
    case StandardMenuItem::Redo: return {"Redo", "<Control><Shift>z", true};
    case StandardMenuItem::Cut: return {"Cut", "<Control>x", true};
    case StandardMenuItem::Copy: return {"Copy", "<Control>c", true};
    case StandardMenuItem::Paste: return {"Paste", "<Control>v", true};
    case StandardMenuItem::SelectAll: return {"Select All", "<Control>a", true};
    case StandardMenuItem::FullScreen: return {"Full Screen", "F11", false};
    case StandardMenuItem::Minimize: return {"Minimize", nullptr, false};
    case StandardMenuItem::Zoom: return {"Zoom", nullptr, false};
  }
  // Reached only for a value outside the enumeration; the item then has an empty label and no
  // shortcut.
  return {"", nullptr, false};
}

}  // namespace

// Converts a shortcut such as "CmdOrCtrl+Shift+S" to "<Control><Shift>s". The last part is the key
// and the ones before it are modifiers; an unknown part makes the whole text unreadable, so no
// shortcut is bound to the wrong keys.
std::optional<std::string> gtk_accelerator_text(std::string_view accelerator) {
  std::vector<std::string_view> parts;
  std::string_view rest = accelerator;
  // A trailing "++" names the plus key.
  bool plus_key = rest.size() >= 2 && rest.substr(rest.size() - 2) == "++";
  // The plus key is also the separator, so it is cut off before splitting and put back as a part.
  // "Ctrl++" leaves "Ctrl", then gains "+", and ends as "<Control>plus".
  if (plus_key) rest.remove_suffix(2);
  while (!rest.empty()) {
    std::size_t at = rest.find('+');
    parts.push_back(rest.substr(0, at));
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  }
  if (plus_key) parts.push_back("+");
  // Empty text has no key, and parts.back() below needs at least one part.
  if (parts.empty()) return std::nullopt;

  bool control = false, shift = false, alt = false, super = false;
  // Flags make repeated modifiers harmless and fix the order of the output. In "Ctrl++S" the empty
  // middle part matches no modifier, so the text is refused.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string modifier = lower(parts[i]);
    if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "cmd" || modifier == "command" ||
        modifier == "ctrl" || modifier == "control")
      control = true;
    else if (modifier == "shift")
      shift = true;
    else if (modifier == "alt" || modifier == "option")
      alt = true;
    else if (modifier == "super" || modifier == "meta")
      super = true;
    else
      return std::nullopt;
  }
  // A modifier alone, as in "Ctrl" or "Ctrl+", ends up here as the key and is refused.
  auto key = key_name(parts.back());
  if (!key) return std::nullopt;
  std::string text;
  if (control) text += "<Control>";
  if (shift) text += "<Shift>";
  if (alt) text += "<Alt>";
  if (super) text += "<Super>";
  return text + *key;
}

// Attaches the accelerator group at once, so shortcuts work as soon as items are bound to it. The
// window and view are borrowed, not referenced.
DesktopMenu::DesktopMenu(GtkWindow* window, WebKitWebView* view, AboutInfo about, MenuHandler handler,
                         std::function<void()> quit)
    : window_(window),
      view_(view),
      about_(std::move(about)),
      handler_(std::move(handler)),
      quit_(std::move(quit)),
      accelerators_(gtk_accel_group_new()) {
  gtk_window_add_accel_group(window_, accelerators_);
}

DesktopMenu::~DesktopMenu() {
  // The bar goes first: its items carry callbacks that point to this menu, and destroying them
  // releases those callbacks. The bar is null if build never ran.
  if (bar_) gtk_widget_destroy(bar_);
  gtk_window_remove_accel_group(window_, accelerators_);
  g_object_unref(accelerators_);
}

std::optional<std::string> DesktopMenu::build(const std::vector<Submenu>& menu) {
  bar_ = gtk_menu_bar_new();
  for (const Submenu& submenu : menu) {
    // A submenu without a title takes the application's name.
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.empty() ? about_.name.c_str() : submenu.title.c_str());
    GtkWidget* list = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(list), accelerators_);
    for (const MenuEntry& entry : submenu.entries) {
      GtkWidget* item = make_item(entry);
      // make_item returns a widget even when it fails, so the error member is what tells. Stopping
      // here leaves a partial bar, which the destructor removes.
      if (error_) return error_;
      gtk_menu_shell_append(GTK_MENU_SHELL(list), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), list);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar_), top);
  }
  return std::nullopt;
}

// Makes the widget for one entry. Separators and standard items branch off first, so the rest
// deals with the application's own items.
GtkWidget* DesktopMenu::make_item(const MenuEntry& entry) {
  if (entry.kind == MenuEntry::Kind::Separator) return gtk_separator_menu_item_new();
  if (entry.kind == MenuEntry::Kind::Standard) return make_standard(entry);

  GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
  gtk_widget_set_sensitive(item, entry.enabled);
  if (entry.accelerator) {
    auto text = gtk_accelerator_text(*entry.accelerator);
    guint key = 0;
    GdkModifierType modifiers{};
    if (text) gtk_accelerator_parse(text->c_str(), &key, &modifiers);
    // Text that can't be translated and text that GTK can't parse both leave the key at 0, so one
    // test covers both.
    if (key == 0) {
      error_ = "the menu item " + entry.id + " has an accelerator that cannot be read: " + *entry.accelerator;
      return item;
    }
    // The shortcut emits the same "activate" signal as a click, so both run the handler connected
    // below.
    gtk_widget_add_accelerator(item, "activate", accelerators_, key, modifiers, GTK_ACCEL_VISIBLE);
  }
  // Belongs to the signal connection, which deletes it through the destroy callback when the item
  // goes. The id is a copy because the entry is the caller's and may be gone by the first click.
  struct Choice {
    DesktopMenu* menu;
    std::string id;
  };
  g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                          auto* choice = static_cast<Choice*>(data);
                          if (choice->menu->handler_) choice->menu->handler_(choice->id);
                        }),
                        new Choice{this, entry.id},
                        +[](gpointer data, GClosure*) { delete static_cast<Choice*>(data); },
                        static_cast<GConnectFlags>(0));
  // An item without an id still works but can't be changed later. If two items share an id,
  // set_label and set_enabled reach the later one. The pointers are borrowed from the bar.
  if (!entry.id.empty()) items_[entry.id] = item;
  return item;
}

GtkWidget* DesktopMenu::make_standard(const MenuEntry& entry) {
  const Stock base = stock(entry.standard);
  // The entry's own label wins over the built-in one. Only a built-in "About" gets the
  // application's name after it.
  std::string label = entry.label.empty() ? base.label : entry.label;
  if (entry.standard == StandardMenuItem::About && entry.label.empty()) label += " " + about_.name;
  GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
  if (base.accelerator) {
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(base.accelerator, &key, &modifiers);
    if (base.web_view_keys) {
      // Shown only: binding them would take the keys from text fields.
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), key, modifiers);
    } else {
      gtk_widget_add_accelerator(item, "activate", accelerators_, key, modifiers, GTK_ACCEL_VISIBLE);
    }
  }
  // Freed with the connection, like the record of an ordinary item.
  struct Action {
    DesktopMenu* menu;
    StandardMenuItem item;
  };
  g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                          auto* action = static_cast<Action*>(data);
                          action->menu->run_standard(action->item);
                        }),
                        new Action{this, entry.standard},
                        +[](gpointer data, GClosure*) { delete static_cast<Action*>(data); },
                        static_cast<GConnectFlags>(0));
  return item;
}

void DesktopMenu::run_standard(StandardMenuItem item) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  // A window that isn't realised has no GdkWindow yet and counts as not full screen.
  const GdkWindowState state = surface ? gdk_window_get_state(surface) : static_cast<GdkWindowState>(0);
  switch (item) {
    case StandardMenuItem::About: {
      // GTK expects a null-terminated array here. The pointers borrow from about_, which stays
      // unchanged during the call.
      std::vector<const char*> authors;
      for (const std::string& author : about_.authors) authors.push_back(author.c_str());
      authors.push_back(nullptr);
      gtk_show_about_dialog(window_, "program-name", about_.name.c_str(), "version", about_.version.c_str(),
                            "copyright", about_.copyright.empty() ? nullptr : about_.copyright.c_str(), "authors",
                            about_.authors.empty() ? nullptr : authors.data(), "logo-icon-name", nullptr, nullptr);
      break;
    }
    case StandardMenuItem::Quit: quit_(); break;
    // This goes through "delete-event", so the window's close handler can still refuse, which Quit
    // gives it no chance to do.
    case StandardMenuItem::CloseWindow: gtk_window_close(window_); break;
    // The editing commands act on whatever has the focus or selection in the page, as the web
    // view's own key handling does.
    case StandardMenuItem::Undo: webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_UNDO); break;
    case StandardMenuItem::Redo: webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_REDO); break;
    case StandardMenuItem::Cut: webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_CUT); break;
    case StandardMenuItem::Copy: webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_COPY); break;
    case StandardMenuItem::Paste: webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_PASTE); break;
    case StandardMenuItem::SelectAll:
      webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StandardMenuItem::FullScreen:
      // Full screen and Zoom read the window's present state rather than a remembered one, so they
      // stay right after the window manager has changed it.
      if (state & GDK_WINDOW_STATE_FULLSCREEN)
        gtk_window_unfullscreen(window_);
      else
        gtk_window_fullscreen(window_);
      break;
    case StandardMenuItem::Minimize: gtk_window_iconify(window_); break;
    case StandardMenuItem::Zoom:
      if (gtk_window_is_maximized(window_))
        gtk_window_unmaximize(window_);
      else
        gtk_window_maximize(window_);
      break;
  }
}

std::optional<std::string> DesktopMenu::set_label(const std::string& id, const std::string& label) {
  // Only items of the application's own that have an id are in the map, so a standard item is
  // reported as unknown here.
  auto it = items_.find(id);
  if (it == items_.end()) return "the menu has no item " + id;
  gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), label.c_str());
  return std::nullopt;
}

std::optional<std::string> DesktopMenu::set_enabled(const std::string& id, bool enabled) {
  auto it = items_.find(id);
  if (it == items_.end()) return "the menu has no item " + id;
  // A disabled item ignores its shortcut as well as clicks.
  gtk_widget_set_sensitive(it->second, enabled);
  return std::nullopt;
}

}  // namespace chordova::platform
