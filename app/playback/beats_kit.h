// The grooves' drum kit: the first drum kit of a shipped pack, taken from the
// caches or loaded, sent to the engine as its drum sampler.
#pragma once

#include <optional>
#include <string>

#include "app/playback/audio.h"
#include "app/playback/sounds.h"

namespace chordova::app::playback {

inline constexpr std::string_view kSoundsTarget = "chordova_lib::sounds";

// The whole loader: on success kit_pack is set, the kit cache holds the kit
// and "beats-kit" carries its pack id; any failure is one warning.
void load_beats_kit(Sounds& sounds, Audio* audio, const EventOut& events);

// Builds the sampler at the output's rate and pushes it (tag 3) under the
// output lock with the rings lock inside; the error text otherwise.
std::optional<std::string> send_drum_sampler(Audio& audio, std::shared_ptr<const packs::LoadedInstrument> kit);

}  // namespace chordova::app::playback
