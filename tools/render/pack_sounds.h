// Pack instruments for offline renders: a pack folder and one of its
// instruments, loaded and decoded, then built into the engine's samplers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "engine/pack_sampler.h"

namespace chordova::render {

// A pack folder and the id of one of its instruments; without an id, the
// pack's first instrument (for a kit: its first "drums" instrument).
struct PackInstrumentRef {
  std::filesystem::path pack;
  std::string instrument;
  bool operator==(const PackInstrumentRef&) const = default;
};

// "FOLDER" or "FOLDER:ID" (the id after the last colon, when the folder
// part names a directory).
PackInstrumentRef parse_pack_instrument(std::string_view text);

// A sampled channel and the pack instrument that plays it; with a tone (a
// pack folder and the id of one of its tones) the channel plays through it.
struct ChannelInstrument {
  std::uint8_t channel = 0;
  PackInstrumentRef instrument;
  std::optional<PackInstrumentRef> tone;
};

// The tone chain of `tone` (pack folder, tone id) on `channel`, as the
// program prepares a pack's tone.
base::Expected<engine::ChannelChain, std::string> build_tone(std::uint8_t channel, const PackInstrumentRef& tone,
                                                             std::uint32_t rate);

base::Expected<std::shared_ptr<const packs::LoadedInstrument>, std::string> load_pack_instrument(
    const PackInstrumentRef& ref, bool kit);

// The instrument sampler: one slot per distinct instrument, in the order
// given, and the sampled-channel entries (channel, slot) that play them.
struct InstrumentSampler {
  std::unique_ptr<engine::PackSampler> sampler;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> sampled;
};
base::Expected<InstrumentSampler, std::string> build_instrument_sampler(const std::vector<ChannelInstrument>& channels,
                                                                        std::uint32_t rate);
// Slot n plays slots[n]; the chains are the channels' tones.
base::Expected<std::unique_ptr<engine::PackSampler>, std::string> build_slot_sampler(
    const std::vector<PackInstrumentRef>& slots, std::uint32_t rate, std::vector<engine::ChannelChain> chains = {});
base::Expected<std::unique_ptr<engine::PackSampler>, std::string> build_kit_sampler(const PackInstrumentRef& kit,
                                                                                    std::uint32_t rate);

}  // namespace chordova::render
