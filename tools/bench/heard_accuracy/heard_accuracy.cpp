// How exactly "engine-anchor" records place what is heard. The built program
// plays a click track on a private null sink while parec records the sink's
// monitor; each click's heard time from the anchors is paired with the click's
// onset in the recording. Only their constant offset is taken off (the
// median): a heard-time clock that runs apart from what the sink plays shows
// as growing errors. The recording is timed two ways: at the nominal rate,
// and by its own clock, the rate its frames came from parec at by the
// monotonic clock (fitted over the whole run, apart from the anchors), so
// that a test sink running fast is not taken for drifting heard times; and
// by the sink's own clock where each click was played, from the earliest
// reads after it (what a listener at the sink hears, even where the sink's
// speed changes or a late server cycle moves it). The
// figures are the errors left, max and 95th percentile, per part of the run
// (speed 1, speed 1.25, across loop wraps) and in all, and the jumps: moves of an anchor's heard time against the one
// before it at the same speed, set beside the recording's irregular click
// spacings (under-runs, which move what is heard) and the cycles the server's
// log says its graph let go by (which move it too, untold to the stream).
//
// Run: heard_accuracy [buffer frames, 0 = the program's default] [rounds]
//                     [seconds per part, 60]
// CHORDOVA_SOUND_SERVER=pipewire runs it on PipeWire's PulseAudio server.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testing/pulse_fixture.h"
#include "tools/bench/common/bench_program.h"

namespace {

using namespace std::chrono_literals;
using chordova::app::playback::testing::EventSocket;
using nlohmann::json;

constexpr std::uint32_t kRate = 48000;
constexpr int kBeats = 2000;  // 120 BPM: 500 ms each at speed 1
constexpr int kPpq = 960;

// Clicks on every beat, all alike (no accents), and nothing else.
std::string click_track() {
  json clicks = json::array();
  for (int beat = 0; beat < kBeats; ++beat) clicks.push_back({beat * kPpq, false});
  json p = {{"ppq", kPpq},        {"beatTicks", kPpq},       {"endTick", kBeats * kPpq}, {"tempos", {{0, 120}}},
            {"events", json::array()}, {"clicks", clicks}, {"passes", {0}}};
  return p.dump();
}

struct Anchor {
  double heard_ms, score_ms, scale;
  int part;  // 0 speed 1, 1 after the speed change, 2 looping
};

struct Click {
  double heard_ms;  // from the anchor before it
  int part;
};

// Each click's heard time as the interface reads it: from the latest anchor
// at or before the click's place in the score, moving at that anchor's speed.
// An anchor earlier in the score than the one before it is a loop wrap; the
// clicks from the loop's start up to it are placed back from it.
std::vector<Click> clicks_heard(const std::vector<Anchor>& anchors, double loop_start_ms, double loop_end_ms) {
  std::vector<Click> out;
  auto add = [&](const Anchor& a, double from, double until) {
    for (int beat = static_cast<int>(std::ceil(from / 500.0 - 1e-9)); beat * 500.0 < until; ++beat) {
      out.push_back({a.heard_ms + (beat * 500.0 - a.score_ms) / a.scale, a.part});
    }
  };
  for (std::size_t i = 0; i + 1 < anchors.size(); ++i) {
    const Anchor& a = anchors[i];
    const Anchor& b = anchors[i + 1];
    if (i > 0 && a.score_ms < anchors[i - 1].score_ms) add(a, loop_start_ms, a.score_ms);
    add(a, a.score_ms, b.score_ms >= a.score_ms ? b.score_ms : loop_end_ms);
  }
  return out;
}

struct Errors {
  double max = 0, p95 = 0;
  std::size_t n = 0;
};

Errors errors_of(std::vector<double> e) {
  Errors out;
  out.n = e.size();
  if (e.empty()) return out;
  for (double& v : e) v = std::abs(v);
  std::sort(e.begin(), e.end());
  out.max = e.back();
  out.p95 = e[static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(e.size()))) - 1];
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Round {
  std::vector<double> nominal[4];  // per part, then all: against the recording at 48 kHz
  std::vector<double> own_clock[4];  // against the recording at the rate its frames came
  std::vector<double> played[4];     // against when the sink played each click, from the reads
  double sink_ppm = 0;               // how fast the sink ran against the monotonic clock
  double spread = 0;  // heardAtMs - scoreMs at speed 1: 95th minus 5th percentile
  std::size_t irregular = 0;  // recorded click spacings off by a frame or more (speed 1 and 1.25)
  std::size_t skipped = 0;    // log lines of cycles let go by while the round played
  std::size_t jumps = 0;      // anchor moves over 2 ms
  double largest_jump = 0;
  std::size_t anchors = 0, recorded = 0;
};

