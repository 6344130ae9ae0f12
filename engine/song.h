// The engine's read-only form of a song: tempo map, sorted channel events,
// plucks, clicks, sampled-channel map and chase marks; built and checked on
// the control side by build_song, then only read on the audio thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace chordova::engine {

inline constexpr int kChannels = 64;
inline constexpr std::size_t kMaxCurvePoints = 32;

enum class EventKind : std::uint8_t {
  NoteOn = 0,
  NoteOff = 1,
  ControlChange = 2,
  ProgramChange = 3,
  PitchBend = 4,
  PluckStart = 5,
  PluckEnd = 6,
};

struct TimelineEvent {
  std::uint8_t kind = 0;
  std::uint8_t channel = 0;
  std::uint16_t data = 0;  // kinds 0-3: d1 | d2 << 8; kind 4: 14-bit bend
  std::uint32_t pluck = 0; // kinds 5, 6: index into the song's plucks
  std::uint64_t tick = 0;

  std::uint8_t data1() const noexcept { return static_cast<std::uint8_t>(data & 0xFF); }
  std::uint8_t data2() const noexcept { return static_cast<std::uint8_t>(data >> 8); }
};

struct Click {
  std::uint64_t tick = 0;
  std::uint8_t bar_start = 0;
};

struct CurvePoint {
  std::uint64_t tick = 0;
  float cents = 0;
};

struct Pluck {
  std::vector<CurvePoint> curve;
  std::uint64_t tick = 0;
  std::uint64_t end_tick = 0;
  float gain = 1;
  float vibrato = 0;
  std::uint8_t let_ring = 0;
  std::uint8_t cue = 0;
  std::uint8_t channel = 0;
  std::uint8_t string = 0;
  std::uint8_t key = 0;
  std::uint8_t velocity = 0;
  std::uint8_t technique = 0;
  std::uint8_t stroke = 0;
};

struct SampledChannel {
  std::uint8_t played = 0;
  std::uint8_t slot = 0;
};

struct TempoPoint {
  std::uint64_t tick = 0;
  double bpm = 120;
  double seconds = 0;
};

struct TempoMap {
  std::vector<TempoPoint> points;
  std::uint32_t ppq = 960;

  double tick_to_seconds(double tick) const noexcept;
  double seconds_to_tick(double seconds) const noexcept;
};

struct ChannelState {
  std::uint8_t rpn_high = 127;
  std::uint8_t rpn_low = 127;
  std::uint16_t bend = 8192;
  std::uint8_t bank = 0;
  std::uint8_t program = 0;
  std::uint8_t modulation = 0;
  std::uint8_t volume = 100;
  std::uint8_t pan = 64;
  std::uint8_t expression = 127;
  std::uint8_t sustain = 0;
  std::uint8_t bend_range = 2;
};

struct ChaseMark {
  std::array<ChannelState, kChannels> channels{};
  std::uint64_t tick = 0;
  std::uint64_t event_index = 0;
};

struct Song {
  std::vector<TimelineEvent> events;
  std::vector<Click> clicks;
  TempoMap tempo_map;
  std::vector<ChaseMark> chase_marks;
  std::vector<Pluck> plucks;
  std::array<SampledChannel, kChannels> sampled{};
  std::uint64_t beat_ticks = 960;
  std::uint64_t end_tick = 0;
  std::uint64_t used_channels = 0;
  std::uint32_t ppq = 960;
};

// What build_song receives (the interface's loaded tab after conversion).
struct SongInput {
  std::uint32_t ppq = 0;
  std::uint64_t beat_ticks = 0;
  std::uint64_t end_tick = 0;
  std::vector<std::pair<std::uint64_t, double>> tempos;
  std::vector<TimelineEvent> events;
  std::vector<Click> clicks;
  std::vector<std::uint64_t> passes;
  std::vector<Pluck> plucks;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> sampled;
};

enum class SongError : std::uint8_t {
  ZeroResolution = 0,
  TempoMustStartAtTickZero = 1,
  InvalidBpm = 2,
  InvalidMessage = 3,
  InvalidPluck = 4,
};

std::string_view song_error_text(SongError error) noexcept;

base::Expected<Song, SongError> build_song(SongInput input);

// Lookups used on the audio thread; none allocates.
double tick_to_seconds(const Song& song, std::uint64_t tick) noexcept;
double song_end_seconds(const Song& song) noexcept;
std::size_t event_index_at(const Song& song, double seconds) noexcept;
std::size_t click_index_at(const Song& song, double seconds) noexcept;
// The last chase mark whose tick is not after `tick`.
const ChaseMark& chase_mark_at(const Song& song, double tick) noexcept;

}  // namespace chordova::engine
