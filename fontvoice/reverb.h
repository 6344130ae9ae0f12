// A stereo reverb of eight parallel damped comb filters and four all-pass
// filters per side, at fixed room size, damping and width.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace chordova::fontvoice {

class SynthReverb {
 public:
  static constexpr float kInputGain = 0.015f;

  explicit SynthReverb(int sample_rate);

  // Mono in, stereo out; the outputs are overwritten.
  void process(std::span<const float> input, std::span<float> out_left, std::span<float> out_right) noexcept;

  size_t comb_length(int side, int index) const noexcept {
    return (side == 0 ? combs_left_ : combs_right_)[static_cast<size_t>(index)].buffer.size();
  }
  size_t allpass_length(int side, int index) const noexcept {
    return (side == 0 ? allpasses_left_ : allpasses_right_)[static_cast<size_t>(index)].buffer.size();
  }

 private:
  struct Comb {
    std::vector<float> buffer;
    size_t index = 0;
    float store = 0;
    void process(std::span<const float> input, std::span<float> output) noexcept;
  };
  struct AllPass {
    std::vector<float> buffer;
    size_t index = 0;
    void process(std::span<float> block) noexcept;
  };

  std::array<Comb, 8> combs_left_, combs_right_;
  std::array<AllPass, 4> allpasses_left_, allpasses_right_;
  float wet1_ = 1.0f, wet2_ = 0.0f;
};

}  // namespace chordova::fontvoice
