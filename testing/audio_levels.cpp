/*
 * Measures the level of interleaved float audio as peak, RMS, gated loudness and runs of pinned
 * samples. Peak and RMS pass once over all the samples, while loudness filters each channel
 * separately, cuts the result into overlapping blocks and averages the blocks that pass two gates.
 * Filter and run state lives inside a call, so nothing carries over from one measurement to the
 * next.
 */
#include "testing/audio_levels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace chordova::testing {

namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

double to_db(double amplitude) { return amplitude > 0 ? 20.0 * std::log10(amplitude) : kMinusInfinity; }

struct Biquad {
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double step(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    // The older sample has to move first, since the other order would put the new x into both
    // delays.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The two K-weighting stages at 48 kHz: a high shelf near 1.7 kHz and a
// high-pass near 38 Hz.
std::vector<double> k_weighted(std::span<const float> interleaved, std::size_t channels, std::size_t channel) {
  Biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585};
  Biquad high_pass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
  std::vector<double> out(interleaved.size() / channels);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = high_pass.step(shelf.step(interleaved[i * channels + channel]));
  return out;
}

}  // namespace

ClippedRuns clipped_runs(std::span<const float> interleaved, std::size_t channels, std::size_t min_length) {
  ClippedRuns found;
  const std::size_t frames = interleaved.size() / channels;
  for (std::size_t c = 0; c < channels; ++c) {
    std::size_t length = 0;
    auto close_run = [&] {
      if (length >= min_length) {
        ++found.runs;
        found.longest = std::max(found.longest, length);
      }
      length = 0;
    };
    for (std::size_t i = 0; i < frames; ++i) {
      const float v = interleaved[i * channels + c];
      const bool level = std::fabs(v) >= 0.25f;
      // A nonzero length means an earlier frame was counted, so i is at least 1 and the index i -
      // 1 exists.
      if (level && length > 0 && std::fabs(v - interleaved[(i - 1) * channels + c]) <= 2e-7f) {
        ++length;
        continue;
      }
      close_run();
      length = level ? 1 : 0;
    }
    // A run that reaches the last frame has no differing sample after it, so it is closed here.
    close_run();
  }
  return found;
}

double peak_db(std::span<const float> interleaved) {
  float peak = 0;
  for (float v : interleaved) peak = std::max(peak, std::fabs(v));
  return to_db(peak);
}

double rms_db(std::span<const float> interleaved) {
  if (interleaved.empty()) return kMinusInfinity;
  double sum = 0;
  for (float v : interleaved) sum += double{v} * v;
  return to_db(std::sqrt(sum / static_cast<double>(interleaved.size())));
}

double loudness_lufs(std::span<const float> interleaved, std::size_t channels, std::uint32_t rate) {
  if (rate != 48000) throw std::invalid_argument("loudness is measured at 48 kHz only");
  std::vector<std::vector<double>> weighted;
  for (std::size_t c = 0; c < channels; ++c) weighted.push_back(k_weighted(interleaved, channels, c));
  const std::size_t frames = interleaved.size() / channels;
  // At 48000 a block is 19200 frames and a hop 4800. Input shorter than one block gives no blocks
  // and ends as minus infinity.
  const std::size_t block = rate * 4 / 10;
  const std::size_t hop = block / 4;
  std::vector<double> blocks;  // mean square summed over channels
  for (std::size_t start = 0; start + block <= frames; start += hop) {
    double sum = 0;
    for (const auto& w : weighted) {
      for (std::size_t i = start; i < start + block; ++i) sum += w[i] * w[i];
    }
    blocks.push_back(sum / static_cast<double>(block));
  }
  auto lufs = [](double mean_square) { return -0.691 + 10.0 * std::log10(mean_square); };
  auto gated_mean = [&](double gate) {
    double sum = 0;
    std::size_t n = 0;
    for (double b : blocks) {
      // The test for b > 0 keeps digital silence out of the logarithm.
      if (b > 0 && lufs(b) > gate) {
        sum += b;
        ++n;
      }
    }
    return n == 0 ? 0.0 : sum / static_cast<double>(n);
  };
  // gated_mean returns a mean square, not LUFS, so 0 means that no block passed. A first mean of
  // -20 LUFS puts the relative gate at -30.
  const double absolute = gated_mean(-70.0);
  if (absolute <= 0) return kMinusInfinity;
  const double relative = gated_mean(lufs(absolute) - 10.0);
  return relative <= 0 ? kMinusInfinity : lufs(relative);
}

}  // namespace chordova::testing
