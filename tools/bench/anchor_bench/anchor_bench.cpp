// Measures, through the built program on a private sound server:
// - the delay from a status record's callback to its "engine-anchor" event
//   reaching a WebSocket listener (callback time = heardAtMs - latencyMs; the
//   figure includes the emitter's 5 ms period);
// - the round trip of engine_now_ms over HTTP, and how far its answer lies
//   from the middle of the round trip.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tools/bench/common/bench_program.h"

namespace {

using namespace std::chrono_literals;

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void report(const char* what, std::vector<double> values) {
  if (values.empty()) {
    std::printf("%-36s no samples\n", what);
    return;
  }
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))]; };
  std::printf("%-36s n=%zu  p50=%.3f  p90=%.3f  p99=%.3f  max=%.3f ms\n", what, values.size(), at(0.5), at(0.9),
              at(0.99), values.back());
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2000;

  auto bench = chordova::bench::start_bench_program(CHORDOVA_BINARY, "anchor-bench", 48000);
  if (!bench) return 1;
  auto& ipc = *bench->ipc;
  auto& events = *bench->events;

  // engine_now_ms round trips.
  std::vector<double> trips, offsets;
  for (int i = 0; i < rounds; ++i) {
    const double before = now_ms();
    auto answer = ipc.invoke("engine_now_ms");
    const double after = now_ms();
    if (answer.status != 200) continue;
    trips.push_back(after - before);
    offsets.push_back(std::abs(std::stod(answer.body) - (before + after) / 2));
  }

  // Anchors of the running metronome.
  ipc.invoke("metronome_start", R"({"settings": {"bpm": 120, "beats": 4, "accents": [true], "subdivision": "none",
      "sound": "click", "skipPercent": 0, "countIn": false}})");
  std::this_thread::sleep_for(3s);  // an idle null sink can take a while to start
  auto state = nlohmann::json::parse(ipc.invoke("audio_output").body, nullptr, false);
  const double latency_ms = state.is_object() && state["latencyMs"].is_number() ? state["latencyMs"].get<double>() : 0;
  while (events.next(5ms)) {  // what queued up meanwhile
  }
  std::vector<double> delivery;
  std::size_t events_seen = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    auto record = events.next_of("engine-anchor", 1s);
    const double received = now_ms();
    if (!record) continue;
    ++events_seen;
    // The newest record of the event is the one emitted closest to its push.
    const auto& newest = (*record)["payload"].back();
    delivery.push_back(received - (newest["heardAtMs"].get<double>() - latency_ms));
  }
  ipc.invoke("metronome_stop");

  std::printf("output latency reported: %.3f ms; anchor events: %zu in %.1f s\n", latency_ms, events_seen, seconds);
  report("engine_now_ms round trip", trips);
  report("engine_now_ms answer vs midpoint", offsets);
  report("record to listener (incl. 5 ms period)", delivery);
  return 0;
}
