// Where the main window opens: at its saved place while a screen still
// shows it, else at its first size fitted to the work area and centred.
#pragma once

#include <optional>
#include <span>

#include "platform/host/host.h"

namespace chordova::platform {

struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct WindowPlacement {
  bool saved_place = false;  // x, y, maximised and fullscreen apply only then
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximised = false;
  bool fullscreen = false;
  bool center = false;
};

WindowPlacement place_window(const WindowConfig& config, std::span<const ScreenArea> work_areas,
                             std::optional<ScreenArea> primary);

}  // namespace chordova::platform
