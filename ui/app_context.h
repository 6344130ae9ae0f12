// The fixed configuration the program starts with: identity, the main
// window's settings, the web view's security policy and the updater's key.
// Built once at start and never changed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/host/host.h"

namespace chordova::ui {

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Chordova";
  int width = 1638;
  int height = 989;
  int min_width = 960;
  int min_height = 600;
  bool center = true;
  bool prevent_overflow = true;
  bool create = false;  // start-up creates it, not the host
  bool hidden_title = true;
  Rgba background{28, 28, 30, 255};
};

struct UpdaterSettings {
  std::string pubkey;  // base64 of a minisign public-key file
  bool require_signed_version = true;
};

struct AppContext {
  std::string product_name = "Chordova";
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  // Directive → sources; script and style sources are added per document.
  std::map<std::string, std::string> security_policy;
  UpdaterSettings updater;
  // Built-in host commands the interface of window "main" may call beyond
  // the default set.
  std::vector<std::string> granted_commands;
};

AppContext create_app_context();

// "#rrggbb" of the colour, for the host.
std::string css_colour(Rgba colour);

// The host's view of a window's settings.
platform::WindowConfig window_config(const WindowSettings& window);

}  // namespace chordova::ui
