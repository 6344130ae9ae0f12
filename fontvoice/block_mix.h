// Adding the voices' blocks into a chunk's mix buffers: each voice's block
// goes through its low-pass filter and its fade, then into every output with
// a gain that ramps from the previous block's gain toward the current one.
// Eight voices are worked at once, one in each lane of a vector register.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "fontvoice/low_pass_filter.h"

namespace chordova::fontvoice {

inline constexpr float kAudible = 0.001f;

// Sample i of a block gets start + i × delta.
struct GainRamp {
  float start = 0, delta = 0;
};

// Nothing when both gains are inaudible; g1 throughout when they differ by
// less than that; else from g0, one step short of g1 at the block's end.
inline GainRamp gain_ramp(float g0, float g1, size_t n) noexcept {
  if (g0 < kAudible && g1 < kAudible) return {};
  if (std::fabs(g1 - g0) < kAudible) return {g1, 0};
  return {g0, (g1 - g0) / static_cast<float>(n)};
}

// The fade's factor for sample i of a block that started `remaining` samples
// before the fade's end: the fade of `total` samples counts down by one per sample.
inline float fade_factor(float remaining_less_one, float one_over_total, size_t i) noexcept {
  const float f = (remaining_less_one - static_cast<float>(i)) * one_over_total;
  return f > 0 ? f : 0;
}

// One voice's block as the mixer reads it.
struct VoiceBlock {
  const float* samples = nullptr;  // as read from the sample, before the filter
  BiquadKernel* filter = nullptr;  // its state moves on by the block
  bool filtered = false;           // false: the samples pass, the state follows them
  bool fading = false;
  float fade_remaining_less_one = 0, fade_one_over_total = 0;
  GainRamp left, right, chorus_left, chorus_right, reverb;
};

// The buffers the voices are added into; the three sends only with effects.
struct MixOutputs {
  float* left = nullptr;
  float* right = nullptr;
  float* chorus_left = nullptr;
  float* chorus_right = nullptr;
  float* reverb = nullptr;
};

class BlockMixer {
 public:
  static constexpr size_t kLanes = 8;
  // Best: the kernel for this processor; Portable: the one that runs on any.
  enum class Kernel { Best, Portable };

  BlockMixer(size_t block_size, bool with_effects, Kernel kernel = Kernel::Best);

  // Adds the n samples of each voice's block into `out` (n ≤ the block size).
  void mix(std::span<const VoiceBlock> voices, size_t n, const MixOutputs& out) noexcept;

  // The same in steps, so that each group is mixed while its blocks are
  // still in the nearest cache: mix_group() for each run of up to kLanes
  // voices in turn (`first` for the chunk's first), then add_to().
  void mix_group(std::span<const VoiceBlock> group, size_t n, bool first) noexcept;
  void add_to(size_t n, const MixOutputs& out) noexcept;

 private:
  size_t block_size_;
  size_t outputs_;
  Kernel kernel_;
  // Per output, kLanes partial sums per sample, added up at the chunk's end.
  std::vector<float> lanes_;
  std::vector<float> silence_;
  std::vector<float> fades_;  // kLanes factors per sample, for a group with a fading voice
};

}  // namespace chordova::fontvoice
