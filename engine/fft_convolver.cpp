/*
 * Splits an impulse response into blocks whose spectra are computed once, then filters audio by
 * multiplying spectra. For each segment, process puts the input in the second half of frame_,
 * transforms it, adds its product with the first partition to a copy of older_sum_ and transforms
 * back. A filled block's spectrum enters a ring indexed by newest_, from which
 * sum_older_partitions prepares the next block's share. Both transforms go through complex_, so
 * calls on one object must not overlap.
 */
#include "engine/fft_convolver.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <kiss_fftr.h>

namespace chordova::engine {

namespace {

constexpr std::size_t kBins = kConvolverBlock;  // split bins per spectrum

// acc += x * h over split spectra; bin 0 holds two real bins.
void multiply_add(const float* __restrict x, const float* __restrict h, float* __restrict acc) noexcept {
  // The two slots of bin 0 are unrelated real values, so the loop's complex product does not apply
  // to them. Their sums are taken first because the loop overwrites acc[0] and acc[kBins], and are
  // put back after it.
  const float dc = acc[0] + x[0] * h[0];
  const float nyquist = acc[kBins] + x[kBins] * h[kBins];
  for (std::size_t k = 0; k < kBins; ++k) {
    const float xr = x[k], xi = x[kBins + k], hr = h[k], hi = h[kBins + k];
    acc[k] += xr * hr - xi * hi;
    acc[kBins + k] += xr * hi + xi * hr;
  }
  acc[0] = dc;
  acc[kBins] = nyquist;
}

}  // namespace

void PartitionedConvolver::FftFree::operator()(kiss_fftr_state* s) const noexcept { kiss_fftr_free(s); }

PartitionedConvolver::PartitionedConvolver(PartitionedConvolver&&) noexcept = default;
PartitionedConvolver& PartitionedConvolver::operator=(PartitionedConvolver&&) noexcept = default;
PartitionedConvolver::~PartitionedConvolver() = default;

base::Expected<PartitionedConvolver, std::string> PartitionedConvolver::make(std::span<const float> response) {
  if (response.empty()) return base::unexpected(std::string("no impulse response"));
  if (!std::all_of(response.begin(), response.end(), [](float v) { return std::isfinite(v); })) {
    return base::unexpected(std::string("the impulse response holds a sample that is not a number"));
  }
  PartitionedConvolver c;
  try {
    c.fft_.reset(kiss_fftr_alloc(static_cast<int>(kConvolverFft), 0, nullptr, nullptr));
    c.ifft_.reset(kiss_fftr_alloc(static_cast<int>(kConvolverFft), 1, nullptr, nullptr));
    if (!c.fft_ || !c.ifft_) return base::unexpected(std::string("the FFT cannot be set up"));
    c.length_ = response.size();
    // Rounds up: 150 samples give (150 + 63) / 64 = 3 partitions, the last with 22 samples and
    // then zeros.
    c.partitions_ = (response.size() + kConvolverBlock - 1) / kConvolverBlock;
    c.response_spectra_.assign(c.partitions_ * kConvolverFft, 0.0f);
    c.input_spectra_.assign(c.partitions_ * kConvolverFft, 0.0f);
    c.older_sum_.assign(kConvolverFft, 0.0f);
    c.frame_.assign(kConvolverFft, 0.0f);
    c.spectrum_.assign(kConvolverFft, 0.0f);
    c.mixed_.assign(kConvolverFft, 0.0f);
    c.time_.assign(kConvolverFft, 0.0f);
    c.complex_.assign(2 * (kConvolverFft / 2 + 1), 0.0f);
  } catch (const std::bad_alloc&) {
    return base::unexpected(std::string("the impulse response is too long"));
  }
  // KISS FFT's forward and inverse pair multiplies a signal by the transform size; carrying 1 /
  // 128 in the response spares process any scaling.
  const float scale = 1.0f / static_cast<float>(kConvolverFft);
  std::vector<float> piece(kConvolverFft, 0.0f);
  for (std::size_t p = 0; p < c.partitions_; ++p) {
    // The second half stays zero, which keeps the last 64 outputs of the 128-point circular
    // convolution free of wrap-around.
    std::fill(piece.begin(), piece.end(), 0.0f);
    const std::size_t begin = p * kConvolverBlock;
    const std::size_t end = std::min(response.size(), begin + kConvolverBlock);
    for (std::size_t i = begin; i < end; ++i) piece[i - begin] = response[i] * scale;
    c.forward(piece.data(), c.response_spectra_.data() + p * kConvolverFft);
  }
  return c;
}

void PartitionedConvolver::forward(const float* time, float* split) noexcept {
  auto* bins = reinterpret_cast<kiss_fft_cpx*>(complex_.data());
  kiss_fftr(fft_.get(), time, bins);
  for (std::size_t k = 0; k < kBins; ++k) {
    split[k] = bins[k].r;
    split[kBins + k] = bins[k].i;
  }
  split[kBins] = bins[kBins].r;
}

void PartitionedConvolver::inverse(const float* split, float* time) noexcept {
  auto* bins = reinterpret_cast<kiss_fft_cpx*>(complex_.data());
  for (std::size_t k = 0; k < kBins; ++k) {
    bins[k].r = split[k];
    bins[k].i = split[kBins + k];
  }
  // The loop has just copied the Nyquist value here, but bin 0 of a real signal has no imaginary
  // part.
  bins[0].i = 0;
  bins[kBins].r = split[kBins];
  bins[kBins].i = 0;
  kiss_fftri(ifft_.get(), bins, time);
}

void PartitionedConvolver::sum_older_partitions() noexcept {
  std::fill(older_sum_.begin(), older_sum_.end(), 0.0f);
  for (std::size_t p = 1; p < partitions_; ++p) {
    // Partition p meets the block p places back; adding partitions_ first keeps the unsigned
    // subtraction from wrapping. With 3 partitions and newest_ at 0, p = 1 reads slot 2 and p = 2
    // reads slot 1.
    const std::size_t slot = (newest_ + partitions_ - p) % partitions_;
    multiply_add(input_spectra_.data() + slot * kConvolverFft, response_spectra_.data() + p * kConvolverFft,
                 older_sum_.data());
  }
}

void PartitionedConvolver::process(std::span<const float> in, std::span<float> out) noexcept {
  const std::size_t n = std::min(in.size(), out.size());
  std::size_t i = 0;
  while (i < n) {
    if (fill_ == 0) sum_older_partitions();
    // A segment never crosses a block edge: with fill_ at 40, 100 frames are handled as 24, 64 and
    // 12.
    const std::size_t seg = std::min(kConvolverBlock - fill_, n - i);
    std::copy_n(in.data() + i, seg, frame_.data() + kConvolverBlock + fill_);
    forward(frame_.data(), spectrum_.data());
    std::copy(older_sum_.begin(), older_sum_.end(), mixed_.begin());
    multiply_add(spectrum_.data(), response_spectra_.data(), mixed_.data());
    inverse(mixed_.data(), time_.data());
    // The first half of time_ is wrapped output and is dropped; frames before fill_ went out in
    // earlier segments. The input was copied to frame_ already, so out may overwrite it.
    std::copy_n(time_.data() + kConvolverBlock + fill_, seg, out.data() + i);
    fill_ += seg;
    i += seg;
    if (fill_ == kConvolverBlock) {
      std::copy(spectrum_.begin(), spectrum_.end(), input_spectra_.begin() + newest_ * kConvolverFft);
      newest_ = (newest_ + 1) % partitions_;
      std::copy_n(frame_.data() + kConvolverBlock, kConvolverBlock, frame_.data());
      std::fill(frame_.begin() + kConvolverBlock, frame_.end(), 0.0f);
      fill_ = 0;
    }
  }
}

void PartitionedConvolver::clear() noexcept {
  std::fill(input_spectra_.begin(), input_spectra_.end(), 0.0f);
  std::fill(older_sum_.begin(), older_sum_.end(), 0.0f);
  std::fill(frame_.begin(), frame_.end(), 0.0f);
  newest_ = 0;
  fill_ = 0;
}

}  // namespace chordova::engine
