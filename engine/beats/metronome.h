// The free metronome: clicks with accents, subdivisions, skipped beats and
// tempo ramps, or a shipped drum groove, after an optional four-click
// count-in. A state machine over engine frames with no allocation and no
// locks: the render callback asks it for the next timed trigger inside each
// chunk, renders up to that frame, plays the trigger and, for a beat,
// publishes a status record from report().
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "engine/beats/shipped_beat.h"
#include "engine/engine_command.h"  // MetronomeParams

namespace chordova::engine {

enum class MetronomeSoundKind : std::uint8_t { Click = 0, Groove = 1 };

// Built-in click samples the metronome plays.
inline constexpr std::uint8_t kAccentClick = 0;
inline constexpr std::uint8_t kPlainClick = 1;

// One step of the SplitMix64 generator that decides skipped beats.
std::uint64_t splitmix64_next(std::uint64_t& state) noexcept;

// One timed action of the metronome.
struct MetronomeTrigger {
  enum class Sound : std::uint8_t { None, Click, Drum };

  std::uint64_t frame = 0;  // engine frame, inside the chunk asked for
  Sound sound = Sound::None;
  std::uint8_t click = 0;  // Click: kAccentClick or kPlainClick, at gain 1.0
  std::uint8_t key = 0;    // Drum: General MIDI drum key
  std::uint8_t velocity = 0;
  bool beat = false;  // a count-in click or a main beat: publish status (onset 1)
};

// What a status record carries in metronome mode.
struct MetronomeReport {
  bool mode = false;     // the `metronome` flag
  bool playing = false;  // the metronome runs
  double score_ms = 0;   // since the first main beat; negative while counting in
  double bpm = 0;
  std::int32_t beat = -1;
  std::uint32_t bar = 0;  // saturated
};

class Metronome {
 public:
  // `beats` must outlive the metronome (the shipped records live for the
  // whole process). Without a sample rate the metronome stays silent.
  Metronome() noexcept = default;
  Metronome(std::span<const ShippedBeat> beats, double sample_rate) noexcept;
  void set_beats(std::span<const ShippedBeat> beats) noexcept { beats_ = beats; }

  // MetronomeStart at engine frame `frame`: mode on and running.
  void start(std::uint64_t frame, std::uint64_t seed, const MetronomeParams& params) noexcept;
  // MetronomeUpdate: pending while running, else the current settings.
  void update(const MetronomeParams& params) noexcept;
  // Stops a running metronome and freezes its time; mode stays on. Returns
  // whether it ran (the caller then silences the voices and publishes status).
  bool stop(std::uint64_t frame) noexcept;
  // A song loads or plays; stop() first when it may be running.
  void leave_mode() noexcept { mode_ = false; }
  // A stream at another rate: timing is rescaled around `pivot`.
  void set_sample_rate(double rate, std::uint64_t pivot) noexcept;

  // The next trigger at or after `cursor` and before `chunk_end`, advancing
  // the state past it; false when the next one belongs to a later chunk.
  // Silent steps (muted or skipped sounds without a beat) are passed over.
  bool next(std::uint64_t cursor, std::uint64_t chunk_end, MetronomeTrigger& out) noexcept;

  MetronomeReport report(std::uint64_t frame) const noexcept;

  bool mode() const noexcept { return mode_; }
  bool running() const noexcept { return running_; }
  bool counting_in() const noexcept { return counting_in_; }
  std::uint32_t count_in_beat() const noexcept { return count_in_beat_; }
  const MetronomeParams& params() const noexcept { return params_; }
  const std::optional<MetronomeParams>& pending() const noexcept { return pending_; }
  double bpm() const noexcept { return bpm_; }
  double first_beat_frame() const noexcept { return first_beat_frame_; }
  double sample_rate() const noexcept { return rate_; }

 private:
  const ShippedBeat* groove() const noexcept;
  std::uint32_t beats_per_bar(const ShippedBeat* groove) const noexcept;
  double tempo() const noexcept;
  void take_pending() noexcept;
  void sound_groove_beat(const ShippedBeat& groove, double position, bool first,
                         MetronomeTrigger& out) noexcept;
  void sound_click_beat(double position, MetronomeTrigger& out) noexcept;

  std::span<const ShippedBeat> beats_;
  bool mode_ = false;
  bool running_ = false;
  MetronomeParams params_;
  std::optional<MetronomeParams> pending_;
  std::uint64_t seed_ = 0;
  double rate_ = 0;
  // A beat position b sounds at frame (b − beat_origin_) × beat_length_ + frame_origin_.
  double frame_origin_ = 0;
  double beat_origin_ = 0;
  double beat_length_ = 1.0;
  std::uint64_t beat_counter_ = 0;  // position of the next main beat
  std::uint64_t bar_ = 0;
  std::uint64_t groove_bar_ = 0;
  double groove_beat_origin_ = 0;
  std::uint64_t groove_tick_origin_ = 0;
  std::size_t groove_next_ = 0;
  std::size_t groove_end_ = 0;
  double subdivision_base_ = 0;
  std::uint32_t parts_ = 2;
  std::uint32_t part_ = 0;  // next subdivision part; 0 when none is pending
  double bpm_ = 0;
  double first_beat_frame_ = 0;
  double frozen_ms_ = 0;
  std::uint32_t count_in_beat_ = 0;
  std::uint32_t beat_in_bar_ = 0;
  std::int32_t reported_beat_ = -1;
  bool counting_in_ = false;
  bool first_beat_pending_ = false;
};

}  // namespace chordova::engine
