// The master bus's peak limiter: a held peak envelope (instant attack, 100 ms
// release) drives a soft-knee gain curve that leaves everything below the
// knee untouched and bends louder peaks smoothly toward the ceiling, so the
// output never flat-tops at a fixed level and adds no latency.
#pragma once

#include <cmath>

namespace chordova::engine {

struct PeakLimiter {
  // Below the knee the gain is exactly 1; the curve approaches the ceiling
  // (about -0.2 dBFS) but never reaches it.
  static constexpr float kKnee = 0.5f;
  static constexpr float kCeiling = 0.98f;

  float envelope = 0;
  float release = 0;  // per-frame decay of the envelope

  void prepare(double rate) noexcept {
    release = static_cast<float>(std::exp(-1.0 / (0.1 * rate)));
    envelope = 0;
  }

  // The gain for a frame whose larger magnitude is `peak` (finite, >= 0).
  float gain(float peak) noexcept {
    envelope *= release;
    if (!(envelope >= 0) || !std::isfinite(envelope)) envelope = 0;
    if (peak > envelope) envelope = peak;
    if (envelope <= kKnee) return 1.0f;
    return curve(envelope) / envelope;
  }

  // Smooth at the knee (slope 1) and bounded by the ceiling; its slope falls
  // off as a power rather than exponentially, so even a crest well over full
  // scale keeps its shape instead of flattening at one value.
  static float curve(float x) noexcept {
    constexpr float range = kCeiling - kKnee;
    const float u = (x - kKnee) / range;
    return kKnee + range * (u / (1.0f + u));
  }
};

}  // namespace chordova::engine
