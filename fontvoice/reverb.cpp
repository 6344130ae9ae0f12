/*
 * Turns one mono block into a left and a right reverb signal. The combs of a side run in parallel,
 * adding into a cleared output, and the all-passes then rework that sum one after another in
 * place. Delay buffers, positions and damping state carry over between calls, so consecutive
 * blocks continue one tail. The constructor sizes the buffers for the sample rate before
 * processing starts.
 */
#include "fontvoice/reverb.h"

#include <algorithm>
#include <cmath>

namespace chordova::fontvoice {

namespace {
constexpr std::array<int, 8> kCombLengths = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::array<int, 4> kAllPassLengths = {556, 441, 341, 225};
constexpr int kStereoSpread = 23;
constexpr float kFeedback = 0.84f;  // room size
constexpr float kDamp1 = 0.2f;
constexpr float kDamp2 = 1.0f - kDamp1;
constexpr float kAllPassFeedback = 0.5f;
constexpr float kFlush = 1e-6f;

// The lengths are samples at 44100 Hz: 1116 becomes 1215 at 48000 Hz, which keeps the delay time.
size_t scaled(int length, int sample_rate) {
  return static_cast<size_t>(std::round(static_cast<double>(length) * sample_rate / 44100.0));
}
}  // namespace

SynthReverb::SynthReverb(int sample_rate) {
  for (size_t i = 0; i < 8; ++i) {
    combs_left_[i].buffer.assign(scaled(kCombLengths[i], sample_rate), 0.0f);
    combs_right_[i].buffer.assign(scaled(kCombLengths[i] + kStereoSpread, sample_rate), 0.0f);
  }
  for (size_t i = 0; i < 4; ++i) {
    allpasses_left_[i].buffer.assign(scaled(kAllPassLengths[i], sample_rate), 0.0f);
    allpasses_right_[i].buffer.assign(scaled(kAllPassLengths[i] + kStereoSpread, sample_rate), 0.0f);
  }
}

void SynthReverb::Comb::process(std::span<const float> input, std::span<float> output) noexcept {
  const size_t length = buffer.size();
  for (size_t j = 0; j < input.size(); ++j) {
    float y = buffer[index];
    // Decaying values are cut to zero before they become denormal, which could slow the
    // arithmetic.
    if (std::fabs(y) < kFlush) y = 0;
    store = y * kDamp2 + store * kDamp1;
    if (std::fabs(store) < kFlush) store = 0;
    buffer[index] = input[j] + store * kFeedback;
    output[j] += y;
    if (++index == length) index = 0;
  }
}

void SynthReverb::AllPass::process(std::span<float> block) noexcept {
  const size_t length = buffer.size();
  for (float& x : block) {
    float b = buffer[index];
    if (std::fabs(b) < kFlush) b = 0;
    const float in = x;
    x = b - in;
    buffer[index] = in + b * kAllPassFeedback;
    if (++index == length) index = 0;
  }
}

void SynthReverb::process(std::span<const float> input, std::span<float> out_left,
                          std::span<float> out_right) noexcept {
  // The combs add to the outputs, so old contents must go first; the input must therefore not
  // overlap them.
  std::fill(out_left.begin(), out_left.end(), 0.0f);
  std::fill(out_right.begin(), out_right.end(), 0.0f);
  for (Comb& c : combs_left_) c.process(input, out_left);
  for (Comb& c : combs_right_) c.process(input, out_right);
  for (AllPass& a : allpasses_left_) a.process(out_left);
  for (AllPass& a : allpasses_right_) a.process(out_right);
  // With wet1_ at 1 and wet2_ at 0 the mix would change nothing and is skipped.
  if (wet2_ > 0.001f || 1.0f - wet1_ > 0.001f) {
    for (size_t j = 0; j < out_left.size(); ++j) {
      const float l = out_left[j];
      const float r = out_right[j];
      out_left[j] = l * wet1_ + r * wet2_;
      out_right[j] = r * wet1_ + l * wet2_;
    }
  }
}

}  // namespace chordova::fontvoice
