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

// Engine-rate frames in chunks through an up converter, the model and a down
// converter, onto an output queue read one frame per input frame. The queue
// starts with a chunk's worth of silence less one frame; the converters never
// hold back output past its time, so the queue never runs dry and the path is
// late by delay() frames, a constant. The chunk is the largest multiple of 32
// (up to 256) that keeps that delay within kMostModelDelay: the model costs
// less in longer runs. The model also costs less on whole multiples of 16
// frames: unless each chunk brings exactly that, it runs on the most whole
// multiples there are and the rest waits for the next chunk, the queue
// starting longer by the output those frames hold back (and the chunk then a
// multiple of 8).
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
  std::size_t chunk() const noexcept { return chunk_.size(); }

 private:
  ModelResampler(std::uint32_t engine_rate, std::uint32_t model_rate);
  void run_chunk(NamModelHandle* model) noexcept;

  RateConverter up_;
  RateConverter down_;
  std::vector<float> chunk_;
  std::size_t chunk_fill_ = 0;
  std::vector<float> model_buffer_;
  std::size_t model_fill_ = 0;  // model frames kept for the next chunk
  std::size_t model_step_ = 1;  // the model runs on whole multiples of this
  std::vector<float> queue_;
  std::size_t queue_read_ = 0;
  std::size_t queue_fill_ = 0;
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
