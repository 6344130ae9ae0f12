// The sampler that plays pack instruments and drum kits: 64 channels, 256
// voices, all storage made by sampler_new; the audio thread only reads and
// writes what is already there.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/sampler.h"
#include "engine/strip_bank.h"
#include "packs/loaded_instrument.h"

namespace chordova::engine {

inline constexpr std::size_t kSamplerVoices = 256;
// Also the length of scratch_, so whatever goes through that buffer must be cut into pieces of at
// most 1024 frames.
inline constexpr std::size_t kSubBlock = 1024;
inline constexpr std::size_t kRoundRobinSlots = 1024;

// The defaults describe a region open to every key and to velocities 1 to 127; velocity 0 is left
// out because a MIDI note-on with it means note-off. The string and stroke bounds count only when
// their has_ flag is set, since 0 to 0 is also a real range. Sequence positions start at 1, so 1
// of 1 is a region without alternates.
struct SamplerRegion {
  std::uint32_t sample = 0;
  std::uint32_t loop = 0;
  std::uint32_t loop_start = 0;
  std::uint32_t loop_end = 0;
  std::uint32_t offset = 0;
  std::int32_t tune = 0;
  float gain = 1;
  float release = 0;
  std::uint8_t technique_low = 0, technique_high = 0;
  bool has_string = false;
  std::uint8_t string_low = 0, string_high = 0;
  bool has_stroke = false;
  std::uint8_t stroke_low = 0, stroke_high = 0;
  std::uint8_t trigger = 0;
  std::uint8_t key_low = 0, key_high = 127;
  std::uint8_t root = 60;
  std::uint8_t velocity_low = 1, velocity_high = 127;
  std::uint8_t sequence_length = 1;
  std::uint8_t sequence_position = 1;
};

// Technique 103, string 102, stroke 104; a region without cc103 serves 0–0.
SamplerRegion to_sampler_region(const packs::LoadedRegion& r) noexcept;

// The sampler works from its own flat regions, while source keeps the loaded data alive for as
// long as the instrument exists.
struct SamplerInstrument {
  std::shared_ptr<const packs::LoadedInstrument> source;  // shared, never copied
  std::vector<SamplerRegion> regions;
  bool has_key_map = false;
  // Value-initialised to 0, which is an entry and not the empty mark, so all 128 places must be
  // filled before has_key_map is set.
  std::array<std::int16_t, 128> key_map{};  // -1: empty entry
};

// A second-order filter with coefficients scaled so that a0 is 1. x1, x2, y1 and y2 are its last
// two inputs and outputs: they must carry over from one piece of a block to the next, or the sound
// would jump at the seam, and must be cleared when a voice starts a new note.
struct TechniqueFilter {
  bool on = false;
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double filtered = 0, dry = 0;
  double level = 1, decay = 1;
};

struct SamplerVoice {
  // Fixed arrays, so a bend curve is copied in without allocating on the audio thread; only the
  // first curve_points entries mean anything.
  std::array<double, kMaxCurvePoints> curve_seconds{};
  std::array<float, kMaxCurvePoints> curve_cents{};
  std::uint8_t curve_points = 0;
  double note_start = 0, note_end = 0;
  float vibrato = 0;
  double vibrato_clock = 0;
  double pitch = 1;
  std::uint32_t until_curve = 0;
  std::uint32_t sample = 0;
  // A double, because the place between two samples matters and a float has no room for a fraction
  // beyond sample 8388608.
  double position = 0;
  double step = 0;
  std::uint64_t serial = 0;
  std::uint64_t start_counter = 0;
  std::int32_t pluck_id = -1;
  float gain = 0;
  std::uint32_t fade_left = 0, fade_length = 0;
  // Lengths in frames hold only at the rate they were worked out for; after a change of rate the
  // same count lasts a different time.
  std::uint32_t release_left = 0, release_length = 0;
  std::uint32_t release_delay = 0;
  std::uint32_t release_frames = 0;
  TechniqueFilter filter;
  bool loops = false;
  std::uint32_t loop_start = 0, loop_end = 0;
  std::uint8_t channel = 0, note = 0, string = 0, instrument = 0;
  bool active = false, let_ring = false, held = false;
};

// A gain ramp is kept as target, step and frames left: going from 1 to 0.5 in 1000 frames is a
// step of -0.0005. The target is stored as well because adding a rounded step many times need not
// land on it exactly.
struct SamplerChannel {
  float gain = 1, gain_target = 1, gain_step = 0;
  std::uint32_t gain_left = 0;
  std::uint64_t last_note = 0;
  std::uint8_t alternation = 2;
  std::int32_t bend = 0;
  // 127 and 127 is the MIDI null parameter, so data entry changes nothing until a parameter has
  // been selected.
  std::uint8_t rpn_high = 127, rpn_low = 127;
  // Pan 64 is the centre, and a bend range of 2 means two semitones each way.
  std::uint8_t volume = 100, expression = 127, pan = 64;
  std::uint8_t bend_range = 2;
  bool has_instrument = false;
  std::uint8_t instrument = 0;
  bool sustain = false;
};

// A block runs as begin_block, then render_voices for one or more stretches given by offset and
// frames, then render_strips over the whole block. Cutting a block into stretches lets a note
// begin on its own frame and not at the block's edge.
class PackSampler final : public Sampler {
 public:
  PackSampler(std::vector<SamplerInstrument> instruments, std::vector<ChannelChain> chains, std::uint32_t rate);

