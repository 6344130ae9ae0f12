// The audio-side engine: transport, song, General MIDI wrapper, samplers,
// audition, mix, metronome, the audio-side ring ends and the retire holder.
// Everything here runs on the audio thread inside the render callback, except
// make_engine and prepare, which the control side runs with no stream going.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/audition.h"
#include "engine/engine_command.h"
#include "engine/gain_ramp.h"
#include "engine/general_midi.h"
#include "engine/beats/metronome.h"
#include "engine/beats/shipped_beat.h"
#include "engine/metronome_mode.h"
#include "engine/peak_limiter.h"
#include "engine/sampler.h"
#include "engine/song.h"
#include "engine/voice_bank.h"

namespace chordova::engine {

inline constexpr std::size_t kBlockFrames = 4096;
inline constexpr float kOutputGain = 2.8183827f;  // +9 dB

struct CountIn {
  bool active = false;
  double first_click = 0;
  double beat_length = 0;
  double start_frame = 0;
  std::uint32_t beats = 0;
  std::uint32_t sounded = 0;
};

struct Subdivision {
  bool active = false;
  double span_start = 0;
  double span_end = 0;
  std::uint32_t next = 0;
  std::uint32_t parts = 0;
};

struct Transport {
  bool playing = false;
  double paused = 0;
  double stored_speed = 1;
  double anchor_frame = 0;
  double anchor_time = 0;
  double speed = 1;
  double rate = 48000;
  bool pending = false;
  double pending_speed = 1;
  double switch_time = 0;
  bool loop = false;
  double loop_start = 0;
  double loop_end = 0;
  std::uint64_t loop_start_tick = 0;
  std::uint64_t loop_end_tick = 0;
  CountIn count_in;
  Subdivision subdivision;
  std::uint64_t event_cursor = 0;
  std::uint64_t click_cursor = 0;
  std::uint64_t audible = ~std::uint64_t{0};
  std::uint8_t click_on = 0;
  std::uint8_t subdivision_setting = 0;

  double time_at(double frame) const noexcept { return anchor_time + (frame - anchor_frame) * speed / rate; }
  double frame_of(double seconds) const noexcept { return anchor_frame + (seconds - anchor_time) * rate / speed; }
};

struct Drone {
  double rate = 48000;
  double increment = 0;
  double phase = 0;
  bool on = false;
  bool active = false;
  GainRamp gate = GainRamp::at(0);
  GainRamp gain = GainRamp::at(1);
};

struct Mix {
  std::vector<float> extras = std::vector<float>(kBlockFrames);
  std::vector<float> left = std::vector<float>(kBlockFrames);
  std::vector<float> right = std::vector<float>(kBlockFrames);
  VoiceBank bank;
  Drone drone;
  float volume = 1;
  PeakLimiter limiter;
  std::uint64_t non_finite = 0;  // samples replaced by 0 at the output stage
};

struct Engine {
  std::shared_ptr<EngineRings> rings;
  std::uint64_t frame = 0;
  double rate = 0;
  std::uint32_t channels = 2;
  bool prepared = false;
  std::uint64_t status_interval = 1;
  std::uint64_t next_status_frame = 0;
  double gap_ms = 0;
  std::uint32_t latency_frames = 0;
  OwnedObject retire_holder;

  Song* song = nullptr;
  OwnedObject song_object;
  Transport transport;
  std::array<SampledChannel, kChannels> sampled{};
  SampledChannel audition_entry{};
  std::array<float, kChannels> channel_gains{};

  GeneralMidiSynth* synth = nullptr;
  OwnedObject synth_object;
  Sampler* instruments = nullptr;
  OwnedObject instruments_object;
  Sampler* drums = nullptr;
  OwnedObject drums_object;
  AuditionRequest* audition = nullptr;
  OwnedObject audition_object;
  OwnedObject finished_audition;

