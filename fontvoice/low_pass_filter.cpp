/*
 * Computes the coefficients of a resonant low-pass biquad and filters blocks in place. set() uses
 * the rate stored by clear() and switches the filter on. process() carries the state in k_ from
 * one block to the next.
 */
#include "fontvoice/low_pass_filter.h"

#include <algorithm>
#include <cmath>

#include "fontvoice/fast_math.h"

namespace chordova::fontvoice {

void LowPassFilter::clear(int sample_rate) noexcept {
  on_ = false;
  rate_ = static_cast<float>(sample_rate);
  k_.x1 = k_.x2 = k_.y1 = k_.y2 = 0;
}

void LowPassFilter::set(float cutoff, float resonance) noexcept {
  // Below 1 the resonance term divides by zero near 5/6 and turns negative past it.
  const float q = std::max(resonance, 1.0f);
  // At q = 1 this gives 1 − 0.2929 = 0.7071, a flat response without a resonance peak.
  const float qq = q - 0.29289323f / ((q - 1.0f) * 6.0f + 1.0f);
  const float w = cutoff * 6.2831855f / rate_;
  const auto [sn, cs] = fast_sine_cosine(w);
  const float alpha = sn / (2.0f * qq);
  const float a0 = 1.0f + alpha;
  k_.b0 = (1.0f - cs) * 0.5f / a0;
  k_.b1 = (1.0f - cs) / a0;
  k_.b2 = k_.b0;
  k_.a1 = -2.0f * cs / a0;
  k_.a2 = (1.0f - alpha) / a0;
  k_.c1 = k_.a1 * k_.a1 - k_.a2;
  k_.c2 = k_.a1 * k_.a2;
  on_ = true;
}

void LowPassFilter::process(std::span<float> block) noexcept {
  const size_t n = block.size();
  if (n == 0) return;
  if (!on_) {
    // Off, the outputs equal the inputs, so a later set() continues from the signal; a one-sample
    // block takes its older value from x1.
    const float before = n >= 2 ? block[n - 2] : k_.x1;
    k_.x1 = k_.y1 = block[n - 1];
    k_.x2 = k_.y2 = before;
    return;
  }
  BiquadKernel k = k_;
  size_t i = 0;
  for (; i + 1 < n; i += 2) k.two(block[i], block[i + 1], block[i], block[i + 1]);
  if (i < n) block[i] = k.one(block[i]);
  k_ = k;
}

}  // namespace chordova::fontvoice
