/*
 * Pins the built-in catalogue and its loader. The first test counts the parsed catalogue and
 * compares the embedded text with the generated file, the second asks which options a control
 * takes, and the third feeds broken texts to the parser and then to the loader. The parser hands
 * back an error, while the loader logs it and returns an empty catalogue.
 */
#include "app/usage/catalogue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/usage/catalogue_text.h"
#include "app/usage/testing/usage_fixture.h"
#include "library/scales.h"

namespace chordova::app::usage {
namespace {

TEST(UsageCatalogue, BuiltInHoldsTheWholeVocabulary) {
  const UsageCatalogue& c = usage_catalogue();
  EXPECT_EQ(c.screens.size(), 11u);
  EXPECT_EQ(c.events.size(), 7u);
  EXPECT_EQ(c.controls.size(), 245u);
  EXPECT_EQ(c.device_pickers.size(), 2u);
  EXPECT_EQ(c.chord_roots.size(), 17u);
  // The 42 chart ids and every name the interface's chord rules give.
  EXPECT_EQ(c.chord_kinds.size(), 42u + 4488u);
  EXPECT_TRUE(kUsageCatalogueText.ends_with("}\n"));
  // The embedded text is the generated file.
  std::ifstream in(CHORDOVA_USAGE_CATALOGUE_JSON, std::ios::binary);
  // Opened in binary mode so the comparison is byte for byte. A file that cannot be opened reads
  // as empty and fails here, since the embedded text ends with a brace and a line feed.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), kUsageCatalogueText);
}

TEST(UsageCatalogue, ControlOptionKnown) {
  const UsageCatalogue& c = usage_catalogue();
  // Options belong to one control: fullStepDown is known for retune.tuning but not for
  // view.tuning. A chord pick is a root, a colon and a kind, so "C#major" without the colon fails,
  // as does the root H.
  struct Case {
    const char* control;
    const char* value;
    bool known;
  } cases[] = {
      {"tabs.zoom", "in", true},           {"tabs.zoom", "bigger", false},
      {"settings.open", "", false},        {"no.control", "in", false},
      {"chords.pick", "C#:halfDiminished", true}, {"chords.pick", "C#:7(#9,b13,no3)", true},
      {"chords.pick", "C#major", false},   {"chords.pick", "H:major", false},
      {"chords.pick", "C#:m7b5", false},   {"view.tuning", "standardE", true},
      {"view.tuning", "fullStepDown", false}, {"retune.tuning", "fullStepDown", true},
  };
  for (const auto& k : cases) EXPECT_EQ(control_option_known(c, k.control, k.value), k.known) << k.control << " " << k.value;
  // Compared with the library's own answer instead of a fixed one, so the test holds when the set
  // of scales changes.
  for (const char* id : {"major", "ionian", "no-such-scale"})
    EXPECT_EQ(control_option_known(c, "scales.pattern", id), library::is_known_scale(id)) << id;
}

TEST(UsageCatalogue, LoadFailuresAreNamedAndLoggedOnce) {
  // Leaves out controls and devicePickers, which the cases using it add themselves.
  const std::string rest = R"("screens":[],"events":{},"chordRoots":[],"chordKinds":[])";
  // In the third case "both" is the name of an option: the picker points at it, but
  // settings.output lists just default and chosen.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"screens":[],"events":{"e":{"p":"text"}},"controls":{},"devicePickers":{},"chordRoots":[],"chordKinds":[]})",
       "no kind of property is called text"},
      {"{" + rest + R"(,"controls":{"tabs.zoom":"note"},"devicePickers":{}})", "tabs.zoom takes no options called note"},
      {"{" + rest + R"(,"controls":{"settings.output":["default","chosen"]},"devicePickers":{"settings.output":"both"}})",
       "the device picker settings.output is no control that takes both"},
      {R"({"screens":[],"events":{},"controls":{},"devicePickers":{},"chordRoots":[]})", "missing field `chordKinds`"},
      {R"({"screens":[],"screens":[],"events":{},"controls":{},"devicePickers":{},"chordRoots":[],"chordKinds":[]})",
       "duplicate field `screens`"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_usage_catalogue(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error);
  }
  // Unlike a missing or doubled field, an unknown one is accepted.
  EXPECT_TRUE(parse_usage_catalogue("{" + rest + R"(,"controls":{},"devicePickers":{},"extra":1})"));

  testing::LogCapture log("usage-catalogue");
  const UsageCatalogue empty = load_usage_catalogue("{");
  EXPECT_TRUE(empty.events.empty() && empty.controls.empty() && empty.screens.empty());
  const std::string text = log.text();
  const std::string line = "the usage catalogue cannot be read, nothing is recorded: ";
  // Must stop the test on failure, because the next search starts one past this hit.
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos);
}

}  // namespace
}  // namespace chordova::app::usage
