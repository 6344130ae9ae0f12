/*
 * Checks the usage pieces without a network or a real queue: the uuid and time texts, the screen
 * clock, the record lines, the reading of HTTP statuses, the debug folder and the event recorder.
 * Tables of cases put the failing entry in the message. The recorder test reads back what it sent
 * from a KeptQueue, the folder test from files in a temporary folder.
 */
#include "app/usage/usage.h"

#include <gtest/gtest.h>

#include "app/usage/posthog.h"
#include "app/usage/testing/usage_fixture.h"
#include "base/test_temp_folder.h"
#include "base/uuid.h"

#include <fstream>
#include <iterator>

namespace chordova::app::usage {
namespace {

using namespace std::chrono_literals;
using Kind = ScreenAction::Kind;

TEST(UsageIds, VersionSevenTextOfTimeAndDigits) {
  // The time fills the first twelve digits. Then come the version 7 with 012, the digit 3 with the
  // variant bits set (8 | 3 = b), 456 and the last twelve; the twentieth digit is not used.
  EXPECT_EQ(base::uuid_v7_text(0x0123456789ab, "0123456789abcdef0123"), "01234567-89ab-7012-b456-789abcdef012");
  // Missing digits count as zeros, and the variant bits still turn one of them into 8.
  EXPECT_EQ(base::uuid_v7_text(0, ""), "00000000-0000-7000-8000-000000000000");
  EXPECT_EQ(utc_millis_text(1'766'102'400'123), "2025-12-19T00:00:00.123Z");
}

TEST(ScreenClock, StepsAsTheActionsSay) {
  const SteadyTime t0{};
  struct Step {
    ScreenAction action;
    // Counted from t0, not from the step before.
    std::chrono::milliseconds at;
    // Unset where the step must finish no stretch.
    std::optional<std::pair<std::string, std::uint64_t>> finished;
  };
  // The expected seconds follow from the offsets: 12.5 s rounds to 13 and 0.4 s to 0. Tabs shown
  // at 1 s and again at 5 s has 8 s at 9 s, where a restarted stretch would have 4. After the
  // restart at 7 s, chords has 2 s at 9 s. A second resume at 3 s still leaves 4 s at 4 s, not 1.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"focus lost after 12.5 s",
       {{{Kind::Resume, {}}, 0ms, {}}, {{Kind::Show, "tabs"}, 0ms, {}}, {{Kind::Pause, {}}, 12500ms, {{"tabs", 13}}},
        {{Kind::Resume, {}}, 20000ms, {}}, {{Kind::Pause, {}}, 20400ms, {{"tabs", 0}}}}},
      {"the same screen twice keeps counting from the first",
       {{{Kind::Resume, {}}, 0ms, {}}, {{Kind::Show, "tabs"}, 1000ms, {}}, {{Kind::Show, "tabs"}, 5000ms, {}},
        {{Kind::Show, "tuner"}, 9000ms, {{"tabs", 8}}}}},
      {"a switch without focus counts nothing",
       {{{Kind::Show, "tabs"}, 0ms, {}}, {{Kind::Show, "tuner"}, 5000ms, {}}, {{Kind::Clear, {}}, 9000ms, {}}}},
      {"restart drops what was counted",
       {{{Kind::Resume, {}}, 0ms, {}}, {{Kind::Show, "chords"}, 0ms, {}}, {{Kind::Restart, {}}, 7000ms, {}},
        {{Kind::Clear, {}}, 9000ms, {{"chords", 2}}}, {{Kind::Clear, {}}, 9500ms, {}}}},
      {"a second resume does not restart the stretch",
       {{{Kind::Show, "tabs"}, 0ms, {}}, {{Kind::Resume, {}}, 0ms, {}}, {{Kind::Resume, {}}, 3000ms, {}},
        {{Kind::Pause, {}}, 4000ms, {{"tabs", 4}}}}},
  };
  for (const auto& c : cases) {
    // Each case gets a new clock; within a case the steps build on each other.
    ScreenClock clock{std::nullopt, t0, false};
    for (const Step& s : c.steps) {
      auto finished = step_screen_clock(clock, s.action, t0 + s.at);
      if (s.finished) {
        // An assert, because the next lines read through the optional; a failure here ends the
        // whole test, later cases included.
        ASSERT_TRUE(finished) << c.name;
        EXPECT_EQ(finished->screen, s.finished->first) << c.name;
        EXPECT_EQ(finished->seconds, s.finished->second) << c.name;
      } else {
        EXPECT_FALSE(finished) << c.name << " at " << s.at.count();
      }
    }
  }
}

