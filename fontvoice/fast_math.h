// Single-precision exp2, exp and sine/cosine for the per-block paths of a
// voice: polynomials without calls or table reads, within a few float ulps.
#pragma once

#include <bit>
#include <cstdint>

// The rounding in fast_exp2 relies on additions not being reassociated.
#if defined(__FAST_MATH__)
#error "fast_math.h needs IEEE arithmetic: build without -ffast-math"
#endif

namespace chordova::fontvoice {

// 2^x for x in [−126, 127] (held there; NaN is taken as −126), relative error under 1e-6.
[[gnu::always_inline]] inline float fast_exp2(float x) noexcept {
  x = !(x >= -126.0f) ? -126.0f : x > 127.0f ? 127.0f : x;
  // x = i + f with f in [−0.5, 0.5]; 2^f by its Taylor series to the 7th power.
  // Adding and taking away 1.5·2^23 rounds to the nearest integer, ties to even.
  const float i = (x + 12582912.0f) - 12582912.0f;
  const float f = x - i;
  float p = 1.5252734e-5f;  // ln2^7 / 7!
  p = p * f + 1.5403530e-4f;
  p = p * f + 1.3333558e-3f;
  p = p * f + 9.6181291e-3f;
  p = p * f + 5.5504109e-2f;
  p = p * f + 2.4022651e-1f;
  p = p * f + 6.9314718e-1f;
  p = p * f + 1.0f;
  const auto scale = std::bit_cast<float>(static_cast<uint32_t>(static_cast<int32_t>(i) + 127) << 23);
  return p * scale;
}

// e^x for x in [−87, 88].
[[gnu::always_inline]] inline float fast_exp(float x) noexcept { return fast_exp2(x * 1.442695041f); }

struct SineCosine {
  float sine, cosine;
};

// sin w and cos w for w in [0, π], absolute error under 1e-6.
[[gnu::always_inline]] inline SineCosine fast_sine_cosine(float w) noexcept {
  // On [0, π/2] directly; past it by sin(π − w) = sin w, cos(π − w) = −cos w.
  const bool upper = w > 1.5707964f;
  const float a = upper ? 3.1415927f - w : w;
  const float a2 = a * a;
  float s = 1.6059044e-10f;  // 1/13!
  s = s * a2 - 2.5052108e-8f;
  s = s * a2 + 2.7557319e-6f;
  s = s * a2 - 1.9841270e-4f;
  s = s * a2 + 8.3333333e-3f;
  s = s * a2 - 1.6666667e-1f;
  s = (s * a2) * a + a;
  float c = 2.0876757e-9f;  // 1/12!
  c = c * a2 - 2.7557319e-7f;
  c = c * a2 + 2.4801587e-5f;
  c = c * a2 - 1.3888889e-3f;
  c = c * a2 + 4.1666667e-2f;
  c = c * a2 - 0.5f;
  c = c * a2 + 1.0f;
  return {s, upper ? -c : c};
}

}  // namespace chordova::fontvoice
