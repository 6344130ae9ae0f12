// Render-callback timing shared by the engine benchmarks: each buffer is
// rendered and timed alone, the status and disposal rings are drained after
// it, untimed, as the control side would.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_command.h"

namespace chordova::bench {

struct Figures {
  double p50_us, p99_us, max_us, period_us;
};

// Renders `seconds` of stereo audio at `rate` in buffers of `buffer` frames.
inline Figures time_render_callback(engine::Engine& engine, engine::EngineRings& rings, std::uint32_t buffer,
                                    double seconds, double rate) {
  std::vector<float> out(buffer * 2);
  const auto buffers = static_cast<std::size_t>(seconds * rate / buffer);
  std::vector<double> times;
  times.reserve(buffers);
  for (std::size_t i = 0; i < buffers; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    engine::render_engine(engine, out.data(), buffer);
    const auto t1 = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    while (rings.status.pop()) {
    }
    engine::drain_disposal(rings);
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[times.size() * 99 / 100], times.back(), buffer / rate * 1e6};
}

}  // namespace chordova::bench
