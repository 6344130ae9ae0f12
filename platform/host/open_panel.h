// The desktop's open panel (a native file chooser) and the headless host's
// stand-in, which answers from a test's chooser script.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/host/host.h"

namespace chordova::platform {

// Shows a chooser over `parent`; `reply` runs on the main loop when it closes.
void show_gtk_open_panel(GtkWindow* parent, OpenPanelRequest request, OpenPanelReply reply);

// "gp5" → "*.[gG][pP]5": GTK 3's patterns tell case apart.
std::string extension_pattern(std::string_view extension);

// A chooser script: a JSON list, one entry per panel shown, each a list of
// paths (the choice) or a text (the panel fails with it); past the end every
// panel is cancelled.
class ChooserScript {
 public:
  explicit ChooserScript(std::filesystem::path file) : file_(std::move(file)) {}
  OpenPanelAnswer next();

 private:
  std::filesystem::path file_;
  std::size_t used_ = 0;
};

}  // namespace chordova::platform
