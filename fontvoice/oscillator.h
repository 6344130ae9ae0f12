// The sample cursor of a voice: a 24-bit fixed-point position into the bank's
// 16-bit sample data, read with linear interpolation, with the loop modes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

namespace chordova::fontvoice {

enum class LoopMode : uint8_t { None = 0, Continuous = 1, UntilRelease = 2 };

struct SampleCursor {
  static constexpr int kFractionBits = 24;
  static constexpr int64_t kOne = int64_t{1} << kFractionBits;
  // A step of more than 2^16 samples per output sample sounds the same as any
  // other garbage; the cap keeps positions far from overflowing.
  static constexpr int64_t kMaxStep = int64_t{1} << 40;

  LoopMode loop_mode = LoopMode::None;
  bool looping = false;
  int32_t start = 0, end = 0, loop_start = 0, loop_end = 0;
  float root_key = 60;
  float tune = 0;    // semitones
  float scale = 1;   // fraction of a semitone per key
  float rate_ratio = 1;
  int64_t position = 0;

  // Step for a playback ratio: toward zero, saturated, NaN and negatives give 0.
  static int64_t step_for(double ratio) noexcept;

  // Best: the reading for this processor; Portable: the one that runs on any.
  enum class Kernel { Best, Portable };

  // Writes up to out.size() samples; answers how many were written before a
  // non-looping sample ran out (the rest of `out` is then left as it was).
  // The positions must lie inside `wave`, as the bank's check makes sure.
  int render(std::span<float> out, std::span<const int16_t> wave, int64_t step,
             Kernel kernel = Kernel::Best) noexcept;

  // Hints the cache about the data the next block of n samples will read.
  void prefetch(const int16_t* wave, int64_t step, int n) const noexcept {
    const int64_t first = position >> kFractionBits;
    const int64_t span = std::min<int64_t>((step * n) >> kFractionBits, 256) + 2;
    const int64_t limit = looping ? loop_end : end;
    const int64_t last = std::min<int64_t>(first + span, limit);
    for (int64_t i = first; i <= last; i += 32) __builtin_prefetch(wave + i);
    if (first <= last) __builtin_prefetch(wave + last);
  }
};

}  // namespace chordova::fontvoice
