// Heard times through the built program: anchors against what a private
// sound server's null sink actually played, recorded from its monitor, on
// PulseAudio and on PipeWire's PulseAudio server, also when Play brings the
// output back from a rest.
#include <algorithm>
#include <chrono>
#include <cmath>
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
constexpr double kSettledMs = 1'000;  // the start's first timing reports

// Clicks on every beat and nothing else.
std::string click_track(int beats) {
  json clicks = json::array();
  for (int beat = 0; beat < beats; ++beat) clicks.push_back({beat * 960, false});
  return json{{"ppq", 960},           {"beatTicks", 960}, {"endTick", beats * 960}, {"tempos", {{0, 120}}},
              {"events", json::array()}, {"clicks", clicks}, {"passes", {0}}}
      .dump();
}

// Each click's heard time by the latest playing anchor at or before it.
std::vector<double> clicks_heard(const std::vector<json>& anchors) {
  std::vector<double> out;
  for (std::size_t i = 0; i + 1 < anchors.size(); ++i) {
    const double at = anchors[i]["scoreMs"].get<double>();
    const double until = anchors[i + 1]["scoreMs"].get<double>();
    for (double beat = std::ceil(at / kBeatMs - 1e-9); beat * kBeatMs < until; ++beat) {
      out.push_back(anchors[i]["heardAtMs"].get<double>() + beat * kBeatMs - at);
    }
  }
  return out;
}

struct Server {
  const char* name;
  bool pipewire;
  bool rested;  // play once the output has rested, so that it resumes on the press
};

class HeardTimes : public ::testing::TestWithParam<Server> {};

// Every click is heard where the anchors place it, up to one constant offset
// and a few milliseconds: a heard-time clock 0.2 % apart from the sink would
// be 20 ms off by the end, and a heard time that jumps a server cycle (10 to
// 40 ms) without an under-run moves every click after it.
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
  auto samples = (*server)->record_while("out.monitor", kPlayedMs / 1000 + 2, kRate, 1, [&] {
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
  ASSERT_TRUE(samples) << samples.error();
  ipc.invoke("engine_pause", "{}");
  ASSERT_FALSE(anchors.empty());
  ASSERT_GE(anchors.back()["scoreMs"].get<double>(), kPlayedMs) << "the piece did not play on";

  const std::vector<double> heard = clicks_heard(anchors);
  const std::vector<std::size_t> onsets = chordova::testing::loud_onsets(*samples, 1, 0.02f, kRate / 5);
  ASSERT_GE(onsets.size(), heard.size()) << "clicks the anchors announced were not recorded";
  // A recorded spacing off its 500 ms is an under-run: the sound itself moved
  // there, so only what comes before it is compared. Sixteen clicks or more
  // show a clock 0.2 % off.
  std::size_t compared = 1;
  while (compared < heard.size() && onsets[compared] - onsets[compared - 1] == kRate / 2) ++compared;
  if (compared < 16) GTEST_SKIP() << "the server under-ran after " << compared << " clicks";
  // Between anchors the heard time moves as the score does once the
  // start has settled: until the server's first reports agree, heard times
  // come from the measured latency.
  for (std::size_t i = 1; i < anchors.size() && anchors[i]["scoreMs"].get<double>() < compared * kBeatMs; ++i) {
    if (anchors[i - 1]["scoreMs"].get<double>() < kSettledMs) continue;
    const double heard_moved = anchors[i]["heardAtMs"].get<double>() - anchors[i - 1]["heardAtMs"].get<double>();
    const double score_moved = anchors[i]["scoreMs"].get<double>() - anchors[i - 1]["scoreMs"].get<double>();
    // A loaded machine can make the server's cycle move once (about 5 ms on
    // PipeWire); the jumps of scattered reports, up to 21 ms, stay out.
    EXPECT_NEAR(heard_moved, score_moved, 8.0) << "anchor " << i << " jumped";
  }
  std::vector<double> errors;
  for (std::size_t i = 0; i < compared; ++i) {
    if (i * kBeatMs < kSettledMs) continue;
    errors.push_back(heard[i] - static_cast<double>(onsets[i]) * 1000.0 / kRate);
  }
  std::vector<double> sorted = errors;
  std::sort(sorted.begin(), sorted.end());
  const double offset = sorted[sorted.size() / 2];
  for (std::size_t i = 0; i < errors.size(); ++i) {
    EXPECT_NEAR(errors[i] - offset, 0.0, 6.0) << "click " << i << " of " << errors.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, HeardTimes,
                         ::testing::Values(Server{"PulseAudio", false, false}, Server{"PipeWire", true, false},
                                           Server{"PulseAudioAfterARest", false, true},
                                           Server{"PipeWireAfterARest", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace chordova::app::playback
