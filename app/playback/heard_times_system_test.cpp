// Heard times through the built program: anchors against what a private
// sound server's null sink actually played, recorded from its monitor, on
// PulseAudio and on PipeWire's PulseAudio server, also when Play brings the
// output back from a rest.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/playback/testing/event_socket.h"
#include "app/playback/testing/playback_program.h"
#include "app/testing/headless_program.h"
#include "base/test_temp_folder.h"
#include "testing/pulse_fixture.h"
#include "testing/pulse_server.h"

namespace chordova::app::playback {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::EventSocket;
using testing::PlaybackProgram;

const fs::path kBinary = fs::path(CHORDOVA_BINARY_DIR) / "bin" / "chordova";
constexpr std::uint32_t kRate = 48000;
constexpr double kBeatMs = 500;  // 120 BPM
constexpr double kPlayedMs = 10'000;
constexpr double kToleranceMs = 6;

// Clicks on every beat and nothing else.
std::string click_track(int beats) {
  json clicks = json::array();
  for (int beat = 0; beat < beats; ++beat) clicks.push_back({beat * 960, false});
  return json{{"ppq", 960},           {"beatTicks", 960}, {"endTick", beats * 960}, {"tempos", {{0, 120}}},
              {"events", json::array()}, {"clicks", clicks}, {"passes", {0}}}
      .dump();
}

struct Anchor {
  double score_ms, heard_ms;
};

// Which anchors are heard more than kToleranceMs away from where the sink
// played their frames, up to one constant offset (the median). Each anchor is
// set against the sink's own clock (`played_ms` of a recorded frame), not the
// recording's frame count: a loaded machine can make a sound server's cycle
// come late and what is heard move with it, and heard times must follow that.
// An anchor's frame is found from the click before it (`onsets`, one a beat),
// where the recorded spacing to the next is whole. A spacing off is an
// under-run, which moves the sound inside it; the reports after one agree
// within the next spacing, which is left out too. A cycle the server's log
// says its graph let go by (`skipped_ms`, on the clock of `played_ms`) moves
// what is heard with no under-run told to the stream: the reports after it
// come to agree within a second, which is left out. The log says so when the
// next cycle finds the client late, a cycle or two after the move.
constexpr double kSettleMs = 1000;
constexpr double kSkipLoggedLateMs = 50;

struct Verdict {
  std::size_t compared = 0;
  std::vector<Anchor> misplaced;  // heard_ms: how far off
};

Verdict judge(const std::vector<Anchor>& anchors, const std::vector<std::size_t>& onsets,
              const std::function<double(std::uint64_t)>& played_ms, const std::vector<double>& skipped_ms) {
  const auto whole = [&](std::size_t click) {
    return click + 1 < onsets.size() && onsets[click + 1] - onsets[click] == kRate / 2;
  };
  std::vector<Anchor> compared;
  std::vector<double> errors;
  for (const Anchor& a : anchors) {
    const auto click = static_cast<std::size_t>(a.score_ms / kBeatMs);
    if (!whole(click) || (click > 0 && !whole(click - 1))) continue;
    const double frame =
        static_cast<double>(onsets[click]) + (a.score_ms - static_cast<double>(click) * kBeatMs) * kRate / 1000;
    const double played = played_ms(static_cast<std::uint64_t>(std::llround(frame)));
    if (std::any_of(skipped_ms.begin(), skipped_ms.end(),
                    [&](double at) { return played >= at - kSkipLoggedLateMs && played < at + kSettleMs; })) {
      continue;
    }
    compared.push_back(a);
    errors.push_back(a.heard_ms - played);
  }
  Verdict out;
  out.compared = errors.size();
  if (errors.empty()) return out;
  std::vector<double> sorted = errors;
  std::sort(sorted.begin(), sorted.end());
  const double offset = sorted[sorted.size() / 2];
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (std::abs(errors[i] - offset) > kToleranceMs) {
      out.misplaced.push_back({compared[i].score_ms, errors[i] - offset});
    }
  }
  return out;
}

