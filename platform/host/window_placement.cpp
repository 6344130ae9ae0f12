/*
 * Chooses a window's size and position from the configuration and the screens' work areas. A saved
 * geometry is used if its centre lies in one of the areas; otherwise the configured size is fitted
 * to the primary screen.
 */
#include "platform/host/window_placement.h"

#include <algorithm>

namespace chordova::platform {
namespace {

// Right and bottom edges are outside: an area at 0 with width 1920 holds 1919 but not 1920, so
// neighbouring screens do not overlap.
bool shows(std::span<const ScreenArea> areas, int x, int y) {
  return std::any_of(areas.begin(), areas.end(), [&](const ScreenArea& area) {
    return x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height;
  });
}

}  // namespace

WindowPlacement place_window(const WindowConfig& config, std::span<const ScreenArea> work_areas,
                             std::optional<ScreenArea> primary) {
  WindowPlacement placement;
  const std::optional<WindowGeometry>& saved = config.restore;
  // Saved at x 1800 with width 800, the centre is 2200, so a single 1920-wide screen rejects it.
  if (saved && saved->width > 0 && saved->height > 0 &&
      shows(work_areas, saved->x + saved->width / 2, saved->y + saved->height / 2)) {
    placement.saved_place = true;
    placement.x = saved->x;
    placement.y = saved->y;
    placement.width = std::max(saved->width, config.min_width);
    placement.height = std::max(saved->height, config.min_height);
    placement.maximised = saved->maximised;
    placement.fullscreen = saved->fullscreen;
    return placement;
  }
  placement.width = config.width;
  placement.height = config.height;
  if (primary) {
    placement.width = std::min(placement.width, primary->width);
    placement.height = std::min(placement.height, primary->height);
  }
  // The minimum wins over a screen too small for it.
  placement.width = std::max(placement.width, config.min_width);
  placement.height = std::max(placement.height, config.min_height);
  placement.center = config.center;
  return placement;
}

}  // namespace chordova::platform
