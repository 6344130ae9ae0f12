// Tone slots: a pack tone's files read and checked into a PreparedTone, and
// the channel chains built from prepared tones for one sample rate.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/playback/sounds.h"
#include "base/expected.h"
#include "engine/pack_sampler.h"
#include "engine/prepared_tone.h"
#include "packs/pack.h"

namespace chordova::app::playback {

// A tone kept for chain building.
struct KeptTone {
  std::string pack;
  std::uint8_t channel = 0;
  std::shared_ptr<const engine::PreparedTone> tone;
};

// Over the tone's amp model and cabinet, then pack.json; none when the pack
// or tone is missing or a path leaves the pack.
std::optional<FileFingerprint> tone_fingerprint(const packs::PackRegistry& registry, std::string_view pack,
                                                std::string_view tone);

// The amp model is checked before the cabinet is read.
base::Expected<engine::PreparedTone, std::string> prepare_tone(const packs::PackRegistry& registry,
                                                                std::string_view pack, std::string_view tone);

// (channel, chain) for each kept tone whose chain builds at `rate`; each
// failure is logged.
std::vector<engine::ChannelChain> setup_tone_slot(const std::vector<KeptTone>& tones, std::uint32_t rate);

}  // namespace chordova::app::playback
