// Pitch detection for the tuner: one analysis window of interleaved input in,
// the fundamental frequency or none out. The loudest channel is gated with
// hysteresis, its period estimated by the YIN method on a direct difference
// function, and the estimate smoothed over the last three windows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace chordova::tuner {

inline constexpr float kGateOpenRms = 0.003162f;   // about -50 dBFS
inline constexpr float kGateCloseRms = 0.001f;     // -60 dBFS
inline constexpr double kYinThreshold = 0.15;
inline constexpr double kHighestHz = 1400.0;
inline constexpr double kAgreementCents = 30.0;

// Kept between windows for the life of one input capture.
struct PitchDetector {
  bool gate_open = false;
  std::array<std::optional<float>, 3> history{};  // raw estimates, oldest first
};

// `window` holds channels × L samples interleaved by channel; `analysis` is
// scratch of L floats, which also fixes L. `rate` is the analysis rate in Hz.
// Allocates nothing.
std::optional<float> detect_pitch(PitchDetector& detector, std::span<const float> window, std::size_t channels,
                                  std::uint32_t rate, std::span<float> analysis) noexcept;

// The raw period estimate of one channel's samples (steps 3 to 5 above), for
// the detector and its reference tests.
std::optional<float> yin_estimate(std::span<const float> x, std::uint32_t rate) noexcept;

// Σ (x[j] − x[j + lag])² for j in 0 … width − 1; written to vectorise.
float difference(const float* x, std::size_t lag, std::size_t width) noexcept;

}  // namespace chordova::tuner
