// The voice's resonant two-pole low-pass filter.
#pragma once

#include <span>

namespace chordova::fontvoice {

// Coefficients and state of the filter, for loops that run it sample by sample.
struct BiquadKernel {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  float c1 = 0, c2 = 0;  // a1² − a2 and a1 × a2, for two samples at once
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  [[gnu::always_inline]] float one(float x) noexcept {
    const float y = ((b0 * x + b1 * x1 + b2 * x2) - a2 * y2) - a1 * y1;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }

  // Two samples whose outputs both depend only on the state before them, so
  // the feedback chain is half as long as two calls of one().
  [[gnu::always_inline]] void two(float xa, float xb, float& ya, float& yb) noexcept {
    const float fa = b0 * xa + b1 * x1 + b2 * x2;
    const float fb = b0 * xb + b1 * xa + b2 * x1;
    ya = (fa - a2 * y2) - a1 * y1;
    yb = ((fb - a1 * fa) + c2 * y2) + c1 * y1;
    x2 = xa;
    x1 = xb;
    y2 = ya;
    y1 = yb;
  }
};

class LowPassFilter {
 public:
  void clear(int sample_rate) noexcept;
  // Coefficients for cutoff f (Hz) and linear resonance q; q below 1 is taken as 1.
  void set(float cutoff, float resonance) noexcept;
  void switch_off() noexcept { on_ = false; }
  bool on() const noexcept { return on_; }
  // In place; while off the samples pass but the state follows them.
  void process(std::span<float> block) noexcept;

  BiquadKernel& kernel() noexcept { return k_; }

 private:
  bool on_ = false;
  float rate_ = 48000;
  BiquadKernel k_;
};

}  // namespace chordova::fontvoice
