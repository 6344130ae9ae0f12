// One sounding note of one sample region: its envelopes, LFOs, pitch, sample
// cursor, filter, fade and the per-block gains the mixer reads.
#pragma once

#include <cstdint>
#include <span>

#include "fontvoice/block_mix.h"
#include "fontvoice/channel.h"
#include "fontvoice/envelope.h"
#include "fontvoice/instrument.h"
#include "fontvoice/low_pass_filter.h"
#include "fontvoice/oscillator.h"
#include "fontvoice/preset.h"

namespace chordova::fontvoice {

enum class NoteOffState : uint8_t { Playing, NoteOffRequested, Released };

// Left, right, reverb, chorus.
struct VoiceGains {
  float left = 0, right = 0, reverb = 0, chorus = 0;
};

class Voice {
 public:
  // `buffer` is this voice's block buffer, owned by the synthesizer.
  void attach(float* buffer) noexcept { buffer_ = buffer; }

  void start(const PresetRegion& preset, const InstrumentRegion& instrument, int channel, int key, int velocity,
             int sample_rate, int64_t minimum_length) noexcept;

  // The first stage of a block of n samples: the envelopes, LFOs, pitch,
  // filter cutoff and gains move on, and the sample is read, not yet
  // filtered, into the block buffer. False when the voice ends (it then
  // produced nothing). The mixer then filters and fades the block.
  bool prepare(int n, const ChannelBlock& channel, std::span<const int16_t> wave) noexcept;
  bool prepare(int n, const Channel& channel, std::span<const int16_t> wave) noexcept {
    return prepare(n, ChannelBlock::of(channel), wave);
  }
  // The prepared block as the mixer takes it, without its gains. Written in
  // place: a copy of a just-written struct stalls on its parts.
  void describe_block(VoiceBlock& b) noexcept;
  // A voice waiting out its delay reads nothing and sounds nothing: mixing it would change nothing.
  bool waiting() const noexcept { return volume_envelope_.stage() == EnvelopeStage::Delay; }
  // One block of n samples on its own: prepare(), then the filter and the
  // fade in the block buffer. False when the voice ends.
  bool process(int n, const Channel& channel, std::span<const int16_t> wave) noexcept;

  void request_note_off() noexcept {
    if (note_off_state_ == NoteOffState::Playing) note_off_state_ = NoteOffState::NoteOffRequested;
  }
  void silence() noexcept { note_gain_ = 0; }
  void fade(uint64_t length) noexcept;

  int channel() const noexcept { return channel_; }
  int key() const noexcept { return key_; }
  int exclusive_class() const noexcept { return exclusive_class_; }
  // The note-on that started the voice, counted by the synthesizer.
  uint64_t note_on() const noexcept { return note_on_; }
  void set_note_on(uint64_t serial) noexcept { note_on_ = serial; }
  NoteOffState note_off_state() const noexcept { return note_off_state_; }
  int64_t played() const noexcept { return played_; }
  float note_gain() const noexcept { return note_gain_; }
  float priority() const noexcept { return note_gain_ < 0.001f ? 0.0f : volume_envelope_.priority(); }
  uint64_t fade_remaining() const noexcept { return fade_remaining_; }
  uint64_t fade_total() const noexcept { return fade_total_; }
  const VolumeEnvelope& volume_envelope() const noexcept { return volume_envelope_; }
  const SampleCursor& cursor() const noexcept { return cursor_; }
  float current_cutoff() const noexcept { return last_cutoff_; }
  bool filter_on() const noexcept { return filter_.on(); }

  // The voice's output after process(); after prepare() the samples as read, before the filter.
  std::span<const float> block() const noexcept { return {buffer_, static_cast<size_t>(block_length_)}; }
  const VoiceGains& gains() const noexcept { return gains_; }
  const VoiceGains& previous_gains() const noexcept { return previous_gains_; }

 private:
  void start_release() noexcept;
  int64_t step(const ChannelBlock& channel) noexcept;
  // The pan law's factors for a channel pan other than the one they were made for.
  void update_pan(int channel_pan) noexcept;
  void update_filter() noexcept;
  // Counts the block's samples off the fade; the block's factors are kept for the mixer.
  void count_fade(int n) noexcept;
  // False when a non-looping sample had run out before the block.
  bool render_sample(std::span<float> block, int n, const ChannelBlock& channel,
                     std::span<const int16_t> wave) noexcept;
  void update_gains(int n, const ChannelBlock& channel) noexcept;

  int channel_ = 0, key_ = 0, velocity_ = 0, exclusive_class_ = 0;
  uint64_t note_on_ = 0;
  float note_gain_ = 0;
  VolumeEnvelope volume_envelope_;
  ModulationEnvelope modulation_envelope_;
  Lfo vibrato_lfo_, modulation_lfo_;
  float vib_lfo_to_pitch_ = 0, mod_lfo_to_pitch_ = 0, mod_env_to_pitch_ = 0;  // semitones
  int mod_lfo_to_cutoff_ = 0, mod_env_to_cutoff_ = 0;                          // cents
  float mod_lfo_to_volume_ = 0;                                                // dB
  bool mod_lfo_to_volume_on_ = false;
  bool uses_mod_lfo_ = false, uses_mod_env_ = false;
  SampleCursor cursor_;
  LowPassFilter filter_;
  float start_cutoff_ = 0, resonance_ = 1, last_cutoff_ = 0;
  bool cutoff_modulated_ = false;
  float pan_ = 0, reverb_send_ = 0, chorus_send_ = 0;
  // Pan law factors for the channel pan they were computed for (−1: none yet).
  int panned_for_ = -1;
  float pan_left_ = 0, pan_right_ = 0;
  // The last pitch and its step, since pitch rarely moves between blocks.
  float last_pitch_ = -1e9f;
  int64_t last_step_ = 0;
  NoteOffState note_off_state_ = NoteOffState::Playing;
  int64_t played_ = 0, minimum_length_ = 0;
  uint64_t fade_remaining_ = 0, fade_total_ = 0;
  // The fade of the block just prepared: fade_factor() of these.
  bool block_fading_ = false;
  float block_fade_from_ = 0, block_fade_scale_ = 0;
  int sample_rate_ = 48000;
  float* buffer_ = nullptr;
  int block_length_ = 0;
  VoiceGains gains_, previous_gains_;
};

}  // namespace chordova::fontvoice
