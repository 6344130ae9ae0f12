// The ids of the eight shipped drum grooves, read from the built-in table
// (library/data/drum_beats.json) on first use.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace chordova::library {

// The built-in table as shipped.
std::string_view drum_beats_json();
// Ids in table order; read-only after the first call.
std::span<const std::string> shipped_drum_beats();
bool is_shipped_drum_beat(std::string_view id);

}  // namespace chordova::library
