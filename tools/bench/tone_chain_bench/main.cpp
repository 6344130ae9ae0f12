// Tone-chain speed and delay: each buffer is processed and timed alone; the
// figures are the median and 99th-percentile time per 256-frame buffer, the
// share of real time the whole run took, and the frames the amp-model path is
// late (the rate converters and the model chunk) at each rate. The model
// path is also timed against its anchor, a libsoxr pair in chunks of 256 as
// the path was built before, in turns in the same run; the ratio is ours over
// the anchor in thread CPU time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <soxr.h>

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

// The previous model path's converters: two libsoxr resamplers fed in
// chunks of 256 frames.
class SoxrPair {
 public:
  SoxrPair(double engine_rate, double model_rate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ | SOXR_MINIMUM_PHASE, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = 8;
    runtime.log2_large_dft_size = 10;
    soxr_error_t error = nullptr;
    up_ = soxr_create(engine_rate, model_rate, 1, &error, &io, &quality, &runtime);
    down_ = soxr_create(model_rate, engine_rate, 1, &error, &io, &quality, &runtime);
    mid_.resize(8192);
    out_.resize(8192);
  }
  SoxrPair(const SoxrPair&) = delete;
  SoxrPair& operator=(const SoxrPair&) = delete;
  ~SoxrPair() {
    soxr_delete(up_);
    soxr_delete(down_);
  }
  // The model, when given, runs on whatever the up resampler hands over.
  void process(std::span<float> b, NamModelHandle* model = nullptr) {
    for (std::size_t at = 0; at < b.size(); at += 256) {
      const std::size_t n = std::min<std::size_t>(256, b.size() - at);
      std::size_t used = 0, made = 0, used_down = 0, made_down = 0;
      soxr_process(up_, b.data() + at, n, &used, mid_.data(), mid_.size(), &made);
      if (model != nullptr && made > 0) cv_nam_process(model, mid_.data(), static_cast<int>(made));
      soxr_process(down_, mid_.data(), made, &used_down, out_.data(), out_.size(), &made_down);
    }
  }

 private:
  soxr_t up_ = nullptr, down_ = nullptr;
  std::vector<float> mid_, out_;
};

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct PairTiming {
  Timing timing;
  double cpu_percent;  // the thread's CPU time over the audio's duration
};