  Mix mix;
  Metronome metronome;
  std::span<const ShippedBeat> beats;  // the drum grooves, read-only
  DrumFallbackMap drum_fallback{};

  Engine() { channel_gains.fill(1.0f); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  bool synth_ready() const noexcept { return synth != nullptr && synth->sample_rate == rate_u32(); }
  bool instruments_ready() const noexcept { return instruments != nullptr && instruments->sample_rate() == rate_u32(); }
  bool drums_ready() const noexcept { return drums != nullptr && drums->sample_rate() == rate_u32(); }
  std::uint32_t rate_u32() const noexcept;
};

// Made on the control side for the output's rate (the voice bank and the
// fallback map are built here); without grooves it reads the shipped ones.
std::unique_ptr<Engine> make_engine(double rate, std::shared_ptr<EngineRings> rings,
                                    std::span<const ShippedBeat> beats = {});

// Commands (audio thread).
void drain_commands(Engine& engine) noexcept;
void handle_command(Engine& engine, const EngineCommand& command) noexcept;
void retire(Engine& engine, OwnedObject object) noexcept;
void publish_status(Engine& engine, std::uint64_t frame, bool jump, bool onset, bool ended) noexcept;

// Control side, with the engine locked and no stream running.
void prepare(Engine& engine, double rate, std::uint32_t channels);
// Applies every command waiting in the ring (control side, as above).
void apply_waiting_commands(Engine& engine) noexcept;

// Transport (audio thread).
void to_synth_event(Engine& engine, std::uint8_t channel, std::uint8_t status, std::uint8_t data1,
                    std::uint8_t data2) noexcept;
void chase(Engine& engine, double seconds) noexcept;
void start_playback(Engine& engine, std::uint64_t f, double anchor) noexcept;
void pause_transport(Engine& engine, std::uint64_t f) noexcept;
void relocate(Engine& engine, std::uint64_t f, double seconds) noexcept;
void rechase_channels(Engine& engine, std::uint64_t f) noexcept;
double speed_switch_time(const Song& song, double seconds, double speed) noexcept;
void silence_song(Engine& engine, std::uint64_t f) noexcept;
void silence_all(Engine& engine, std::uint64_t f) noexcept;
// Frame of a time-derived value: rounded half away from zero, at least 0.
std::uint64_t round_frame(double frame) noexcept;

// The per-chunk parts of the transport: the count-in and the song.
void advance_count_in(Engine& engine, std::uint64_t block_start, std::uint64_t chunk_end,
                      std::uint64_t& cursor) noexcept;
void advance_song(Engine& engine, std::uint64_t block_start, std::uint64_t chunk_end,
                  std::uint64_t& cursor) noexcept;

// Mix (audio thread).
enum class HitKind { Click, Drum };
struct Hit {
  HitKind kind = HitKind::Click;
  std::uint8_t click = 1;  // ClickSample 0 or 1
  std::uint8_t key = 0;
  std::uint8_t velocity = 0;
};
void trigger_hit(Engine& engine, std::uint64_t frame, const Hit& hit) noexcept;
void set_drone(Engine& engine, std::uint32_t present, float gain, std::uint8_t note) noexcept;
void update_drone_gate(Engine& engine) noexcept;
void render_range(Engine& engine, std::uint64_t base, std::uint64_t first, std::uint64_t end,
                  const SongClock& clock) noexcept;
void render_audition(Engine& engine, std::uint64_t base, std::uint64_t first, std::uint64_t end,
                     SongClock& clock) noexcept;
// Mixes, limits and writes `frames` frames into `out` (interleaved, `channels` wide).
void master_stage(Engine& engine, float* out, std::size_t frames) noexcept;

// Renders `frames` frames into `out` (interleaved, engine.channels wide) in
// chunks of at most kBlockFrames, advancing the engine's frame count. The
// command drain, the record after a preparation and the periodic status
// record come first.
void render_engine(Engine& engine, float* out, std::size_t frames) noexcept;

}  // namespace chordova::engine
