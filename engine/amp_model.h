// The amp model of a tone chain: a model handle of the shim and, when the
// model runs at another rate than the engine, the rate converters around it.
// Built and primed on the control side; run on the audio thread without
// allocating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "engine/namshim/nam_shim.h"
#include "engine/rate_converter.h"

namespace chordova::engine {

// The most engine frames a resampled model path may be late.
inline constexpr std::size_t kMostModelDelay = 256;

// Engine-rate frames through an up converter, the model and a down
// converter, onto an output queue that starts with `lead` frames of silence;
// each buffer's frames are read from the queue. The path is late by the lead
// and the converters' delays, kept within kMostModelDelay. The model runs
// only when the queue cannot cover a buffer, and then on everything that has
// arrived, that buffer's frames included: it costs less per frame in longer
// runs, and runs on whole multiples of 16 frames with the rest kept for the
// next run (the lead covers what those frames hold back). The output is the
// same however the frames come in buffers.
class ModelResampler {
 public:
  // Runs the model (when given) once over silence so that whatever it sets up
  // on its first block happens here. A null model passes the signal through.
  static base::Expected<ModelResampler, std::string> make(std::uint32_t engine_rate, std::uint32_t model_rate,
                                                          NamModelHandle* model);

  void process(NamModelHandle* model, std::span<float> buffer) noexcept;
  // Silences every buffered frame, keeping the path's delay.
  void clear() noexcept;

  std::uint32_t delay() const noexcept { return delay_; }
  // The fewest engine frames a model run takes (buffers that are longer
  // bring more).
  std::size_t least_run() const noexcept { return least_run_; }

 private:
  ModelResampler(std::uint32_t engine_rate, std::uint32_t model_rate);
  void run_model(NamModelHandle* model) noexcept;

  RateConverter up_;
  RateConverter down_;
  std::vector<float> model_buffer_;  // model frames not yet run
  std::size_t model_fill_ = 0;
  std::vector<float> queue_;
  std::size_t queue_read_ = 0;
  std::size_t queue_fill_ = 0;
  std::size_t least_run_ = 0;
  std::uint32_t delay_ = 0;
};

struct NamModelDestroy {
  void operator()(NamModelHandle* h) const noexcept { cv_nam_destroy(h); }
};

struct AmpModel {
  std::unique_ptr<NamModelHandle, NamModelDestroy> handle;
  std::optional<ModelResampler> resampling;
  float loudness_gain = 1;
  std::uint32_t rate = 0;  // the model's own rate
};

// Replaces every sample that is not finite by 0.
void zero_non_finite(std::span<float> buffer) noexcept;

// Runs the model over the buffer in place (through the resamplers when the
// model has them); what leaves the model is always finite.
void run_amp_model(AmpModel& model, std::span<float> buffer) noexcept;

// The loudness gain: normalises a model stating a loudness within -100..100 dB
// to -18 dB; 1 otherwise.
float loudness_gain(bool stated, double loudness) noexcept;

}  // namespace chordova::engine