// Two steps over the same buffers, in turns of kTurn buffers so that both see
// the same machine load. Each buffer's wall time gives the percentiles; each
// turn's thread CPU time, which time spent waiting for a core does not
// inflate, gives the share compared.
std::pair<PairTiming, PairTiming> time_pair(double seconds, double rate,
                                            const std::function<void(std::span<float>)>& first,
                                            const std::function<void(std::span<float>)>& second) {
  constexpr std::size_t kTurn = 16;
  std::vector<double> times[2];
  double total[2] = {}, cpu[2] = {};
  std::vector<float> buf(kBuffer);
  const auto buffers = static_cast<std::size_t>(seconds * rate / kBuffer) / kTurn * kTurn;
  const std::vector<float> input = noise(kBuffer * 64);
  for (std::size_t turn_at = 0; turn_at < buffers; turn_at += kTurn) {
    // The side that goes first alternates.
    for (std::size_t k = 0; k < 2; ++k) {
      const std::size_t side = (k + turn_at / kTurn) % 2;
      const auto& step = side == 0 ? first : second;
      const double c0 = cpu_seconds();
      for (std::size_t i = turn_at; i < turn_at + kTurn; ++i) {
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>((i % 64) * kBuffer), kBuffer, buf.begin());
        const auto t0 = std::chrono::steady_clock::now();
        step(buf);
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        times[side].push_back(us);
        total[side] += us;
      }
      cpu[side] += cpu_seconds() - c0;
    }
  }
  auto summary = [&](std::size_t side) {
    std::sort(times[side].begin(), times[side].end());
    const double audio = static_cast<double>(buffers * kBuffer) / rate;
    return PairTiming{{times[side][times[side].size() / 2], times[side][times[side].size() * 99 / 100],
                       total[side] / (audio * 1e6) * 100},
                      cpu[side] / audio * 100};
  };
  return {summary(0), summary(1)};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  // `tone_chain_bench SECONDS anchor` prints only the tables against the anchor.
  const bool anchor_only = argc > 2 && std::string(argv[2]) == "anchor";
  std::printf("tone_chain_bench: %.0f s of audio per row, %zu-frame buffers\n\n", seconds, kBuffer);

  if (!anchor_only) {
    std::printf("cabinet convolver at 48 kHz\n%-10s %10s %10s %10s %12s\n", "response", "partitions", "p50 us",
                "p99 us", "% real time");
  }
  for (const double length : {0.1, 0.25, 0.5, 1.0, 2.0}) {
    if (anchor_only) break;
    auto conv = engine::PartitionedConvolver::make(noise(static_cast<std::size_t>(length * 48000)));
    if (!conv) return 1;
    const Timing t = time_buffers(seconds, 48000, [&](std::span<float> b) { conv->process(b, b); });
    std::printf("%-10s %10zu %10.2f %10.2f %12.3f\n", (std::to_string(length).substr(0, 4) + " s").c_str(),
                conv->partitions(), t.p50_us, t.p99_us, t.load_percent);
  }

  // The anchor: a libsoxr pair (high quality, minimum phase, in chunks of
  // 256) doing the same conversion, timed in turns alongside.
  std::printf("\nrate converters around a model that passes its input, against the libsoxr anchor\n"
              "%-24s %9s %9s %9s %9s %9s %9s %7s\n",
              "rates", "p50 us", "p99 us", "% CPU", "delay", "soxr p50", "soxr %CPU", "ratio");
  for (const auto& [engine_rate, model_rate] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u},
                                               std::pair{88200u, 48000u}, std::pair{96000u, 48000u},
                                               std::pair{44100u, 96000u}}) {
    auto r = engine::ModelResampler::make(engine_rate, model_rate, nullptr);
    if (!r) return 1;
    SoxrPair anchor(engine_rate, model_rate);
    const auto [t, a] = time_pair(seconds, engine_rate, [&](std::span<float> b) { r->process(nullptr, b); },
                                  [&](std::span<float> b) { anchor.process(b); });
    std::printf("%-24s %9.2f %9.2f %9.3f %9u %9.2f %9.3f %7.2f\n",
                (std::to_string(engine_rate) + " via " + std::to_string(model_rate)).c_str(), t.timing.p50_us,
                t.timing.p99_us, t.cpu_percent, r->delay(), a.timing.p50_us, a.cpu_percent,
                t.cpu_percent / a.cpu_percent);
  }

  std::printf("\nmodel path (converters and model) against the libsoxr anchor with the same model\n"
              "%-10s %-22s %9s %9s %9s %9s %7s\n", "rate", "amp model", "% CPU", "delay", "chunk", "soxr %CPU",
              "ratio");
  for (const std::uint32_t rate : {44100u, 88200u, 96000u}) {
    for (const char* name : {"wavenet_small.nam", "wavenet_standard.nam", "lstm_1x16.nam"}) {
      const std::string text = nam::testing::reference_model(name);
      char error[512] = {};
      std::unique_ptr<NamModelHandle, engine::NamModelDestroy> ours(
          cv_nam_create(text.data(), text.size(), 4096, error, sizeof error));
      std::unique_ptr<NamModelHandle, engine::NamModelDestroy> theirs(
          cv_nam_create(text.data(), text.size(), 4096, error, sizeof error));
      if (!ours || !theirs) {
        std::printf("%-10u %-22s not built: %s\n", rate, name, error);
        continue;
      }
      auto r = engine::ModelResampler::make(rate, 48000, ours.get());
      if (!r) return 1;
      SoxrPair anchor(rate, 48000);
      const auto [t, a] = time_pair(seconds, rate, [&](std::span<float> b) { r->process(ours.get(), b); },
                                    [&](std::span<float> b) { anchor.process(b, theirs.get()); });
      std::printf("%-10u %-22s %9.3f %9u %9zu %9.3f %7.2f\n", rate, name, t.cpu_percent, r->delay(), r->least_run(),
                  a.cpu_percent, t.cpu_percent / a.cpu_percent);
    }
  }

  // The model path's delay is what the tone trails the untoned tracks by.
  for (const std::uint32_t rate : {44100u, 48000u, 96000u}) {
    if (anchor_only) break;
    std::printf("\nwhole chain at %u Hz (0.1 s cabinet recorded at 48 kHz, EQ, gains)\n%-28s %10s %10s %12s %10s\n", rate,
                "amp model", "p50 us", "p99 us", "% real time", "delay");
    for (const char* model : {"", "wavenet_small.nam", "wavenet_standard.nam", "lstm_1x16.nam"}) {
      auto tone = std::make_shared<engine::PreparedTone>();
      tone->cabinet = engine::CabinetResponse{render::made_cabinet(), 48000};
      tone->eq_low = 3;
      tone->eq_mid = -2;
      tone->eq_high = 4;
      if (*model != 0) tone->amp_model = nam::testing::reference_model(model);
      const auto built_at = std::chrono::steady_clock::now();
      auto chain = engine::build_tone_chain(tone, rate);
      const double build_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - built_at).count();
      const std::string name = *model == 0 ? "none (cabinet only)" : model;
      if (!chain) {
        std::printf("%-28s not built: %s\n", name.c_str(), chain.error().c_str());
        continue;
      }
      const Timing t = time_buffers(seconds, rate, [&](std::span<float> b) { engine::process_tone_chain(*chain, b); });
      std::printf("%-28s %10.2f %10.2f %12.3f %10u  (built in %.1f ms)\n", name.c_str(), t.p50_us, t.p99_us,
                  t.load_percent, chain->model_delay, build_ms);
    }
  }
  return 0;
}
