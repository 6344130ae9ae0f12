// The grooves' drum kit: the first drum kit of a shipped pack, taken from the
// caches or loaded, sent to the engine as its drum sampler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/playback/audio.h"
#include "app/playback/sounds.h"
#include "engine/pack_sampler.h"

namespace chordova::app::playback {

inline constexpr std::string_view kSoundsTarget = "chordova_lib::sounds";

// The kit's sampler for an output rate.
using DrumSamplerMaker =
    std::function<std::unique_ptr<engine::PackSampler>(std::shared_ptr<const packs::LoadedInstrument>, std::uint32_t)>;
std::unique_ptr<engine::PackSampler> make_drum_sampler(std::shared_ptr<const packs::LoadedInstrument> kit,
                                                       std::uint32_t rate);

// The whole loader: on success kit_pack is set, the kit cache holds the kit
// and "beats-kit" carries its pack id; any failure is one warning, leaves
// kit_pack absent and sends "beats-kit" with null.
void load_beats_kit(Sounds& sounds, Audio* audio, const EventOut& events,
                    const DrumSamplerMaker& make = make_drum_sampler);

// Builds the sampler at the output's rate and pushes it (tag 3) under the
// output lock with the rings lock inside; the error text otherwise.
std::optional<std::string> send_drum_sampler(Audio& audio, std::shared_ptr<const packs::LoadedInstrument> kit,
                                             const DrumSamplerMaker& make = make_drum_sampler);

}  // namespace chordova::app::playback
