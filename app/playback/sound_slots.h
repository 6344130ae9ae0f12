// packs_prepare: a piece's sound slots and tone slots read from the
// interface, each slot's instrument taken from the caches or loaded, the
// tones prepared, and one instrument sampler with its tone chains sent to
// the engine. The newest request wins; older ones stop superseded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/playback/audio.h"
#include "app/playback/json_readers.h"
#include "app/playback/sounds.h"
#include "base/expected.h"
#include "engine/pack_sampler.h"

namespace chordova::app::playback {

inline constexpr std::string_view kSuperseded = "Another tab's sounds are being loaded";

struct SlotJson {
  std::string pack;
  std::string instrument;
};

struct ToneSlotJson {
  std::uint8_t channel = 0;
  std::string pack;
  std::string tone;
};

Read<std::vector<std::optional<SlotJson>>> read_slots(const Json& value);
// Null reads as no tones.
Read<std::vector<ToneSlotJson>> read_tone_slots(const Json& value);
// Null reads as SoundOwner::None.
Read<SoundOwner> read_sound_owner(const Json& value);

struct PrepareOptions {
  // How long the request waits for the General MIDI bank after sending.
  std::chrono::milliseconds bank_wait{60'000};
  // Called after each slot's instrument was found or loaded (tests start a
  // newer request here).
  std::function<void(std::size_t slot)> slot_loaded;
};

// The channels of the built chains for the log line: "[0, 63]", or "[]".
std::string channel_list(const std::vector<engine::ChannelChain>& chains);

// One answer per slot: null when ready, else why not; or the error text of a
// request that stopped as a whole.
base::Expected<std::vector<std::optional<std::string>>, std::string> load_sound_slots(
    Sounds& sounds, Audio* audio, const std::vector<std::optional<SlotJson>>& slots,
    const std::vector<ToneSlotJson>& tones, SoundOwner owner, const PrepareOptions& options = {});

}  // namespace chordova::app::playback
