/*
 * Tests the gate from both ends. The first three tests call check_event_properties directly with
 * the built-in catalogue and a fixed word list, and compare the kept properties or the refusal's
 * text. The last one sends whole events through check_usage_event into a queue that keeps them,
 * and reads the captured log for the refusals.
 */
#include "app/usage/check.h"

#include <gtest/gtest.h>

#include "app/usage/testing/usage_fixture.h"

namespace chordova::app::usage {
namespace {

// Fixed so the results do not depend on who runs the tests; each hit becomes a single "…".
const std::vector<std::string> kWords = {"Jane"};

TEST(UsageCheck, AcceptsOrRefusesAsTheCatalogueSays) {
  // Some cases turn on order or on a neighbour. The event with colour and bpm is refused for
  // colour, which comes first, although bpm is bad too. The option "in" is refused when no control
  // stands beside it. The device is kept with "chosen" and refused with "default", yet tuned keeps
  // its device without any control.
  struct Case {
    const char* name;
    const char* props;
    const char* kept;  // the kept properties, or the refusal
  } cases[] = {
      {"used", R"({"control":"tabs.zoom","by":"button","option":"in"})",
       R"({"control":"tabs.zoom","by":"button","option":"in"})"},
      {"used", R"({"control":"tabs.zoom","option":"bigger"})",
       "used of tabs.zoom: a value of option the catalogue does not name"},
      {"used", R"({"option":"in"})", "used: a value of option the catalogue does not name"},
      {"used", R"({"control":"settings.output","option":"chosen","device":"Jane’s AirPods"})",
       R"({"control":"settings.output","option":"chosen","device":"…’s AirPods"})"},
      {"used", R"({"control":"settings.output","option":"default","device":"x"})",
       "used of settings.output: a value of device the catalogue does not name"},
      {"tuned", R"({"seconds":4,"device":"Jane mic"})", R"({"seconds":4,"device":"… mic"})"},
      {"played", R"({"bpm":-5})", "played: a value of bpm the catalogue does not name"},
      {"played", R"({"bpm":0,"speed":0.75,"shift":-0.0})", R"({"bpm":0,"speed":0.75,"shift":-0.0})"},
      {"played", R"({"loop":"yes"})", "played: a value of loop the catalogue does not name"},
      {"played", R"({"title":"   ","artist":"Jane Doe riff"})", R"({"artist":"… Doe riff"})"},
      {"played", R"({"routine":null})", "played: a value of routine the catalogue does not name"},
      {"played", R"({"pack":"pack-1"})", R"({"pack":"pack-1"})"},
      {"played", R"({"pack":"Pack-1"})", "played: a value of pack the catalogue does not name"},
      {"played", R"({"pack":"-pack"})", "played: a value of pack the catalogue does not name"},
      {"played", R"({"pack":""})", "played: a value of pack the catalogue does not name"},
      {"used", R"({"control":"chords.pick","option":"C#:halfDiminished"})",
       R"({"control":"chords.pick","option":"C#:halfDiminished"})"},
      {"used", R"({"control":"chords.pick","option":"C#:m7b5"})",
       "used of chords.pick: a value of option the catalogue does not name"},
      {"played", R"({"colour":"red","bpm":-1})", "played: a property the catalogue does not name"},
      {"used", R"({"value":-3.5,"control":"tempo.dial"})", R"({"value":-3.5,"control":"tempo.dial"})"},
      {"used", R"({"control":"no.such","option":"x"})", "used: a value of control the catalogue does not name"},
      {"clicked", R"({})", "an event the catalogue does not name"},
  };
  for (const auto& c : cases) {
    auto kept = check_event_properties(usage_catalogue(), c.name, base::Json::parse(c.props), kWords);
    // Kept properties are written as an object, and no refusal begins with a brace, so the first
    // character tells the two apart.
    if (c.kept[0] == '{') {
      ASSERT_TRUE(kept) << c.props << ": " << kept.error();
      // Comparing the written form also checks the order of the keys and the sign of -0.0, which a
      // comparison of numbers would take as equal to 0.
      EXPECT_EQ(kept->dump(), base::Json::parse(c.kept).dump()) << c.props;
    } else {
      ASSERT_FALSE(kept) << c.props;
      EXPECT_EQ(kept.error(), c.kept) << c.props;
    }
  }
}

TEST(UsageCheck, SongsLoseTheHomeFolder) {
  const char* home = std::getenv("HOME");
  // The expected "~" needs a home folder, so the test stops when HOME is not set.
  ASSERT_TRUE(home);
  auto kept = check_event_properties(usage_catalogue(), "played",
                                     base::Json{{"title", std::string(home) + "/Jane riff.gp5"}}, kWords);
  ASSERT_TRUE(kept);
  // Both steps show: the home folder became "~", then the name in the file's own part became "…".
  EXPECT_EQ((*kept)["title"].get<std::string>(), "~/\u2026 riff.gp5");
}

TEST(UsageCheck, LongTextsAreCutAfterRedacting) {
  const std::string title(300, 'x');
  // The two leading spaces are trimmed before the cut. Were they counted towards the limit, only
  // 198 of the letters would be left.
  auto kept = check_event_properties(usage_catalogue(), "played", base::Json{{"title", "  " + title}}, kWords);
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["title"].get<std::string>(), std::string(200, 'x'));
}

TEST(UsageCheck, ConsentScreenAndRefusalLines) {
  testing::LogCapture log("usage-check");
  std::shared_ptr<testing::KeptQueue> queue;
  auto usage = testing::kept_usage(queue);
  auto off = std::make_shared<Sharing>(std::nullopt, Answer{});
  // The catalogue has no event "clicked", but without consent the call ends before that is looked
  // at.
  check_usage_event(*usage, *off, "clicked", base::Json::object(), std::nullopt);
  auto on = testing::agreeing();
  check_usage_event(*usage, *on, "used", base::Json{{"control", "tabs.zoom"}, {"option", "in"}}, std::string("tabs"));
  // Good properties with a screen that is not in the catalogue, so only the screen check can
  // refuse this one.
  check_usage_event(*usage, *on, "used", base::Json{{"control", "tabs.zoom"}}, std::string("settings"));
  check_usage_event(*usage, *on, "played", base::Json{{"bpm", -5}}, std::nullopt);
  // A catalogue that did not load refuses every event.
  check_usage_event(*usage, *on, "used", base::Json{{"control", "tabs.zoom"}}, std::nullopt, UsageCatalogue{}, {});
  const auto events = queue->events();
  // Five calls were made: one without consent, one good, and one each with a bad screen, a bad
  // property and an empty catalogue. Only the good one may arrive, and the next line needs it to
  // be there.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].screen, std::optional<std::string>("tabs"));
  const std::string text = log.text();
  EXPECT_EQ(text.find("catalogue does not name", text.find("clicked")), std::string::npos);
  EXPECT_NE(text.find("a usage event was refused: used: a screen the catalogue does not name"), std::string::npos);
  EXPECT_NE(text.find("a usage event was refused: played: a value of bpm the catalogue does not name"),
            std::string::npos);
  EXPECT_NE(text.find("a usage event was refused: an event the catalogue does not name"), std::string::npos);
}

}  // namespace
}  // namespace chordova::app::usage
