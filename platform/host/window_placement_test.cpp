/*
 * Runs place_window over a table of saved geometries and screens. The loop puts a row's saved
 * geometry in a WindowConfig, calls the function and compares the result with the row's expected
 * placement, printing the row's name on a mismatch. The screens are plain numbers, so no window is
 * opened.
 */
#include "platform/host/window_placement.h"

#include <gtest/gtest.h>

#include <vector>

namespace chordova::platform {
namespace {

// The rows cover both limits on size: a 1280 by 700 work area cuts the first size down to itself,
// while an 800 by 500 one still gives 960 by 600, so the minimum wins over the screen. `right`
// starts at x 1920, so a saved x of 2000 holds with two screens and is dropped with the laptop
// alone.
TEST(WindowPlacement, SavedPlaceFirstSizeAndScreenLimits) {
  const ScreenArea laptop{0, 0, 1920, 1080};
  const ScreenArea right{1920, 0, 2560, 1440};
  struct Case {
    const char* name;
    std::optional<WindowGeometry> saved;
    std::vector<ScreenArea> areas;
    std::optional<ScreenArea> primary;
    WindowPlacement expected;
  } cases[] = {
      {"first start", std::nullopt, {laptop}, laptop, {false, 0, 0, 1638, 989, false, false, true}},
      {"first start on a small screen", std::nullopt, {{0, 0, 1280, 700}}, ScreenArea{0, 0, 1280, 700},
       {false, 0, 0, 1280, 700, false, false, true}},
      {"screen smaller than the minimum", std::nullopt, {{0, 0, 800, 500}}, ScreenArea{0, 0, 800, 500},
       {false, 0, 0, 960, 600, false, false, true}},
      {"saved on the second screen", WindowGeometry{2000, 100, 1200, 800, true, false}, {laptop, right}, laptop,
       {true, 2000, 100, 1200, 800, true, false, false}},
      {"saved on a screen that is gone", WindowGeometry{2000, 100, 1200, 800, false, false}, {laptop}, laptop,
       {false, 0, 0, 1638, 989, false, false, true}},
      {"saved below the minimum", WindowGeometry{10, 10, 300, 200, false, true}, {laptop}, laptop,
       {true, 10, 10, 960, 600, false, true, false}},
      {"saved without a size", WindowGeometry{10, 10, 0, 0, false, false}, {laptop}, laptop,
       {false, 0, 0, 1638, 989, false, false, true}},
  };
  for (const Case& c : cases) {
    WindowConfig config;
    config.restore = c.saved;
    WindowPlacement got = place_window(config, c.areas, c.primary);
    const WindowPlacement& want = c.expected;
    EXPECT_EQ(got.saved_place, want.saved_place) << c.name;
    EXPECT_EQ(std::tie(got.width, got.height), std::tie(want.width, want.height)) << c.name;
    EXPECT_EQ(got.center, want.center) << c.name;
    if (want.saved_place) {
      EXPECT_EQ(std::tie(got.x, got.y), std::tie(want.x, want.y)) << c.name;
      EXPECT_EQ(std::tie(got.maximised, got.fullscreen), std::tie(want.maximised, want.fullscreen)) << c.name;
    }
  }
}

}  // namespace
}  // namespace chordova::platform
