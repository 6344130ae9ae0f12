// Level measures of rendered audio for tests and benchmarks: peak, plain RMS,
// a gated K-weighted loudness and the flat-topped (clipped) runs of a signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace chordova::testing {

struct ClippedRuns {
  std::size_t runs = 0;
  std::size_t longest = 0;  // samples
};

// Runs of `min_length` or more consecutive samples of one channel that hold
// one value (within 2e-7, a few steps of a float near full scale) at a level
// of 0.25 or more: what a hard clip, or a limiter that pins each sample to
// its ceiling, leaves on a waveform's crests.
ClippedRuns clipped_runs(std::span<const float> interleaved, std::size_t channels, std::size_t min_length = 3);

// Largest magnitude over all samples, in dBFS (-inf for silence).
double peak_db(std::span<const float> interleaved);

// RMS over all samples of all channels, in dBFS.
double rms_db(std::span<const float> interleaved);

// Programme loudness in the manner of the broadcast meters (K-weighting,
// 400 ms blocks with 75 % overlap, -70 absolute and -10 relative gates),
// in LUFS; 48 kHz input only. -inf when every block is gated out.
double loudness_lufs(std::span<const float> interleaved, std::size_t channels, std::uint32_t rate);

}  // namespace chordova::testing
