/*
 * Runs the detector over made signals and compares each window's reading and the final gate state
 * with a table. read_all stands in for the listener: it cuts windows half a length apart and
 * passes them through one detector, so gate and history carry over within a case. The period
 * search is also checked against a plain version in doubles, and the vectorised difference against
 * a simple loop.
 */
#include "tuner/pitch_detector.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace chordova::tuner {
namespace {

constexpr std::uint32_t kRate = 48000;
// The window length that plan_listener chooses at this rate.
constexpr std::size_t kLength = 4096;

using Signal = std::function<float(std::size_t frame, std::size_t channel)>;

// SIZE_MAX means that the tone sounds on each channel; any other value silences the rest.
Signal sine(double hz, double amplitude, std::size_t only_channel = SIZE_MAX) {
  return [=](std::size_t frame, std::size_t channel) {
    if (only_channel != SIZE_MAX && channel != only_channel) return 0.0f;
    return static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * frame / kRate));
  };
}
Signal silence() {
  return [](std::size_t, std::size_t) { return 0.0f; };
}

struct Window {
  Signal signal;
  std::size_t channels = 1;
};

// Windows follow each other at the listener's hop of half a window.
std::vector<std::optional<float>> read_all(const std::vector<Window>& windows, PitchDetector& detector) {
  std::vector<std::optional<float>> out;
  std::vector<float> analysis(kLength);
  for (std::size_t w = 0; w < windows.size(); ++w) {
    const Window& window = windows[w];
    std::vector<float> samples(kLength * window.channels);
    // Signals take a running frame number, window w starting at w * 2048, so a repeated tone keeps
    // its phase from one window to the next.
    for (std::size_t i = 0; i < kLength; ++i)
      for (std::size_t c = 0; c < window.channels; ++c)
        samples[i * window.channels + c] = window.signal(w * kLength / 2 + i, c);
    out.push_back(detect_pitch(detector, samples, window.channels, kRate, analysis));
  }
  return out;
}

// Square waves of 1/8 have exactly equal energies whatever their periods:
// 109 samples on the first channel, 73 on the second.
Signal two_squares() {
  return [](std::size_t frame, std::size_t channel) {
    // Each sample squares to exactly 1/64, so both channels sum to 64 over a window, without
    // rounding. The periods read as about 440.4 and 657.5 Hz, which shows at once which channel
    // won the tie.
    const std::size_t period = channel == 0 ? 109 : 73;
    return frame % period < period / 2 ? 0.125f : -0.125f;
  };
}

// Lies between the closing level of 0.001 and the opening level of 0.003162, so the outcome
// depends on whether the gate was open before.
constexpr double kRms = 0.002 * std::numbers::sqrt2;  // a sine whose RMS is 0.002

