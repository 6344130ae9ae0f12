// Adding a voice's block into a mix buffer with a gain that ramps from the
// previous block's gain toward the current one. Separate loops keep the
// common steady case a plain multiply-add.
#pragma once

#include <cmath>
#include <cstddef>

namespace chordova::fontvoice {

inline constexpr float kAudible = 0.001f;

// Nothing when both gains are inaudible; g1 throughout when they differ by
// less than that; else sample i gets g0 + i × (g1 − g0) / n.
inline void mix_into(const float* src, float* dst, size_t n, float g0, float g1) noexcept {
  if (g0 < kAudible && g1 < kAudible) return;
  if (std::fabs(g1 - g0) < kAudible) {
    for (size_t i = 0; i < n; ++i) dst[i] += src[i] * g1;
    return;
  }
  const float delta = (g1 - g0) / static_cast<float>(n);
  for (size_t i = 0; i < n; ++i) dst[i] += src[i] * (g0 + static_cast<float>(i) * delta);
}

// Both sides at once when both hold steady, the common case.
inline void mix_stereo(const float* src, float* left, float* right, size_t n, float l0, float l1, float r0,
                       float r1) noexcept {
  const bool left_steady = std::fabs(l1 - l0) < kAudible && !(l0 < kAudible && l1 < kAudible);
  const bool right_steady = std::fabs(r1 - r0) < kAudible && !(r0 < kAudible && r1 < kAudible);
  if (left_steady && right_steady) {
    for (size_t i = 0; i < n; ++i) {
      left[i] += src[i] * l1;
      right[i] += src[i] * r1;
    }
    return;
  }
  mix_into(src, left, n, l0, l1);
  mix_into(src, right, n, r0, r1);
}

}  // namespace chordova::fontvoice
