// A pack tone prepared for one engine rate: input gain, amp model, DC
// blocker, cabinet, three-band equaliser and output gain, run in place over a
// strip's buffer. Built on the control side; processing never allocates.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "engine/amp_model.h"
#include "engine/fft_convolver.h"
#include "engine/prepared_tone.h"

namespace chordova::engine {

inline constexpr std::size_t kStripFrames = 4096;


// One second-order section, transposed direct form II.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double s1 = 0, s2 = 0;

  float run(float x) noexcept {
    const double y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return static_cast<float>(y);
  }
  // Magnitude of the response at f Hz.
  double gain_at(double f, double rate) const noexcept;
};

enum class EqShape { low_shelf, peak, high_shelf };

// Audio cookbook sections: shelves of slope 1, the peak with Q 0.7.
Biquad cookbook_section(EqShape shape, double f, double gain_db, double rate) noexcept;

struct DcBlocker {
  float r = 1;
  float x_prev = 0, y_prev = 0;
};

struct ToneChain {
  std::vector<float> scratch;  // kStripFrames, for the convolver's output
  std::optional<PartitionedConvolver> cabinet;
  std::optional<AmpModel> amp_model;
  std::shared_ptr<const PreparedTone> tone;
  std::uint64_t tail = 0;
  std::uint32_t model_delay = 0;  // frames the amp-model path is late
  float input_gain = 1;
  float output_gain = 1;
  DcBlocker dc;
  std::array<Biquad, 3> eq;  // low shelf, peak, high shelf
  std::uint32_t rate = 1;
};

// The cabinet response at the engine rate: linear interpolation with ratio
// E = cabinet rate / engine rate, scaled by E to keep its overall gain.
std::vector<float> resample_response(std::span<const float> x, double ratio);

// Errors: "Amp model: {}", "{} Hz and {} Hz do not resample in matching
// chunks", a resampler's text, "Cabinet: no impulse response", "Cabinet: {}".
base::Expected<ToneChain, std::string> build_tone_chain(std::shared_ptr<const PreparedTone> tone,
                                                        std::uint32_t rate);

// Input gain, model, loudness and DC blocker, cabinet, EQ, output gain.
void process_tone_chain(ToneChain& chain, std::span<float> buffer) noexcept;

// Silences what the chain holds: resampler buffers and queue, DC blocker,
// convolver and EQ states. The model's own state is left alone.
void clear_tone_chain(ToneChain& chain) noexcept;

}  // namespace chordova::engine
