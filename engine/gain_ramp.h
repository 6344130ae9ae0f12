// A linear gain ramp as the audio thread moves every gain: target, per-frame
// step and frames left; n = 0 sets the value at once.
#pragma once

#include <cmath>
#include <cstdint>

namespace chordova::engine {

struct GainRamp {
  float current = 1;
  float target = 1;
  float step = 0;
  std::uint32_t left = 0;

  static GainRamp at(float value) noexcept { return {value, value, 0, 0}; }

  void set(float value) noexcept { *this = at(value); }

  void start(float to, std::uint32_t frames) noexcept {
    if (frames == 0) {
      set(to);
      return;
    }
    target = to;
    step = (to - current) / static_cast<float>(frames);
    left = frames;
  }

  bool moving() const noexcept { return left > 0; }

  // Value at frame j (0-based) of the range that starts now.
  float value_at(std::uint32_t j) const noexcept {
    return j < left ? current + step * static_cast<float>(j + 1) : target;
  }

  void advance(std::uint64_t frames) noexcept {
    if (frames < left) {
      current += step * static_cast<float>(frames);
      left -= static_cast<std::uint32_t>(frames);
    } else {
      current = target;
      step = 0;
      left = 0;
    }
  }
};

// round(rate × seconds), halves away from zero, clamped to the u32 range.
inline std::uint32_t frames_for(double rate, double seconds) noexcept {
  const double n = std::round(rate * seconds);
  if (!(n > 0)) return 0;
  if (n >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(n);
}

}  // namespace chordova::engine
