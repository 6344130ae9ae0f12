// A streaming sample-rate converter between two fixed rates: a Kaiser-windowed
// sinc, tabled once for each of the pair's positions between input frames (a
// half-band filter when the rates are 2:1 and the lower is 48 kHz or more).
// Each output frame is made as soon as the input it needs has arrived, and
// the output is late by a whole number of frames at the engine's rate, so two
// of them in a row (engine to model rate and back) keep the signal on the
// engine's frame grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace chordova::engine {

class RateConverter {
 public:
  // `engine_rate` is `from` or `to`: the one the delay is counted in. Input
  // is taken in calls of at most `most_in` frames (longer calls are cut).
  RateConverter(std::uint32_t from, std::uint32_t to, std::uint32_t engine_rate, std::size_t most_in);

  // Takes all of `in` and writes the frames it can make into `out`; returns
  // their count. `out` must have room for most_out(in.size()) frames.
  std::size_t process(std::span<const float> in, std::span<float> out) noexcept;
  // Silences the input it holds; the delay and the timing stay.
  void clear() noexcept;

  // Engine-rate frames the output is late.
  std::uint32_t delay() const noexcept { return delay_; }
  // The most frames one call with `frames` input frames makes.
  std::size_t most_out(std::size_t frames) const noexcept;

 private:
  std::size_t take(std::span<const float> in, std::span<float> out) noexcept;
  // The outputs whose input has all arrived.
  std::size_t make(std::span<float> out) noexcept;
  std::size_t make_halving(std::span<float> out) noexcept;
  std::size_t make_doubling(std::span<float> out) noexcept;

  std::uint32_t from_ = 1, to_ = 1;
  std::size_t phases_ = 1;
  std::size_t taps_ = 0;       // per phase, a multiple of 8
  std::size_t reach_ = 0;      // R: taps on each side of the position
  std::vector<float> table_;   // phases_ x taps_
  std::vector<std::int32_t> copy_tap_;  // per phase: its one tap of 1, or -1
  // Halving: the taps besides the centre, and the history's frames of each
  // parity side by side. Doubling: the outputs between input frames.
  bool halving_ = false, doubling_ = false;
  float centre_tap_ = 0;
  std::vector<float> half_row_;
  std::vector<float> halves_;
  std::vector<float> between_;
  std::vector<float> history_;
  std::int64_t history_base_ = 0;  // input index of history_[0]
  std::size_t history_fill_ = 0;
  std::size_t most_in_ = 0;
  // The next output's position in input frames: index_ + phase_ / den_.
  std::int64_t index_ = 0;
  std::uint64_t phase_ = 0;
  std::uint64_t den_ = 1, step_rest_ = 0;
  std::int64_t step_whole_ = 0;
  std::uint32_t delay_ = 0;
};

}  // namespace chordova::engine
