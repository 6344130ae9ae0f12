// Tone-chain speed: each buffer is processed and timed alone; the figures are
// the median and 99th-percentile time per 256-frame buffer and the share of
// real time the whole run took.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/nam/test_data.h"
#include "engine/tone_chain.h"
#include "tools/render/render_tone.h"

namespace {

using namespace chordova;

constexpr std::size_t kBuffer = 256;

std::vector<float> noise(std::size_t n) {
  std::vector<float> v(n);
  unsigned s = 99;
  for (float& f : v) {
    s = s * 1664525u + 1013904223u;
    f = static_cast<float>(static_cast<int>(s >> 9) % 2001 - 1000) / 4000.0f;
  }
  return v;
}

struct Timing {
  double p50_us, p99_us, load_percent;
};

Timing time_buffers(double seconds, double rate, const std::function<void(std::span<float>)>& step) {
  const auto buffers = static_cast<std::size_t>(seconds * rate / kBuffer);
  std::vector<float> input = noise(kBuffer * 64), buffer(kBuffer);
  std::vector<double> times;
  times.reserve(buffers);
  double total = 0;
  for (std::size_t i = 0; i < buffers; ++i) {
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>((i % 64) * kBuffer), kBuffer, buffer.begin());
    const auto t0 = std::chrono::steady_clock::now();
    step(buffer);
    const auto t1 = std::chrono::steady_clock::now();
    const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    times.push_back(us);
    total += us;
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[times.size() * 99 / 100], total / (seconds * 1e6) * 100};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  std::printf("tone_chain_bench: %.0f s of audio per row, %zu-frame buffers\n\n", seconds, kBuffer);

  std::printf("cabinet convolver at 48 kHz\n%-10s %10s %10s %10s %12s\n", "response", "partitions", "p50 us",
              "p99 us", "% real time");
  for (const double length : {0.1, 0.25, 0.5, 1.0, 2.0}) {
    auto conv = engine::PartitionedConvolver::make(noise(static_cast<std::size_t>(length * 48000)));
    if (!conv) return 1;
    const Timing t = time_buffers(seconds, 48000, [&](std::span<float> b) { conv->process(b, b); });
    std::printf("%-10s %10zu %10.2f %10.2f %12.3f\n", (std::to_string(length).substr(0, 4) + " s").c_str(),
                conv->partitions(), t.p50_us, t.p99_us, t.load_percent);
  }

  std::printf("\nresamplers around a model that passes its input (the model path without a model)\n%-28s %10s %10s %12s %10s\n",
              "rates", "p50 us", "p99 us", "% real time", "delay");
  for (const auto& [engine_rate, model_rate] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u},
                                               std::pair{44100u, 96000u}, std::pair{96000u, 48000u}}) {
    const auto built_at = std::chrono::steady_clock::now();
    auto r = engine::ModelResampler::make(engine_rate, model_rate, nullptr);
    const double build_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - built_at).count();
    if (!r) return 1;
    const Timing t = time_buffers(seconds, engine_rate, [&](std::span<float> b) { r->process(nullptr, b); });
    std::printf("%-28s %10.2f %10.2f %12.3f %10u  (built in %.1f ms)\n",
                (std::to_string(engine_rate) + " Hz via " + std::to_string(model_rate) + " Hz").c_str(), t.p50_us,
                t.p99_us, t.load_percent, r->delay(), build_ms);
  }

  std::printf("\nwhole chain at 44.1 kHz (0.1 s cabinet recorded at 48 kHz, EQ, gains)\n%-28s %10s %10s %12s %10s\n",
              "amp model", "p50 us", "p99 us", "% real time", "delay");
  for (const char* model : {"", "wavenet_small.nam", "wavenet_standard.nam", "lstm_1x16.nam"}) {
    auto tone = std::make_shared<engine::PreparedTone>();
    tone->cabinet = engine::CabinetResponse{render::made_cabinet(), 48000};
    tone->eq_low = 3;
    tone->eq_mid = -2;
    tone->eq_high = 4;
    if (*model != 0) tone->amp_model = nam::testing::reference_model(model);
    const auto built_at = std::chrono::steady_clock::now();
    auto chain = engine::build_tone_chain(tone, 44100);
    const double build_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - built_at).count();
    const std::string name = *model == 0 ? "none (cabinet only)" : model;
    if (!chain) {
      std::printf("%-28s not built: %s\n", name.c_str(), chain.error().c_str());
      continue;
    }
    const Timing t = time_buffers(seconds, 44100, [&](std::span<float> b) { engine::process_tone_chain(*chain, b); });
    std::printf("%-28s %10.2f %10.2f %12.3f %10u  (built in %.1f ms)\n", name.c_str(), t.p50_us, t.p99_us,
                t.load_percent, chain->model_delay, build_ms);
  }
  return 0;
}
