/*
 * Parses the built-in JSON table of drum beats into a list of ids once, and answers whether an id
 * is shipped by searching that list.
 */
#include "library/drum_beats.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/panic.h"

namespace chordova::library {

extern const std::string_view k_drum_beats_json;

std::string_view drum_beats_json() { return k_drum_beats_json; }

std::span<const std::string> shipped_drum_beats() {
  // Initialised once, even when threads race to the first call, and kept until exit, so the
  // returned span stays valid.
  static const std::vector<std::string> ids = [] {
    auto table = nlohmann::json::parse(k_drum_beats_json, nullptr, false);
    if (table.is_discarded() || !table.is_array()) base::panic("the beats' table does not parse");
    std::vector<std::string> out;
    for (const auto& beat : table) {
      // Only an object is searched by key; the next test stops there before id is dereferenced.
      auto id = beat.is_object() ? beat.find("id") : beat.end();
      if (!beat.is_object() || id == beat.end() || !id->is_string()) base::panic("a beat's id is missing");
      out.push_back(id->get<std::string>());
    }
    return out;
  }();
  return ids;
}

bool is_shipped_drum_beat(std::string_view id) {
  auto ids = shipped_drum_beats();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace chordova::library