// The judgement itself, on made-up recordings: faults of heard times fail
// it, moves of the sink's own do not.
TEST(HeardTimesJudgement, FaultsOfHeardTimesFailAndMovesOfTheSinkPass) {
  struct Case {
    const char* name;
    std::function<double(double)> heard_off_ms;        // heard time's fault at a score time
    std::function<double(std::uint64_t)> sink_off_ms;  // the sink's own move at a recorded frame
    double gap_at_ms = -1;                             // an under-run: 300 ms of silence in the recording
    bool passes;
    double skipped_at_ms = -1;  // the server's log: a cycle let go by, when the sink played
  };
  const auto none = [](auto) { return 0.0; };
  const Case cases[] = {
      {"heard times where the sink played", none, none, -1, true},
      {"a clock 1,750 ppm apart", [](double s) { return s * 1750e-6; }, none, -1, false},
      {"a jump of 20 ms", [](double s) { return s > 6000 ? 20.0 : 0.0; }, none, -1, false},
      {"a jump of 20 ms and back between two clicks", [](double s) { return s > 6100 && s < 6400 ? 20.0 : 0.0; },
       none, -1, false},
      {"a late server cycle followed", [](double s) { return s > 6000 ? 10.7 : 0.0; },
       [](std::uint64_t f) { return f > 1000 + 6 * kRate ? 10.7 : 0.0; }, -1, true},
      {"a late server cycle not followed", none, [](std::uint64_t f) { return f > 1000 + 6 * kRate ? 10.7 : 0.0; },
       -1, false},
      {"an under-run followed", [](double s) { return s > 5200 ? 300.0 : 0.0; }, none, 5200, true},
      {"an under-run followed late", [](double s) { return s > 5200 ? (s < 6100 ? 0.0 : 300.0) : 0.0; }, none,
       5200, false},
      {"an under-run not followed", none, none, 5200, false},
      {"a skipped cycle in the server's log followed within a second",
       [](double s) { return s > 6500 ? 21.3 : 0.0; },
       [](std::uint64_t f) { return f > 1000 + 6 * kRate ? 21.3 : 0.0; }, -1, true, 6020},
      {"a skipped cycle in the server's log not followed", none,
       [](std::uint64_t f) { return f > 1000 + 6 * kRate ? 21.3 : 0.0; }, -1, false, 6020},
      {"a skipped cycle in the server's log far from the move", [](double s) { return s > 6500 ? 21.3 : 0.0; },
       [](std::uint64_t f) { return f > 1000 + 6 * kRate ? 21.3 : 0.0; }, -1, false, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto gap = [&](double score) { return c.gap_at_ms >= 0 && score > c.gap_at_ms ? 300.0 : 0.0; };
    std::vector<std::size_t> onsets;
    for (int beat = 0; beat < 20; ++beat) {
      onsets.push_back(1000 + static_cast<std::size_t>((beat * kBeatMs + gap(beat * kBeatMs)) * kRate / 1000));
    }
    std::vector<Anchor> anchors;
    for (double score = 0; score < kPlayedMs; score += 50) {
      anchors.push_back({score, 1e6 + score + c.heard_off_ms(score)});
    }
    const auto played_ms = [&](std::uint64_t frame) {
      return static_cast<double>(frame) * 1000 / kRate + c.sink_off_ms(frame);
    };
    std::vector<double> skipped;
    if (c.skipped_at_ms >= 0) skipped.push_back(c.skipped_at_ms);
    const Verdict verdict = judge(anchors, onsets, played_ms, skipped);
    EXPECT_GE(verdict.compared, 100u);
    EXPECT_EQ(verdict.misplaced.empty(), c.passes);
  }
}

struct Server {
  const char* name;
  bool pipewire;
  bool rested;  // play once the output has rested, so that it resumes on the press
};

class HeardTimes : public ::testing::TestWithParam<Server> {};

// Every anchor, from the start on, is heard where it says, up to one constant
// offset and a few milliseconds: a heard-time clock 0.2 % apart from the sink
// would be 20 ms off by the end, and a heard time that jumps a server cycle
// (10 to 40 ms) without an under-run moves every anchor after it.
TEST_P(HeardTimes, ClicksAreHeardWhereTheAnchorsPlaceThem) {
  ASSERT_TRUE(fs::exists(kBinary)) << kBinary;
  const std::vector<chordova::testing::NullSink> sinks = {{"out", "Desk", kRate, 2}};
  auto server = GetParam().pipewire ? chordova::testing::PulseServer::start_pipewire(sinks)
                                    : chordova::testing::PulseServer::start(sinks);
  if (!server) GTEST_SKIP() << "no sound server: " << server.error();
  base::TestTempFolder home;
  std::string error;
  auto program = PlaybackProgram::start(kBinary, home.path() / "home", (*server)->server(), &error);
  ASSERT_TRUE(program) << error;
  app::testing::IpcClient ipc(program->base_url(), program->token());
  auto events = EventSocket::connect(program->base_url(), program->token(), &error);
  ASSERT_TRUE(events) << error;
  const int beats = static_cast<int>(kPlayedMs / kBeatMs) + 8;
  ASSERT_EQ(ipc.invoke("engine_load", R"({"generation": 1, "piece": )" + click_track(beats) + "}").status, 200);
  ASSERT_EQ(ipc.invoke("engine_set_click", R"({"on": true})").status, 200);
  if (GetParam().rested) {
    ASSERT_TRUE(chordova::testing::eventually(
        [&] { return chordova::testing::sink_inputs_corked(**server, "Chordova") == std::vector<bool>{true}; },
        30s))
        << "the output never rested";
  }

  std::vector<json> anchors;
  auto recording = (*server)->record_timed_while("out.monitor", kPlayedMs / 1000 + 2, kRate, 1, [&] {
    ASSERT_EQ(ipc.invoke("engine_play", "{}").status, 200);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto record = events->next_of("engine-anchor", 5s);
      if (!record) break;
      for (const auto& a : (*record)["payload"]) {
        if (a["source"] == "piece" && a["playing"] == true) anchors.push_back(a);
      }
      if (!anchors.empty() && anchors.back()["scoreMs"].get<double>() >= kPlayedMs) break;
    }
  });
  ASSERT_TRUE(recording) << recording.error();
  ipc.invoke("engine_pause", "{}");
  ASSERT_FALSE(anchors.empty());
  ASSERT_GE(anchors.back()["scoreMs"].get<double>(), kPlayedMs) << "the piece did not play on";

  const std::vector<std::size_t> onsets = chordova::testing::loud_onsets(recording->samples, 1, 0.02f, kRate / 5);
  const auto announced = static_cast<std::size_t>(std::ceil(anchors.back()["scoreMs"].get<double>() / kBeatMs));
  ASSERT_GE(onsets.size(), announced) << "clicks the anchors announced were not recorded";
  std::vector<Anchor> heard;
  for (const json& a : anchors) heard.push_back({a["scoreMs"].get<double>(), a["heardAtMs"].get<double>()});
  const auto played_ms = [&](std::uint64_t frame) { return recording->played_ns(frame, kRate) / 1e6; };
  const auto skipped_ns = (*server)->skipped_cycles_ns();
  ASSERT_TRUE(skipped_ns) << skipped_ns.error();
  std::vector<double> skipped_ms;
  for (const double ns : *skipped_ns) skipped_ms.push_back(ns / 1e6);
  const Verdict verdict =
      judge(heard, std::vector<std::size_t>(onsets.begin(), onsets.begin() + announced), played_ms, skipped_ms);
  // Sixteen clicks' worth or more show a clock 0.2 % off.
  if (verdict.compared < 160) {
    GTEST_SKIP() << "the server under-ran or skipped cycles too often: " << verdict.compared << " anchors compared";
  }
  for (const Anchor& a : verdict.misplaced) {
    ADD_FAILURE() << "the anchor at " << a.score_ms << " ms of the score is heard " << a.heard_ms << " ms off";
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, HeardTimes,
                         ::testing::Values(Server{"PulseAudio", false, false}, Server{"PipeWire", true, false},
                                           Server{"PulseAudioAfterARest", false, true},
                                           Server{"PipeWireAfterARest", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace chordova::app::playback
