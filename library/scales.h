// The identifiers of the shipped scale catalogue (library/data/scales.json),
// current and old, read on first use.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace chordova::library {

std::string_view scales_json();
// The 334 ids and the 17 old ids; read-only after the first call.
const std::unordered_set<std::string>& shipped_scales();
bool is_known_scale(std::string_view id);

}  // namespace chordova::library
