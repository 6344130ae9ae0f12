// A plain JSON form of the song input, close to what the interface sends:
// {"ppq", "beatTicks", "endTick", "tempos": [[tick, bpm]], "events":
// [[tick, status, channel, d1, d2]], "clicks": [[tick, barStart]], "passes":
// [tick], "plucks": [{...}], "sampled": [[channel, slot]]}. Used by the
// offline renderer and tests.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "engine/song.h"

namespace chordova::engine {

// Converts one [tick, status, channel, d1, d2] event.
base::Expected<TimelineEvent, std::string> event_from_midi(std::uint64_t tick, std::uint64_t status,
                                                           std::uint64_t channel, std::uint64_t d1, std::uint64_t d2);

base::Expected<SongInput, std::string> song_input_from_json(const nlohmann::json& json);
base::Expected<SongInput, std::string> parse_song_input(std::string_view text);

nlohmann::json song_input_to_json(const SongInput& input);

}  // namespace chordova::engine
