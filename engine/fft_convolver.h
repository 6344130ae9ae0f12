// A uniformly partitioned overlap-save convolver for cabinet responses:
// 64-frame partitions, FFT size 128, a frequency-domain delay line of the
// input's spectra. It adds no latency: a partly filled block is transformed
// again on each call, and the older partitions' sum is made once per block.
// Everything is allocated by make; process never allocates.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

struct kiss_fftr_state;

namespace chordova::engine {

inline constexpr std::size_t kConvolverBlock = 64;
inline constexpr std::size_t kConvolverFft = 2 * kConvolverBlock;

class PartitionedConvolver {
 public:
  static base::Expected<PartitionedConvolver, std::string> make(std::span<const float> response);

  PartitionedConvolver(PartitionedConvolver&&) noexcept;
  PartitionedConvolver& operator=(PartitionedConvolver&&) noexcept;
  ~PartitionedConvolver();

  // Convolves in place (input and output may be the same buffer).
  void process(std::span<const float> in, std::span<float> out) noexcept;
  // Forgets all input: the next sample starts from silence.
  void clear() noexcept;

  std::size_t partitions() const noexcept { return partitions_; }
  std::size_t response_length() const noexcept { return length_; }

 private:
  PartitionedConvolver() = default;
  void forward(const float* time, float* split) noexcept;
  void inverse(const float* split, float* time) noexcept;
  void sum_older_partitions() noexcept;

  struct FftFree {
    void operator()(kiss_fftr_state* s) const noexcept;
  };
  std::unique_ptr<kiss_fftr_state, FftFree> fft_;
  std::unique_ptr<kiss_fftr_state, FftFree> ifft_;
  std::size_t partitions_ = 0;
  std::size_t length_ = 0;
  // Spectra are split: 64 real parts, then 64 imaginary parts, where the
  // imaginary slot of bin 0 carries the (real) Nyquist bin.
  std::vector<float> response_spectra_;  // partitions x 128, scaled by 1 / 128
  std::vector<float> input_spectra_;     // the delay line, partitions x 128
  std::size_t newest_ = 0;               // delay-line slot of the block being filled
  std::vector<float> older_sum_;         // 128: partitions 1.. applied to past blocks
  std::vector<float> frame_;             // 128: previous block, then the current one
  std::size_t fill_ = 0;                 // frames of the current block so far
  std::vector<float> spectrum_;          // 128 split
  std::vector<float> mixed_;             // 128 split
  std::vector<float> time_;              // 128
  std::vector<float> complex_;           // 2 x 65 interleaved, for the FFT's own layout
};

}  // namespace chordova::engine
