#include "ui/app_context.h"

#include <fmt/format.h>

#include "base/folders.h"

#ifndef CHORDOVA_VERSION
#error "CHORDOVA_VERSION must be set by the build"
#endif
#ifndef CHORDOVA_UPDATER_PUBKEY
#error "CHORDOVA_UPDATER_PUBKEY must be set by the build"
#endif

namespace chordova::ui {

AppContext create_app_context() {
  AppContext context;
  context.version = CHORDOVA_VERSION;
  context.identifier = base::kBundleId;
  context.windows.push_back(WindowSettings{});
  // Both hosts serve the interface and its calls from the page's own origin
  // (chordova://localhost or the loopback server), so 'self' covers them.
  context.security_policy = {
      {"base-uri", "'none'"},
      {"connect-src", "'self'"},
      {"default-src", "'self'"},
      {"img-src", "'self' blob:"},
      {"object-src", "'none'"},
      // The tab screen opens tabs in a worker of the interface's own scripts.
      {"worker-src", "'self'"},
  };
  context.updater.pubkey = CHORDOVA_UPDATER_PUBKEY;
  context.updater.require_signed_version = true;
  context.granted_commands = {"plugin:app|version", "plugin:window|start_dragging", "plugin:dialog|open", "plugin:log|log"};
  return context;
}

std::string css_colour(Rgba colour) {
  return fmt::format("#{:02x}{:02x}{:02x}", colour.red, colour.green, colour.blue);
}

platform::WindowConfig window_config(const WindowSettings& window) {
  platform::WindowConfig config;
  config.label = window.label;
  config.title = window.title;
  config.width = window.width;
  config.height = window.height;
  config.min_width = window.min_width;
  config.min_height = window.min_height;
  config.center = window.center;
  config.background_colour = css_colour(window.background);
  return config;
}

}  // namespace chordova::ui
