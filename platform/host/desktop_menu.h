// The desktop window's menu bar, built from the host's menu description:
// custom items report their id, standard items act on the window and the
// web view as desktop users expect.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/host.h"

namespace chordova::platform {

// "CmdOrCtrl+Shift+N" → "<Control><Shift>n"; none when a part is unknown.
std::optional<std::string> gtk_accelerator_text(std::string_view accelerator);

class DesktopMenu {
 public:
  DesktopMenu(GtkWindow* window, WebKitWebView* view, AboutInfo about, MenuHandler handler,
              std::function<void()> quit);
  ~DesktopMenu();
  DesktopMenu(const DesktopMenu&) = delete;
  DesktopMenu& operator=(const DesktopMenu&) = delete;

  // Builds the bar; an error text for an accelerator that cannot be read.
  std::optional<std::string> build(const std::vector<Submenu>& menu);
  GtkWidget* bar() const { return bar_; }

  std::optional<std::string> set_label(const std::string& id, const std::string& label);
  std::optional<std::string> set_enabled(const std::string& id, bool enabled);

 private:
  GtkWidget* make_item(const MenuEntry& entry);
  GtkWidget* make_standard(const MenuEntry& entry);
  void run_standard(StandardMenuItem item);

  GtkWindow* window_;
  WebKitWebView* view_;
  AboutInfo about_;
  MenuHandler handler_;
  std::function<void()> quit_;
  GtkAccelGroup* accelerators_;
  GtkWidget* bar_ = nullptr;
  std::map<std::string, GtkWidget*> items_;
  std::optional<std::string> error_;
};

}  // namespace chordova::platform