bool run_round(chordova::testing::PulseServer& server, chordova::app::testing::IpcClient& ipc, EventSocket& events,
               double part_seconds, Round& out) {
  auto ok = [&](const std::string& command, const std::string& body) {
    auto answer = ipc.invoke(command, body);
    if (answer.status != 200) std::fprintf(stderr, "%s: %s\n", command.c_str(), answer.body.c_str());
    return answer.status == 200;
  };
  static int generation = 0;
  if (!ok("engine_load", R"({"generation": )" + std::to_string(++generation) + R"(, "piece": )" + click_track() + "}") ||
      !ok("engine_set_click", R"({"on": true})") || !ok("engine_set_speed", R"({"scale": 1})") ||
      !ok("engine_clear_loop", "{}") || !ok("engine_seek", R"({"tick": 0})")) {
    return false;
  }
  while (events.next(20ms)) {  // what queued up meanwhile
  }
  // Speed 1, then 1.25, then a two-beat loop, each for part_seconds.
  const double seconds = 3 * part_seconds + 1.0;
  const auto part_length = std::chrono::duration<double>(part_seconds);
  auto recording =
      std::async(std::launch::async, [&] { return server.record_timed_while("bench.monitor", seconds, kRate, 1, [] {}); });
  std::this_thread::sleep_for(400ms);  // parec is listening
  if (!ok("engine_play", "{}")) return false;

  std::vector<Anchor> anchors;
  int part = 0;
  double loop_start_ms = 0, loop_end_ms = 1e300;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds - 1.0);
  double last_score = 0;
  while (std::chrono::steady_clock::now() < end) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (part == 0 && elapsed > part_length) {
      ok("engine_set_speed", R"({"scale": 1.25})");
      part = 1;
    } else if (part == 1 && elapsed > 2 * part_length) {
      // The two beats after the current one, so that the loop is ahead.
      const int beat = static_cast<int>(last_score / 500.0) + 2;
      loop_start_ms = beat * 500.0;
      loop_end_ms = (beat + 2) * 500.0;
      ok("engine_set_loop",
         R"({"startTick": )" + std::to_string(beat * kPpq) + R"(, "endTick": )" + std::to_string((beat + 2) * kPpq) + "}");
      part = 2;
    }
    auto record = events.next_of("engine-anchor", 100ms);
    if (!record) continue;
    for (const auto& a : (*record)["payload"]) {
      ++out.anchors;
      if (a["source"] != "piece" || a["playing"] != true) continue;
      last_score = a["scoreMs"].get<double>();
      anchors.push_back({a["heardAtMs"].get<double>(), last_score, a["scale"].get<double>(), part});
    }
  }
  ok("engine_pause", "{}");
  const std::vector<Click> clicks = clicks_heard(anchors, loop_start_ms, loop_end_ms);
  std::vector<double> drift;
  for (const Anchor& a : anchors) {
    if (a.part == 0 && a.score_ms > 0) drift.push_back(a.heard_ms - a.score_ms);
  }
  for (std::size_t i = 1; i < anchors.size(); ++i) {
    const Anchor& a = anchors[i - 1];
    const Anchor& b = anchors[i];
    if (b.scale != a.scale || b.score_ms < a.score_ms) continue;  // a speed change or a wrap
    const double move = std::abs(b.heard_ms - (a.heard_ms + (b.score_ms - a.score_ms) / a.scale));
    out.largest_jump = std::max(out.largest_jump, move);
    out.jumps += move > 2.0;
  }
  std::sort(drift.begin(), drift.end());
  if (drift.size() > 2) {
    const auto at = [&](double q) { return drift[static_cast<std::size_t>(q * static_cast<double>(drift.size() - 1))]; };
    out.spread = at(0.95) - at(0.05);
  }
  auto recorded = recording.get();
  const double began_ns = recorded ? (recorded->arrivals.empty() ? 0.0 : recorded->arrivals.front().monotonic_ns) : 0.0;
  const auto skipped = server.skipped_cycles_ns();
  if (!skipped) {
    std::fprintf(stderr, "server log: %s\n", skipped.error().c_str());
    return false;
  }
  for (const double at : *skipped) out.skipped += at >= began_ns;
  if (!recorded) {
    std::fprintf(stderr, "recording: %s\n", recorded.error().c_str());
    return false;
  }
  // Clicks come at least 400 ms apart; the click sound lasts well under that.
  const std::vector<std::size_t> onsets = chordova::testing::loud_onsets(recorded->samples, 1, 0.02f, kRate / 5);
  out.recorded = onsets.size();
  for (std::size_t i = 1; i < onsets.size() && i < clicks.size() && clicks[i].part < 2; ++i) {
    const double spacing = clicks[i].part == 0 ? kRate / 2.0 : kRate / 2.0 / 1.25;
    if (clicks[i - 1].part == clicks[i].part) out.irregular += std::abs(static_cast<double>(onsets[i] - onsets[i - 1]) - spacing) >= 1.0;
  }
  const std::size_t n = std::min(onsets.size(), clicks.size());
  if (n < 10 || onsets.size() < clicks.size()) {
    std::fprintf(stderr, "%zu clicks announced, %zu recorded\n", clicks.size(), onsets.size());
    return false;
  }
  // The sink's speed while it played the clicks.
  const double own_rate = recorded->frames_per_second(onsets.front(), onsets[n - 1], kRate);
  out.sink_ppm = (own_rate / kRate - 1) * 1e6;
  // The recording started before playing and may hold clicks the listener
  // had not seen when the run ended: pair from the first.
  const auto pair = [&](double rate, std::vector<double>* by_part) {
    std::vector<double> e;
    for (std::size_t i = 0; i < n; ++i) e.push_back(clicks[i].heard_ms - static_cast<double>(onsets[i]) * 1000.0 / rate);
    const double offset = median(e);
    for (std::size_t i = 0; i < n; ++i) {
      by_part[clicks[i].part].push_back(e[i] - offset);
      by_part[3].push_back(e[i] - offset);
    }
  };
  pair(kRate, out.nominal);
  pair(own_rate, out.own_clock);
  // The anchors are on the wall clock, the reads on the monotonic one: their
  // constant difference goes with the median.
  std::vector<double> e;
  for (std::size_t i = 0; i < n; ++i) e.push_back(clicks[i].heard_ms - recorded->played_ns(onsets[i], kRate) / 1e6);
  const double offset = median(e);
  for (std::size_t i = 0; i < n; ++i) {
    out.played[clicks[i].part].push_back(e[i] - offset);
    out.played[3].push_back(e[i] - offset);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned buffer = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
  const double part_seconds = argc > 3 ? std::atof(argv[3]) : 60.0;

  // The sink's own speed with only the server's keeper stream on it, before
  // the program plays anything: whether a fast sink is the server's doing.
  if (auto bare = chordova::testing::PulseServer::start_chosen({{"bench", "Bench", kRate, 2}})) {
    std::this_thread::sleep_for(2s);
    if (auto idle = (*bare)->record_timed_while("bench.monitor", part_seconds, kRate, 1, [] {})) {
      const double rate = idle->frames_per_second(kRate, idle->arrivals.back().frames, kRate);
      std::printf("sink with no program on it, against the monotonic clock: %+.1f ppm over %.0f s\n",
                  (rate / kRate - 1) * 1e6, part_seconds);
    }
  }
  auto bench = chordova::bench::start_bench_program(CHORDOVA_BINARY, "heard-accuracy", kRate);
  if (!bench) return 1;
  auto& ipc = *bench->ipc;
  if (buffer != 0) ipc.invoke("audio_choose_latency", R"({"bufferFrames": )" + std::to_string(buffer) + "}");
  std::this_thread::sleep_for(2s);  // an idle null sink can take a while to start
  auto state = json::parse(ipc.invoke("audio_output").body, nullptr, false);
  const char* server = std::getenv("CHORDOVA_SOUND_SERVER");
  std::printf("%s, buffer %s frames, latency %.2f ms, %.0f s per part\n", server ? server : "pulseaudio",
              state.is_object() && state["bufferFrames"].is_number() ? std::to_string(state["bufferFrames"].get<int>()).c_str() : "?",
              state.is_object() && state["latencyMs"].is_number() ? state["latencyMs"].get<double>() : 0.0, part_seconds);

  const char* parts[] = {"speed 1", "speed 1.25", "loop wraps", "all"};
  int failed = 0;
  for (int r = 0; r < rounds; ++r) {
    Round round;
    if (!run_round(*bench->server, ipc, *bench->events, part_seconds, round)) {
      ++failed;
      continue;
    }
    std::printf("round %d: %zu anchors, %zu clicks recorded, %zu irregular recorded spacings\n", r + 1, round.anchors,
                round.recorded, round.irregular);
    std::printf("  heardAtMs - scoreMs at speed 1, p5 to p95: %.3f ms\n", round.spread);
    std::printf("  anchor jumps over 2 ms: %zu, largest move %.3f ms; skipped-cycle lines in the server's log: %zu\n",
                round.jumps, round.largest_jump, round.skipped);
    std::printf("  sink against the monotonic clock: %+.1f ppm\n", round.sink_ppm);
    std::printf("  %-11s %-6s %-22s %-26s %s\n", "", "", "recording at 48 kHz", "recording at its own rate",
                "when the sink played it");
    for (int p = 0; p < 4; ++p) {
      const Errors a = errors_of(round.nominal[p]);
      const Errors b = errors_of(round.own_clock[p]);
      const Errors c = errors_of(round.played[p]);
      std::printf("  %-11s n=%-4zu max %7.3f p95 %7.3f   max %7.3f p95 %7.3f   max %7.3f p95 %7.3f ms\n", parts[p],
                  a.n, a.max, a.p95, b.max, b.p95, c.max, c.p95);
    }
  }
  return failed == rounds ? 1 : 0;
}
