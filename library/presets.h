// Saved metronome presets: reading a row (with the accent bitmask) and the
// store's changes of folder, name, last use and favourite mark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/database.h"

namespace chordova::library {

struct Ramp {
  std::uint32_t start = 0;
  std::uint32_t target = 0;
  std::uint32_t increase = 0;
  std::uint32_t every = 0;
  bool operator==(const Ramp&) const = default;
};

struct Preset {
  std::string id;
  std::optional<std::string> folder_id;
  std::string name;
  std::uint32_t bpm = 0;
  std::uint32_t beats = 0;
  std::vector<bool> accents;
  std::string subdivision;
  std::string sound;
  bool ramp_on = false;
  Ramp ramp;
  bool count_in = false;
  bool favorite = false;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_played_at;
  bool operator==(const Preset&) const = default;
};

// min(beats, 32) flags; flag i is bit i of `bits`.
std::vector<bool> accents_from_bits(std::uint32_t bits, std::uint32_t beats);
// The inverse, for writers: bit i set when beat i + 1 is accented.
std::uint32_t accents_to_bits(const std::vector<bool>& accents);

Preset read_preset_row(Row& row);
Status move_preset(Connection& connection, std::string_view id, const std::optional<std::string>& folder_id);
Status rename_preset(Connection& connection, std::string_view id, std::string_view name);
Status mark_preset_played(Connection& connection, std::string_view id);
Status set_preset_favorite(Connection& connection, std::string_view id, bool favorite);

}  // namespace chordova::library
