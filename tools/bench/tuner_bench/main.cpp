// Times the tuner's pitch detection per window against libaubio's yin, on the
// same plucked-string windows in the same run, and prints what both read.
#include <aubio/aubio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <span>
#include <vector>

#include "tuner/pitch_detector.h"

namespace {

// Builds each test signal once per sample rate and passes the same samples to both detectors,
// which step through them in windows that overlap by half. Only the detection call itself is
// inside the clock; the times and readings then go through one shared summary. The exit status is
// 0 only if every pairing of rate and signal meets both limits, so a script can act on it.
constexpr std::size_t kLength = 4096;
constexpr std::size_t kHop = kLength / 2;

// What is timed: a string re-plucked every two seconds with its first six
// harmonics, and noise, for which every lag up to the longest is searched.
struct Signal {
  const char* name;
  double hz;  // 0: noise
};
constexpr Signal kSignals[] = {{"plucked A2", 110.0}, {"plucked E1", 41.2}, {"noise", 0.0}};

std::vector<float> make(const Signal& signal, std::uint32_t rate, std::size_t frames) {
  std::vector<float> out(frames);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < frames; ++i) {
    if (signal.hz == 0) {
      seed = seed * 1664525u + 1013904223u;
      // The top 24 bits divided by 2^23, less 1, lie from -1 up to just under 1, so the noise
      // stays within 0.1 of zero.
      out[i] = 0.1f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
      continue;
    }
    const double t = static_cast<double>(i) / rate;
    // Only the loudness restarts with each pluck; the sines run on with t. The envelope has fallen
    // to exp(-2 / 1.5), about 0.26, when the next pluck comes.
    const double since = std::fmod(t, 2.0);
    double s = 0;
    for (int h = 1; h <= 6; ++h) s += std::sin(2 * std::numbers::pi * signal.hz * h * t) / h;
    out[i] = static_cast<float>(0.2 * std::exp(-since / 1.5) * s);
  }
  return out;
}

struct Figures {
  double median_ms = 0, p99_ms = 0, mean_ms = 0;
  // Stays 0 when no window gave a reading.
  double median_hz = 0;
};

// Takes copies because it sorts them. ms must not be empty; with 400 windows the median is element
// 200 and the 99th percentile element 396.
Figures summarise(std::vector<double> ms, std::vector<double> hz) {
  Figures f;
  std::sort(ms.begin(), ms.end());
  f.median_ms = ms[ms.size() / 2];
  f.p99_ms = ms[ms.size() * 99 / 100];
  for (double m : ms) f.mean_ms += m / static_cast<double>(ms.size());
  if (!hz.empty()) {
    std::sort(hz.begin(), hz.end());
    f.median_hz = hz[hz.size() / 2];
  }
  return f;
}

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

Figures ours(const std::vector<float>& signal, std::uint32_t rate, std::size_t windows) {
  chordova::tuner::PitchDetector detector;
  std::vector<float> analysis(kLength);
  std::vector<double> ms, hz;
  for (std::size_t w = 0; w < windows; ++w) {
    // Window w covers kLength samples from w * kHop, so the signal must hold at least (windows +
    // 1) * kHop samples.
    const std::span<const float> window(signal.data() + w * kHop, kLength);
    const auto t0 = Clock::now();
    const auto reading = chordova::tuner::detect_pitch(detector, window, 1, rate, analysis);
    ms.push_back(ms_since(t0));
    // A window without a pitch still counts in the times, but adds nothing to the median
    // frequency.
    if (reading) hz.push_back(*reading);
  }
  return summarise(ms, hz);
}

Figures aubio_yin(const std::vector<float>& signal, std::uint32_t rate, std::size_t windows) {
  // aubio is fed one hop at a time and keeps the older part of the window itself, unlike our
  // detector, which is given whole windows.
  aubio_pitch_t* pitch = new_aubio_pitch("yin", kLength, kHop, rate);
  aubio_pitch_set_unit(pitch, "Hz");
  aubio_pitch_set_tolerance(pitch, 0.15);
  fvec_t* in = new_fvec(kHop);
  fvec_t* out = new_fvec(1);
  // The first hop fills aubio's buffer; each later hop is one whole window.
  std::copy_n(signal.data(), kHop, in->data);
  aubio_pitch_do(pitch, in, out);
  std::vector<double> ms, hz;
  for (std::size_t w = 0; w < windows; ++w) {
    // The offset of one hop lines the two detectors up: for w = 0 this adds samples 2048 to 4095
    // to the hop already held, which completes the window 0 to 4095 that ours reads.
    std::copy_n(signal.data() + (w + 1) * kHop, kHop, in->data);
    const auto t0 = Clock::now();
    aubio_pitch_do(pitch, in, out);
    ms.push_back(ms_since(t0));
    // aubio reports 0 when it finds no pitch, so such windows are left out as in ours.
    if (out->data[0] > 0) hz.push_back(out->data[0]);
  }
  del_fvec(out);
  del_fvec(in);
  del_aubio_pitch(pitch);
  aubio_cleanup();
  return summarise(ms, hz);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t windows = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 400;
  std::printf("pitch detection per window of %zu frames, %zu windows, hop %zu\n", kLength, windows, kHop);
  std::printf("%-7s %-11s %-10s %10s %10s %10s %10s\n", "rate", "signal", "detector", "median ms", "p99 ms", "mean ms",
              "median Hz");
  bool within = true;
  for (const std::uint32_t rate : {48000u, 44100u}) {
    for (const Signal& s : kSignals) {
      // 400 windows need 401 * 2048 = 821248 samples; the extra kLength is room to spare.
      const std::vector<float> signal = make(s, rate, (windows + 1) * kHop + kLength);
      const Figures a = aubio_yin(signal, rate, windows);
      const Figures o = ours(signal, rate, windows);
      std::printf("%-7u %-11s %-10s %10.3f %10.3f %10.3f %10.2f\n", rate, s.name, "aubio yin", a.median_ms, a.p99_ms,
                  a.mean_ms, a.median_hz);
      std::printf("%-7u %-11s %-10s %10.3f %10.3f %10.3f %10.2f\n", rate, s.name, "ours", o.median_ms, o.p99_ms,
                  o.mean_ms, o.median_hz);
      const double ratio = o.median_ms / a.median_ms;
      std::printf("%-7u %-11s ours / aubio %.2f× (goal ≤ 1.2×), %.3f ms a window (goal ≤ 2 ms)\n", rate, s.name, ratio,
                  o.median_ms);
      // One miss holds to the end, yet the remaining rows are still measured and printed.
      within = within && ratio <= 1.2 && o.median_ms <= 2.0;
    }
  }
  std::printf(within ? "goals met\n" : "goals missed\n");
  return within ? 0 : 1;
}
