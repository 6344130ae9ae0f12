/*
 * Tests the text readers with tables, the "started" properties by their exact JSON, and the
 * opening and closing events through a queue that keeps its messages for inspection. The opening
 * events run on a worker, so that test polls for them, while the exit steps run on the test's own
 * thread and can be checked at once.
 */
#include "app/usage/session.h"

#include <gtest/gtest.h>

#include "app/reports/last_start.h"
#include "app/reports/reports.h"
#include "app/usage/testing/usage_fixture.h"
#include "base/test_temp_folder.h"

namespace chordova::app::usage {
namespace {

// The underscore is dropped, not turned into a dash, and 40 letters are cut to 35. A lone "ü"
// leaves an empty tag.
TEST(UsageSession, LanguageTagKeepsLettersDigitsAndDashes) {
  struct Case {
    std::string given, kept;
  } cases[] = {
      {"en-US", "en-US"}, {"zh_Hans", "zhHans"}, {std::string(40, 'a'), std::string(35, 'a')}, {"\u00fc", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(language_tag(c.given), c.kept) << c.given;
}

TEST(UsageSession, OutputFactsReadBackFromTheReportText) {
  struct Case {
    std::string text;
    // No device marks a text that must not be read at all; that row's rate and buffer are not
    // looked at.
    std::optional<std::string> device;
    std::uint32_t rate;
    std::optional<std::uint32_t> buffer;
  } cases[] = {
      {"Jane\u2019s Headphones \u00b7 48000 Hz \u00b7 buffer 256", "Jane\u2019s Headphones", 48000, 256},
      {"A \u00b7 B \u00b7 44100 Hz \u00b7 buffer the device's own", "A \u00b7 B", 44100, std::nullopt},
      {"none", std::nullopt, 0, std::nullopt},
  };
  // The second row has a separator inside the device name and words in place of a buffer size: the
  // name must stay whole and only the buffer be missing.
  for (const auto& c : cases) {
    auto facts = output_facts(c.text);
    ASSERT_EQ(facts.has_value(), c.device.has_value()) << c.text;
    if (!facts) continue;
    EXPECT_EQ(facts->device, *c.device);
    EXPECT_EQ(facts->sample_rate, c.rate);
    EXPECT_EQ(facts->buffer_size, c.buffer);
  }
}

TEST(UsageSession, StartedPropertiesInOrderWithWhatIsKnown) {
  reports::Reports machine;
  machine.machine = {"12", "Model", "Chip", "16 GB"};
  Usage usage;
  usage.previous = {"quit", std::string("0.8.0")};
  const std::vector<std::string> words = {"Jane"};
  EXPECT_EQ(started_properties(machine, std::nullopt, usage, std::nullopt, std::nullopt, words).dump(),
            R"({"model":"Model","chip":"Chip","memory":"16 GB","language":"unknown","previous_run":"quit","previous_version":"0.8.0"})");
  // "Jane" is replaced and the rest of the device name kept. The scale prints as 2.0 because it is
  // a double, and the missing buffer size leaves no key.
  EXPECT_EQ(started_properties(machine, std::string("en-GB"), usage, DisplayFacts{3840, 2160, 2},
                               OutputFacts{"Jane\u2019s Headphones", 48000, std::nullopt}, words)
                .dump(),
            R"({"model":"Model","chip":"Chip","memory":"16 GB","language":"en-GB","previous_run":"quit",)"
            R"("previous_version":"0.8.0","display_width":3840,"display_height":2160,"display_scale":2.0,)"
            R"("output":"…’s Headphones","sample_rate":48000})");
}

TEST(UsageSession, FirstLanguageStartsTheOpeningEventsOnce) {
  base::TestTempFolder home;
  App app;
  auto reports = std::make_shared<reports::Reports>();
  reports->machine = {"12", "Model", "Chip", "16 GB"};
  app.manage(reports);
  std::shared_ptr<testing::KeptQueue> queue;
  auto usage = testing::kept_usage(queue);
  usage->config_folder = home.path();
  app.manage(usage);
  app.manage(testing::agreeing());
  reports::write_last_start(home.path(), reports::LastStart{7, std::nullopt, std::string("0.9.0"), false});
  // This call keeps "enGB" and starts the events; the next replaces the tag with "de" but must
  // start nothing. Which of the two "started" carries depends on the worker's timing, so it is not
  // checked.
  interface_language(app, "en_GB!");
  interface_language(app, "de");
  // The opening events run on a blocking worker; wait for them.
  for (int i = 0; i < 2000 && queue->events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above ends at the first event, or after about ten seconds. This pause gives a wrongly
  // recorded second one time to show up before the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto events = queue->events();
  ASSERT_EQ(events.size(), 1u);  // no library registered: "started" alone
  EXPECT_EQ(events[0].name, "started");
  EXPECT_EQ(reports::read_last_start(home.path())->language, std::optional<std::string>("de"));
  EXPECT_EQ(*reports->language.lock(), std::optional<std::string>("de"));
}

TEST(UsageSession, ExitRecordsTheStretchThenEndedThenFlushes) {
  std::shared_ptr<testing::KeptQueue> queue;
  auto usage = testing::kept_usage(queue);
  auto sharing = testing::agreeing();
  *usage->session_start.lock() = std::chrono::steady_clock::now();
  // Resume and Show open a stretch on "tuner", so the exit has one to close; it must appear as the
  // "screen" event ahead of "ended".
  record_screen_time(*usage, *sharing, {ScreenAction::Kind::Resume, {}});
  record_screen_time(*usage, *sharing, {ScreenAction::Kind::Show, "tuner"});
  // Ten milliseconds replace the default two seconds, so the test stays quick even if nobody
  // answers the flush.
  usage_exit_steps(*usage, *sharing, WindowSize{1200, 800}, std::chrono::milliseconds(10));
  std::vector<std::string> kinds;
  for (const auto& m : queue->messages)
    kinds.push_back(m.kind == QueueMessage::Kind::Flush ? "flush" : m.event.name);
  EXPECT_EQ(kinds, (std::vector<std::string>{"screen", "ended", "flush"}));
  // The session began moments ago, so its whole seconds are 0; the window size is the one passed
  // in.
  EXPECT_EQ(queue->messages[1].event.props.dump(), R"({"seconds":0,"window_width":1200,"window_height":800})");
}

}  // namespace
}  // namespace chordova::app::usage
