// engine_load: the interface's piece read strictly into the song builder's
// input, its channel events converted to timeline events, and the song sent
// only while its generation is still the newest announced.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/playback/audio.h"
#include "app/playback/json_readers.h"
#include "engine/song.h"

namespace chordova::app::playback {

// One element of `events`: [tick, status, channel, data1, data2].
struct ChannelEvent {
  std::uint64_t tick = 0;
  std::uint8_t status = 0;
  std::uint8_t channel = 0;
  std::uint16_t data1 = 0;
  std::uint8_t data2 = 0;
};

// The piece as read: the song builder's input with the events not yet converted.
struct LoadRequest {
  engine::SongInput song;
  std::vector<ChannelEvent> events;
};

Read<LoadRequest> read_load_request(const Json& value);
Read<engine::Pluck> read_pluck(const Json& value);

// The field names of LoadRequest and PluckJson, for refusing a repeated key.
inline constexpr std::array<std::string_view, 21> kPieceFields = {
    "ppq",     "beatTicks", "endTick", "tempos",    "events", "clicks",   "passes",
    "plucks",  "sampled",   "tick",    "channel",   "string", "key",      "velocity",
    "technique", "stroke",  "cue",     "gain",      "letRing", "vibrato", "curve"};

// Kinds 0 to 4 from the status byte, or "unknown MIDI status 0x91" /
// "data byte 256 out of range" at the first event refused.
Read<std::vector<engine::TimelineEvent>> convert_events(const std::vector<ChannelEvent>& events);

// The task's body once the arguments are read: raise `newest`, convert and
// build the song, then push it under the rings lock only when `generation`
// is still the newest. Nothing on success (also when dropped), else the text.
std::optional<std::string> load_piece(Audio* audio, std::atomic<std::uint64_t>& newest, LoadRequest request,
                                      std::uint64_t generation);

}  // namespace chordova::app::playback
