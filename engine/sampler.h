// What the engine needs of a multi-sample instrument player (64 channels):
// the instrument sampler for pack instruments and the drum sampler for the
// kit. The player itself lives behind this interface; the engine only calls
// it on the audio thread, where none of these methods may allocate.
#pragma once

#include <array>
#include <cstdint>

#include "engine/song.h"

namespace chordova::engine {

// Song time handed to instrument voices: present while the song plays.
struct SongClock {
  bool present = false;
  double seconds = 0;
  double seconds_per_frame = 0;
};

struct VoiceStart {
  std::array<double, kMaxCurvePoints> curve_seconds{};
  std::array<float, kMaxCurvePoints> curve_cents{};
  std::uint8_t curve_points = 0;
  double note_start = 0;
  double note_end = 0;
  float vibrato = 0;
  double start_pitch = 1.0;
  float gain = 1.0f;
  std::int32_t pluck_id = -1;
  std::uint8_t channel = 0;
  std::uint8_t note = 0;
  std::uint8_t string = 0;
  std::uint8_t technique = 0;
  std::uint8_t cue = 0;
  bool let_ring = false;
};

class Sampler {
 public:
  virtual ~Sampler() = default;

  virtual std::uint32_t sample_rate() const noexcept = 0;
  virtual std::size_t slot_count() const noexcept = 0;
  // Control side, while the engine is not running: drops voices, rebuilds strips.
  virtual void set_sample_rate(std::uint32_t rate) = 0;

  virtual void set_channel_instrument(std::uint8_t channel, bool played, std::uint8_t slot) noexcept = 0;
  virtual bool channel_has_instrument(std::uint8_t channel) const noexcept = 0;
  virtual void set_channel_gain(std::uint8_t channel, float gain) noexcept = 0;
  virtual void ramp_channel_gain(std::uint8_t channel, float gain, std::uint32_t frames) noexcept = 0;

  virtual void midi(std::uint8_t channel, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept = 0;
  virtual void note_on(const VoiceStart& start, std::uint8_t velocity, bool stroke) noexcept = 0;
  // Ends the voices of one pluck (or audition note) and may start its release sound.
  virtual void note_off(std::uint8_t channel, std::int32_t pluck_id, const Pluck* pluck) noexcept = 0;
  // Releases the voices with this id on the channel that are not yet
  // releasing over `frames`.
  virtual void release_id(std::uint8_t channel, std::int32_t pluck_id, std::uint32_t frames) noexcept = 0;
  // Chokes the string: voices not releasing, not let-ring, not started in
  // this render step; `with_id_only` limits it to voices that carry an id.
  virtual void choke_string(std::uint8_t channel, std::uint8_t string, std::uint32_t frames,
                            bool with_id_only) noexcept = 0;
  virtual void release_channel(std::uint8_t channel) noexcept = 0;
  virtual void release_all() noexcept = 0;
  virtual void release_all_except(std::uint8_t channel) noexcept = 0;

  // Once per chunk: resets the block offset and the strips.
  virtual void begin_block() noexcept = 0;
  // Adds the voices for `frames` frames at `offset` of the block.
  virtual void render_voices(float* left, float* right, std::size_t offset, std::size_t frames,
                             const SongClock& clock) noexcept = 0;
  // Adds the strips through their tone chains for the whole chunk.
  virtual void render_strips(float* left, float* right, std::size_t frames) noexcept = 0;
};

}  // namespace chordova::engine
