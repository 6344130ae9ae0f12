// The records the control side and the audio thread exchange: EngineCommand
// (control -> audio) and EngineStatus (audio -> control), plus the three rings
// that carry them and the disposal entries. All records are trivially copyable.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "engine/owned_object.h"
#include "engine/reader_wake.h"
#include "engine/ring.h"

namespace chordova::engine {

struct Song;
class GeneralMidiSynth;
class Sampler;
struct AuditionRequest;

enum class CommandTag : std::uint8_t {
  LoadSong = 0,
  SetGeneralMidiSynth = 1,
  SetInstrumentSampler = 2,
  SetDrumSampler = 3,
  Play = 4,
  PlayWithCountIn = 5,
  Pause = 6,
  Stop = 7,
  Seek = 8,
  SetSpeed = 9,
  SetLoop = 10,
  ClearLoop = 11,
  SetClick = 12,
  SetClickSubdivision = 13,
  SetAudibleChannels = 14,
  SetChannelGain = 15,
  SetVolume = 16,
  SetClickGain = 17,
  SetDrone = 18,
  Audition = 19,
  AuditionStop = 20,
  MetronomeStart = 21,
  MetronomeUpdate = 22,
  MetronomeStop = 23,
};

// The metronome's settings, as the command side guarantees them.
struct MetronomeParams {
  std::uint32_t start_bar = 0;
  std::uint16_t ramp_present = 0;
  std::uint16_t ramp_start = 0;
  std::uint16_t ramp_target = 0;
  std::uint16_t ramp_increase = 0;
  std::uint16_t ramp_every = 0;
  std::uint8_t sound_kind = 0;
  std::uint8_t sound_index = 0;
  std::uint16_t bpm = 100;
  std::uint8_t count_in = 1;
  std::uint8_t muted = 0;
  std::uint8_t subdivision = 0;
  std::uint8_t beats = 4;
  std::uint8_t accents = 0b0001;
  std::uint8_t skip_percent = 0;
};

struct CountInPayload {
  std::uint32_t beats;
  std::uint64_t at_tick;
  double beat_ms;
  double lead_ms;
};
struct LoopPayload {
  std::uint64_t start_tick;
  std::uint64_t end_tick;
};
struct ChannelGainPayload {
  std::uint8_t channel;
  float gain;
};
struct DronePayload {
  std::uint32_t present;
  float gain;
  std::uint8_t note;
};
struct MetronomeStartPayload {
  std::uint64_t seed;
  MetronomeParams params;
};

struct EngineCommand {
  CommandTag tag = CommandTag::Play;
  union {
    OwnedObject owned;  // tags 0-3, 19
    CountInPayload count_in;
    std::uint64_t tick;        // Stop (toTick), Seek
    double scale;              // SetSpeed
    LoopPayload loop;
    std::uint8_t byte;         // SetClick, SetClickSubdivision
    std::uint64_t mask;        // SetAudibleChannels
    ChannelGainPayload channel_gain;
    float value;               // SetVolume, SetClickGain
    DronePayload drone;
    MetronomeStartPayload metronome_start;
    MetronomeParams metronome;
  };

  EngineCommand() noexcept : owned{} {}

  bool carries_object() const noexcept;
  // Tags whose application may retire an object.
  bool in_owning_set() const noexcept;

  // Destroys a carried object (sender side, when the command was not queued).
  void destroy_owned() noexcept;

  static EngineCommand simple(CommandTag tag) noexcept;
  static EngineCommand load_song(std::unique_ptr<Song> song) noexcept;
  static EngineCommand set_general_midi(std::unique_ptr<GeneralMidiSynth> synth) noexcept;
  static EngineCommand set_instrument_sampler(std::unique_ptr<Sampler> sampler) noexcept;
  static EngineCommand set_drum_sampler(std::unique_ptr<Sampler> sampler) noexcept;
  static EngineCommand audition(std::unique_ptr<AuditionRequest> request) noexcept;
  static EngineCommand play_with_count_in(std::uint64_t at_tick, std::uint32_t beats, double beat_ms,
                                          double lead_ms) noexcept;
  static EngineCommand stop(std::uint64_t to_tick) noexcept;
  static EngineCommand seek(std::uint64_t tick) noexcept;
  static EngineCommand set_speed(double scale) noexcept;
  static EngineCommand set_loop(std::uint64_t start_tick, std::uint64_t end_tick) noexcept;
  static EngineCommand set_click(bool on) noexcept;
  static EngineCommand set_click_subdivision(std::uint8_t subdivision) noexcept;
  static EngineCommand set_audible_channels(std::uint64_t mask) noexcept;
  static EngineCommand set_channel_gain(std::uint8_t channel, float gain) noexcept;
  static EngineCommand set_volume(float volume) noexcept;
  static EngineCommand set_click_gain(float gain) noexcept;
  static EngineCommand set_drone(std::uint32_t present, float gain, std::uint8_t note) noexcept;
  static EngineCommand start_metronome(std::uint64_t seed, const MetronomeParams& params) noexcept;
  static EngineCommand update_metronome(const MetronomeParams& params) noexcept;
};

static_assert(std::is_trivially_copyable_v<EngineCommand>);

struct EngineStatus {
  std::uint64_t frame = 0;
  double score_ms = 0;
  double scale = 1;
  double bpm = 0;
  double gap_ms = 0;
  std::uint32_t latency_frames = 0;
  std::uint32_t sample_rate = 0;
  std::int32_t beat = -1;
  std::uint32_t count_in_beat = 0;
  std::uint32_t bar = 0;
  std::uint8_t metronome = 0;
  std::uint8_t playing = 0;
  std::uint8_t jump = 0;
  std::uint8_t onset = 0;
  std::uint8_t ended = 0;
};

static_assert(std::is_trivially_copyable_v<EngineStatus>);

inline constexpr std::size_t kCommandRingSize = 256;
inline constexpr std::size_t kStatusRingSize = 256;
inline constexpr std::size_t kDisposalRingSize = 8;

using CommandRing = SpscRing<EngineCommand>;
using StatusRing = SpscRing<EngineStatus>;
using DisposalRing = SpscRing<OwnedObject>;

// The three rings, shared by the control-side ends (in the control state behind
// its mutex) and the audio-side ends (in the Engine).
struct EngineRings {
  CommandRing commands{kCommandRingSize};
  StatusRing status{kStatusRingSize};
  DisposalRing disposal{kDisposalRingSize};
  // Notified after every push into the status or the disposal ring.
  ReaderWake reader;

  EngineRings() = default;
  EngineRings(const EngineRings&) = delete;
  EngineRings& operator=(const EngineRings&) = delete;
  // Destroys the objects of commands never applied and of the disposal ring.
  ~EngineRings();
};

std::shared_ptr<EngineRings> make_engine_rings();

// Sender side of the command ring: queues the command, or destroys its object
// and answers false when the ring is full.
bool push_command(EngineRings& rings, EngineCommand command) noexcept;

// Control side of the disposal ring: destroys every object waiting there.
std::size_t drain_disposal(EngineRings& rings) noexcept;

}  // namespace chordova::engine