TEST(PitchDetector, ReadsWindowsAsTheRulesSay) {
  struct Case {
    const char* name;
    std::vector<Window> windows;
    std::vector<std::optional<double>> expected;  // Hz within 0.2, or none
    bool gate_open_after;
  };
  // The first window of each case expects none because a lone estimate has nothing to agree with.
  // In the stray case 880 Hz is an octave from both others, so the reading falls back to the mean
  // of 440 and 442. In the case above 1400 Hz the gate ends open, which shows that the frequency
  // limit, not the level, refused the tone.
  const std::vector<Case> cases = {
      {"a steady note reads from the second window on",
       {{sine(440, 0.1)}, {sine(440, 0.1)}, {sine(440, 0.1)}},
       {std::nullopt, 440.0, 440.0},
       true},
      {"above 1400 Hz nothing is read", {{sine(1500, 0.1)}, {sine(1500, 0.1)}, {sine(1500, 0.1)}},
       {std::nullopt, std::nullopt, std::nullopt}, true},
      {"a quiet note after silence stays behind the gate",
       {{sine(440, kRms)}, {sine(440, kRms)}, {sine(440, kRms)}},
       {std::nullopt, std::nullopt, std::nullopt},
       false},
      {"the same quiet level after a note keeps the gate open",
       {{sine(440, 0.1)}, {sine(440, 0.1)}, {sine(440, kRms)}, {sine(440, kRms)}},
       {std::nullopt, 440.0, 440.0, 440.0},
       true},
      {"silence after a note: one more reading, then none, gate closed",
       {{sine(440, 0.1)}, {sine(440, 0.1)}, {silence()}, {silence()}},
       {std::nullopt, 440.0, 440.0, std::nullopt},
       false},
      {"the signal on the second channel only is analysed",
       {{sine(440, 0.1, 1), 2}, {sine(440, 0.1, 1), 2}, {sine(440, 0.1, 1), 2}},
       {std::nullopt, 440.0, 440.0},
       true},
      {"with equal energies the first channel is analysed",
       {{two_squares(), 2}, {two_squares(), 2}},
       {std::nullopt, 48000.0 / 109},
       true},
      {"a stray estimate gives way to the mean of the two that agree",
       {{sine(440, 0.1)}, {sine(442, 0.1)}, {sine(880, 0.1)}},
       {std::nullopt, 441.0, 441.0},
       true},
      {"a single estimate after silence is not reported",
       {{silence()}, {silence()}, {sine(440, 0.1)}},
       {std::nullopt, std::nullopt, std::nullopt},
       true},
      {"a window of zeros reads nothing and leaves the gate closed", {{silence()}}, {std::nullopt}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new detector for each case, so that no gate state or history leaks from the one before.
    PitchDetector detector;
    const auto readings = read_all(c.windows, detector);
    ASSERT_EQ(readings.size(), c.expected.size());
    for (std::size_t i = 0; i < readings.size(); ++i) {
      SCOPED_TRACE(i);
      // Fatal, because the comparison below dereferences both values.
      ASSERT_EQ(readings[i].has_value(), c.expected[i].has_value());
      if (readings[i]) {
        EXPECT_NEAR(*readings[i], *c.expected[i], 0.2);
      }
    }
    EXPECT_EQ(detector.gate_open, c.gate_open_after);
  }
}

// The period search and interpolation written plainly, in doubles.
std::optional<double> plain_yin(const std::vector<double>& x, double r) {
  const std::size_t tau_min = std::max<std::size_t>(2, static_cast<std::size_t>(r / 4000));
  const std::size_t tau_max = static_cast<std::size_t>(r / 27);
  const std::size_t width = x.size() - tau_max;
  // Index 0 stays at zero and serves as the left neighbour of lag 1.
  std::vector<double> d(tau_max + 2, 0.0), n(tau_max + 2, 1.0);
  double sum = 0;
  std::optional<std::size_t> candidate;
  for (std::size_t tau = 1; tau <= tau_max; ++tau) {
    for (std::size_t j = 0; j < width; ++j) d[tau] += (x[j] - x[j + tau]) * (x[j] - x[j + tau]);
    sum += d[tau];
    n[tau] = sum > 0 ? tau * d[tau] / sum : 1;
    // The difference at this lag is already stored when the loop breaks, so d[t + 1] below is
    // filled in.
    if (candidate && n[tau] >= n[*candidate]) break;
    if (tau >= tau_min && (candidate || n[tau] < 0.15)) candidate = tau;
    // Reaching the last lag without a break gives none. The loop is otherwise left only by the
    // break, which needs a candidate, so the dereference after it is valid.
    if (tau == tau_max) return std::nullopt;
  }
  const std::size_t t = *candidate;
  const double a = d[t - 1], b = d[t], c = d[t + 1];
  double lag = t;
  if (a - 2 * b + c > 0) lag += std::clamp(0.5 * (a - c) / (a - 2 * b + c), -1.0, 1.0);
  return r / lag;
}

TEST(PitchDetector, EstimateMatchesAPlainDoubleLoop) {
  // The periods are about 109, 582 and 36 samples. All three tones stay below 1400 Hz, since the
  // plain version has no upper limit of its own.
  for (const double hz : {440.0, 82.41, 1318.5}) {
    SCOPED_TRACE(hz);
    std::vector<float> x(kLength);
    std::vector<double> xd(kLength);
    for (std::size_t i = 0; i < kLength; ++i) {
      x[i] = sine(hz, 0.1)(i, 0);
      // The doubles are copied from the rounded floats, so both versions see the same samples and
      // can differ only in their arithmetic.
      xd[i] = x[i];
    }
    const auto ours = yin_estimate(x, kRate);
    const auto plain = plain_yin(xd, kRate);
    ASSERT_TRUE(ours && plain);
    // The tolerance grows with the frequency: 0.001 Hz at 440 Hz.
    EXPECT_NEAR(*ours, *plain, 1e-3 * *plain / 440);
    EXPECT_NEAR(*ours, hz, hz * 0.003);  // within 5 cents
  }
}

TEST(PitchDetector, DifferenceSumsEveryLagExactlyOnce) {
  // Widths around the vector step, so the tail is covered.
  std::vector<float> x(64);
  // Small whole numbers keep each square and sum exact in float, so the order of adding does not
  // matter. Samples five apart in a cycle of seven always differ, so a skipped or repeated index
  // would change the sum.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 7) - 3.0f;
  // 1 and 15 use the tail alone, 16 one block alone, 17 a block and one sample, 40 two blocks and
  // eight.
  for (std::size_t width : {1u, 15u, 16u, 17u, 40u}) {
    double plain = 0;
    for (std::size_t j = 0; j < width; ++j) plain += (x[j] - x[j + 5]) * (x[j] - x[j + 5]);
    EXPECT_FLOAT_EQ(difference(x.data(), 5, width), static_cast<float>(plain)) << width;
  }
}

}  // namespace
}  // namespace chordova::tuner