TEST(RecordedLines, WrittenInOrderAndReadStrictly) {
  Recorded r;
  r.uuid = "u";
  r.at = "2026-12-19T09:00:00.000Z";
  r.name = "used";
  r.run = "run";
  r.version = "0.9.0";
  r.macos = "12";
  const std::string line = recorded_line(r);
  // Compared byte for byte, so key order counts. The unset screen and timezone are absent, while
  // props, os and build appear with their defaults.
  EXPECT_EQ(line,
            "{\"uuid\":\"u\",\"at\":\"2026-12-19T09:00:00.000Z\",\"name\":\"used\",\"props\":{},\"run\":\"run\","
            "\"version\":\"0.9.0\",\"os\":\"Linux\",\"macos\":\"12\",\"build\":\"release\"}\n");
  // The second text shows what is let through: no os, a null screen and an unknown key. The last
  // two differ from a good record by a missing macos and a repeated uuid, and the error names that
  // field.
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  } cases[] = {
      {line, ""},
      {R"({"uuid":"u","at":"a","name":"n","props":{},"run":"r","version":"v","macos":"m","build":"b","screen":null,"x":1})", ""},
      {R"({"uuid":"u","at":"a","name":"n","props":{},"run":"r","version":"v","build":"b"})", "missing field `macos`"},
      {R"({"uuid":"u","uuid":"w","at":"a","name":"n","props":{},"run":"r","version":"v","macos":"m","build":"b"})",
       "duplicate field `uuid`"},
  };
  for (const auto& c : cases) {
    // This parser keeps repeated keys, so it falls to read_recorded to reject the second uuid.
    auto value = base::parse_json_keeping_repeats(c.text);
    ASSERT_TRUE(value) << c.text;
    auto read = read_recorded(*value);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error();
      // Written out in the first text, filled in by the reader in the second.
      EXPECT_EQ(read->os, "Linux");
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

TEST(AnalyticsRequest, StatusesReadAsSentRefusedOrFailed) {
  using K = RequestOutcome::Kind;
  // Among 4xx codes, 408 and 429 count as failed, like the 1xx, 3xx and 5xx ones here, and not as
  // refused.
  struct Case {
    long status;
    K kind;
  } cases[] = {{200, K::Sent}, {201, K::Sent}, {204, K::Sent}, {400, K::Refused}, {404, K::Refused},
               {408, K::Failed}, {429, K::Failed}, {302, K::Failed}, {101, K::Failed}, {500, K::Failed},
               {503, K::Failed}};
  for (const auto& c : cases) {
    const RequestOutcome o = outcome_of_status(c.status);
    EXPECT_EQ(o.kind, c.kind) << c.status;
    // The code is kept only with a refusal; other outcomes carry 0.
    EXPECT_EQ(o.status, c.kind == K::Refused ? c.status : 0) << c.status;
  }
}

TEST(AnalyticsRequest, DebugFolderKeepsTheBodyPretty) {
  base::TestTempFolder folder;
  // With an empty address, the debug folder alone makes this target configured.
  const AnalyticsTarget target{"", "phc_abcdef", folder.path()};
  const base::Json body = {{"api_key", key_placeholder(target.key)}, {"batch", {{{"uuid", "0123456789abcdef"}}}}};
  EXPECT_EQ(body["api_key"], "phc_\u2026");
  EXPECT_EQ(posthog_request(body, target, "/batch/", "usage-events-debug").kind, RequestOutcome::Kind::Sent);
  EXPECT_EQ(posthog_request(base::Json{{"batch", base::Json::array()}}, target, "/batch/", "usage-events-debug").kind,
            RequestOutcome::Kind::Sent);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder.path() / "usage-events-debug"))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  // The name ends in the first eight characters of the event's uuid; an empty batch has none, so
  // the dash meets the extension.
  EXPECT_TRUE(names[0].ends_with("Z-.json")) << names[0];
  EXPECT_TRUE(names[1].ends_with("Z-01234567.json")) << names[1];
  EXPECT_EQ(names[0].find(':'), std::string::npos);
  std::ifstream in(folder.path() / "usage-events-debug" / names[1]);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), body.dump(2));
}

TEST(RecordUsageEvent, StampsAndHandsOverOnlyWithTargetAndQueue) {
  std::shared_ptr<testing::KeptQueue> queue;
  auto usage = testing::kept_usage(queue);
  record_usage_event(*usage, "used", base::Json{{"control", "tabs.zoom"}}, std::string("tabs"));
  record_usage_event(*usage, "used", base::Json{{"control", "tabs.zoom"}}, std::nullopt);
  auto events = queue->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].run, "run-1");
  EXPECT_EQ(events[0].screen, std::optional<std::string>("tabs"));
  EXPECT_EQ(events[0].version, "0.9.0");
  EXPECT_EQ(events[0].macos, "12");
  EXPECT_EQ(events[0].uuid.size(), 36u);
  // Index 14 is the version digit, after 8 + 1 + 4 + 1 characters.
  EXPECT_EQ(events[0].uuid[14], '7');
  EXPECT_NE(events[0].uuid, events[1].uuid);
  // Consent is the callers' to check, not this step's; without a target nothing goes.
  usage->target = {};
  record_usage_event(*usage, "used", base::Json::object(), std::nullopt);
  EXPECT_EQ(queue->events().size(), 2u);

  auto refusing = std::make_shared<Sharing>(std::nullopt, Answer{});
  // With the target configured again, only the missing consent can stop the event.
  usage->target = {"https://127.0.0.1:9", "k", std::nullopt};
  record_app_event(*usage, *refusing, "ended", base::Json{{"seconds", 1}});
  EXPECT_EQ(queue->events().size(), 2u);
}

}  // namespace
}  // namespace chordova::app::usage
