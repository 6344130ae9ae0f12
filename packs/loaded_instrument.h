// An instrument ready for the engine's sampler: compact regions, 16-bit mono
// samples at their own rates and, for a drum kit, the map of keys it answers.
// Plain data, so the engine can read it without linking the pack reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "packs/decode.h"

namespace chordova::packs {

struct ControllerRange {
  bool present = false;
  std::uint8_t low = 0;
  std::uint8_t high = 0;
  bool operator==(const ControllerRange&) const = default;
};

struct LoadedRegion {
  std::size_t sample = 0;  // index into LoadedInstrument::samples
  bool loops = false;
  std::uint32_t loop_start = 0;
  std::uint32_t loop_end = 0;  // exclusive
  std::uint32_t offset = 0;
  std::int32_t tune = 0;
  float gain = 1.0f;
  float release = 0.0f;
  std::uint8_t cc103_low = 0;
  std::uint8_t cc103_high = 0;
  ControllerRange cc102;
  ControllerRange cc104;
  bool release_trigger = false;
  std::uint8_t lokey = 0;
  std::uint8_t hikey = 127;
  std::uint8_t pitch_keycenter = 60;
  std::uint8_t lovel = 1;
  std::uint8_t hivel = 127;
  std::uint8_t seq_length = 1;
  std::uint8_t seq_position = 1;
};

struct DrumKey {
  bool playable = false;
  std::uint8_t key = 0;
  bool operator==(const DrumKey&) const = default;
};
using DrumKeys = std::array<DrumKey, 128>;

struct LoadedInstrument {
  std::vector<LoadedRegion> regions;
  std::vector<LoadedSample> samples;
  std::optional<DrumKeys> drum_keys;  // drum kits only
};

}  // namespace chordova::packs