  std::uint32_t sample_rate() const noexcept override { return rate_; }
  std::size_t slot_count() const noexcept override { return instruments_.size(); }
  // Not noexcept, unlike the playing methods, so it may allocate or throw and belongs off the
  // audio thread.
  void set_sample_rate(std::uint32_t rate) override;

  // Slots are eight bits wide, so instruments past index 255 cannot be selected.
  void set_channel_instrument(std::uint8_t channel, bool played, std::uint8_t slot) noexcept override;
  bool channel_has_instrument(std::uint8_t channel) const noexcept override;
  void set_channel_gain(std::uint8_t channel, float gain) noexcept override;
  void ramp_channel_gain(std::uint8_t channel, float gain, std::uint32_t frames) noexcept override;

  void midi(std::uint8_t channel, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept override;
  void note_on(const VoiceStart& start, std::uint8_t velocity, bool stroke) noexcept override;
  void note_off(std::uint8_t channel, std::int32_t pluck_id, const Pluck* pluck) noexcept override;
  void release_id(std::uint8_t channel, std::int32_t pluck_id, std::uint32_t frames) noexcept override;
  void choke_string(std::uint8_t channel, std::uint8_t string, std::uint32_t frames,
                    bool with_id_only) noexcept override;
  void release_channel(std::uint8_t channel) noexcept override;
  void release_all() noexcept override;
  void release_all_except(std::uint8_t channel) noexcept override;

  void begin_block() noexcept override;
  void render_voices(float* left, float* right, std::size_t offset, std::size_t frames,
                     const SongClock& clock) noexcept override;
  void render_strips(float* left, float* right, std::size_t frames) noexcept override;

  // Read by tests and tools.
  const std::array<SamplerVoice, kSamplerVoices>& voices() const noexcept { return voices_; }
  // Wraps instead of reading past the end: with 64 channels, asking for 70 gives channel 6.
  const SamplerChannel& channel(std::uint8_t c) const noexcept { return channels_[c % kChannels]; }
  std::uint64_t rendered_frames() const noexcept { return rendered_; }
  const StripBank& strips() const noexcept { return strips_; }

 private:
  void release_voice(SamplerVoice& v, std::uint32_t frames) noexcept;
  void release_where(std::uint8_t channel, bool midi_only, int note, bool hi_hats, std::uint32_t frames) noexcept;
  void midi_note_on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) noexcept;
  void midi_note_off(std::uint8_t channel, std::uint8_t note) noexcept;
  void control_change(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) noexcept;
  // technique and fallback are passed by reference and may come back changed; start_voice takes
  // both, so it must get the values left here and not the ones first asked for. The region
  // returned points into inst and is valid only while its regions stay unchanged.
  const SamplerRegion* choose_region(const SamplerInstrument& inst, std::uint8_t note, std::uint8_t string,
                                     std::uint8_t& technique, std::uint8_t velocity, bool stroke,
                                     bool& fallback) noexcept;
  void start_voice(const VoiceStart& request, const SamplerInstrument& inst, std::uint8_t instrument,
                   const SamplerRegion& region, std::uint8_t technique, bool fallback, float gain) noexcept;
  void start_release_sound(std::uint8_t channel, std::uint8_t note, std::uint8_t string) noexcept;
  void render_voice(SamplerVoice& v, float* out, std::size_t frames, const SongClock& clock,
                    std::size_t clock_offset, double bend) noexcept;
  // Uses the current rate_: a quarter of a second is 12000 frames at 48000 Hz but 11025 at 44100.
  std::uint32_t frames_of(double seconds) const noexcept;

  std::vector<SamplerInstrument> instruments_;
  StripBank strips_;
  std::array<SamplerVoice, kSamplerVoices> voices_{};
  std::array<std::uint8_t, kRoundRobinSlots> round_robin_{};
  std::array<float, kSubBlock> scratch_{};
  std::array<SamplerChannel, kChannels> channels_{};
  std::uint64_t serial_ = 0;
  std::uint64_t rendered_ = 0;
  std::uint64_t rendered_offset_ = 0;
  // Starts at 1, not 0, so that dividing by it is always defined.
  std::uint32_t rate_ = 1;
};

// Builds the instrument (or drum) sampler; slot n plays instruments[n]. A
// chain for a channel above 63 is dropped; of two for one channel the later wins.
std::unique_ptr<PackSampler> sampler_new(std::vector<std::shared_ptr<const packs::LoadedInstrument>> instruments,
                                         std::vector<ChannelChain> chains, std::uint32_t rate);

}  // namespace chordova::engine
