// The amp model of a tone chain: a model handle of the shim and, when the
// model runs at another rate than the engine, the resamplers around it.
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

struct soxr;

namespace chordova::engine {

inline constexpr std::size_t kModelChunk = 256;

// Engine-rate frames in chunks of 256 through an up resampler, the model and a
// down resampler, onto an output queue read one frame per input frame. The
// resamplers deliver their output in bursts, so the queue starts with enough
// silence to ride out the largest shortfall seen while priming; the path is
// late by delay() frames, a constant.
class ModelResampler {
 public:
  // Primes both resamplers (and the model, when given) with silence so that
  // everything they allocate is allocated here. A null model passes the
  // signal through unchanged.
  static base::Expected<ModelResampler, std::string> make(std::uint32_t engine_rate, std::uint32_t model_rate,
                                                          NamModelHandle* model);

  ModelResampler(ModelResampler&&) noexcept;
  ModelResampler& operator=(ModelResampler&&) noexcept;
  ~ModelResampler();

  void process(NamModelHandle* model, std::span<float> buffer) noexcept;
  // Silences every buffered frame, keeping the path's delay.
  void clear() noexcept;

  std::uint32_t delay() const noexcept { return delay_; }

 private:
  ModelResampler() = default;
  // Frames in minus frames out of the pair: the most and least seen while
  // priming, and where it ends.
  struct Backlog {
    std::int64_t most, least, now;
  };
  base::Expected<Backlog, std::string> prime(NamModelHandle* model, double ratio);
  void run_chunk(NamModelHandle* model) noexcept;
  std::size_t through_up() noexcept;
  std::size_t through_down(std::size_t frames, float* out, std::size_t room) noexcept;

  struct SoxrDelete {
    void operator()(soxr* s) const noexcept;
  };
  std::unique_ptr<soxr, SoxrDelete> up_;
  std::unique_ptr<soxr, SoxrDelete> down_;
  std::vector<float> chunk_;
  std::size_t chunk_fill_ = 0;
  std::vector<float> model_buffer_;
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
