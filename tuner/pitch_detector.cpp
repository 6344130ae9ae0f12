/*
 * Turns a window of interleaved samples into a frequency in stages that can each end in none.
 * detect_pitch copies the loudest channel into the scratch buffer, applies the level gate, and
 * asks yin_estimate for a period; that function calls difference for one lag after another until
 * it has passed the first dip. The raw result, even a missing one, enters a history of three, and
 * only a value that another entry confirms is returned. The gate and the history live in the
 * caller's PitchDetector, so windows must be passed in time order.
 */
#include "tuner/pitch_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace chordova::tuner {
namespace {

// Four lanes of floats: one SSE register on plain x86-64.
typedef float Lanes __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;

// The copy allows any address; x + lag is rarely aligned to 16 bytes.
inline Lanes load(const float* p) noexcept {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// An octave is 1200 cents; 442 against 440 Hz is about 7.9. Both arguments must be positive.
double cents_between(double v, double ref) noexcept { return std::fabs(1200.0 * std::log2(v / ref)); }

// The mean of the history entries within 30 cents of `ref`, when at least two agree.
std::optional<float> agreeing_mean(const std::array<std::optional<float>, 3>& history, float ref) noexcept {
  double sum = 0;
  int count = 0;
  for (const auto& entry : history) {
    // The reference is itself in the history and counts as one, so a single other entry within
    // range is enough.
    if (entry && cents_between(*entry, ref) <= kAgreementCents) {
      sum += *entry;
      ++count;
    }
  }
  if (count < 2) return std::nullopt;
  return static_cast<float>(sum / count);
}

}  // namespace

// Reads width + lag floats from x. Width 40 takes two blocks of 16 and leaves 8 terms to the
// scalar tail.
float difference(const float* x, std::size_t lag, std::size_t width) noexcept {
  const float* y = x + lag;
  // Four independent accumulators hide the latency of the adds.
  Lanes a{}, b{}, c{}, d{};
  std::size_t j = 0;
  for (; j + 4 * kLanes <= width; j += 4 * kLanes) {
    const Lanes d0 = load(x + j) - load(y + j);
    const Lanes d1 = load(x + j + kLanes) - load(y + j + kLanes);
    const Lanes d2 = load(x + j + 2 * kLanes) - load(y + j + 2 * kLanes);
    const Lanes d3 = load(x + j + 3 * kLanes) - load(y + j + 3 * kLanes);
    a += d0 * d0;
    b += d1 * d1;
    c += d2 * d2;
    d += d3 * d3;
  }
  a += b + c + d;
  float sum = 0;
  for (std::size_t k = 0; k < kLanes; ++k) sum += a[k];
  for (; j < width; ++j) {
    const float d = x[j] - y[j];
    sum += d * d;
  }
  return sum;
}

std::optional<float> yin_estimate(std::span<const float> x, std::uint32_t rate) noexcept {
  const std::size_t length = x.size();
  const double r = rate;
  const std::size_t tau_min = std::max<std::size_t>(2, static_cast<std::size_t>(r / 4000.0));
  const std::size_t tau_max = static_cast<std::size_t>(r / 27.0);
  // The length is compared first so that the unsigned subtraction cannot wrap. At 48 kHz the lags
  // run up to 1777 and a window of 4096 leaves a width of 2319, the same for each lag so that the
  // sums compare.
  if (tau_max == 0 || length <= tau_max || length - tau_max <= tau_max) return std::nullopt;
  const std::size_t width = length - tau_max;

  double running = 0;     // S
  double previous = 0;    // d(τ − 1); d(0) is 0
  bool held = false;
  std::size_t candidate = 0;
  double candidate_n = 0, before = 0, at = 0, after = 0;
  bool found = false;
  for (std::size_t tau = 1; tau <= tau_max; ++tau) {
    const double d = difference(x.data(), tau, width);
    running += d;
    // The difference is divided by its mean over the lags so far, which keeps small lags from
    // looking like a match. Silence has a sum of zero and gets 1, above the threshold.
    const double n = running > 0 ? static_cast<double>(tau) * d / running : 1.0;
    // Once below the threshold, the candidate moves along while the value falls; the first lag
    // that does not fall ends the search and supplies the right neighbour for the interpolation.
    if (held && n >= candidate_n) {
      after = d;
      found = true;
      break;
    }
    if (tau >= tau_min && (held || n < kYinThreshold)) {
      held = true;
      candidate = tau;
      candidate_n = n;
      before = previous;
      at = d;
    }
    previous = d;
  }
  if (!found) return std::nullopt;

  double lag = static_cast<double>(candidate);
  const double den = before - 2 * at + after;
  // The vertex of a parabola through the three differences refines the whole-sample lag: 4, 1 and
  // 2 give den 4 and a shift of 0.25.
  if (den > 0) lag += std::clamp(0.5 * (before - after) / den, -1.0, 1.0);
  // The search starts at lags for 4000 Hz so that a tone above the limit is found and refused. At
  // 48 kHz, 1500 Hz has lag 32, below 34.3; otherwise lag 64 could pass it off as 750 Hz.
  if (lag < r / kHighestHz) return std::nullopt;
  return static_cast<float>(r / lag);
}

std::optional<float> detect_pitch(PitchDetector& detector, std::span<const float> window, std::size_t channels,
                                  std::uint32_t rate, std::span<float> analysis) noexcept {
  const std::size_t length = analysis.size();
  channels = std::max<std::size_t>(channels, 1);

  // 1. The loudest channel; ties go to the lower one, silence to channel 0.
  std::size_t chosen = 0;
  double loudest = 0;
  for (std::size_t c = 0; c < channels; ++c) {
    double energy = 0;
    for (std::size_t i = 0; i < length; ++i) {
      const double s = window[i * channels + c];
      energy += s * s;
    }
    if (c == 0 || energy > loudest) {
      chosen = c;
      loudest = energy;
    }
  }
  double energy = 0;
  for (std::size_t i = 0; i < length; ++i) {
    analysis[i] = window[i * channels + chosen];
    energy += static_cast<double>(analysis[i]) * analysis[i];
  }

  // 2. The gate, with hysteresis.
  const double rms = length > 0 ? std::sqrt(energy / static_cast<double>(length)) : 0.0;
  // An RMS of 0.002 keeps an open gate open but does not open a closed one.
  detector.gate_open = detector.gate_open ? rms >= kGateCloseRms : rms >= kGateOpenRms;

  // 3 to 5.
  std::optional<float> raw;
  if (detector.gate_open) raw = yin_estimate(analysis, rate);

  // 6. History.
  detector.history[0] = detector.history[1];
  detector.history[1] = detector.history[2];
  detector.history[2] = raw;

  // 7. Agreement with the newest estimate, else with the previous one.
  if (detector.history[2]) {
    if (auto mean = agreeing_mean(detector.history, *detector.history[2])) return mean;
  }
  // Bridges one missed or stray window: 440, 442, 880 gives 441. After two misses in a row this
  // entry is empty too, and the reading ends.
  if (detector.history[1]) return agreeing_mean(detector.history, *detector.history[1]);
  return std::nullopt;
}

}  // namespace chordova::tuner
