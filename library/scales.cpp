/*
 * Parses the built-in scale catalogue once into a set of identifiers and answers whether an id is
 * in it. Current and old ids share the set, so a lookup does not tell them apart. A malformed
 * catalogue panics.
 */
#include "library/scales.h"

#include <nlohmann/json.hpp>

#include "base/panic.h"

namespace chordova::library {

// Without extern, a const at namespace scope would have internal linkage and could not name a
// definition elsewhere.
extern const std::string_view k_scales_json;

std::string_view scales_json() { return k_scales_json; }

const std::unordered_set<std::string>& shipped_scales() {
  static const std::unordered_set<std::string> ids = [] {
    // The false turns parse exceptions off; bad text comes back as a discarded value, tested next.
    auto catalogue = nlohmann::json::parse(k_scales_json, nullptr, false);
    if (catalogue.is_discarded() || !catalogue.is_object() || !catalogue.contains("scales") ||
        !catalogue["scales"].is_array())
      base::panic("the scale catalogue does not parse");
    std::unordered_set<std::string> out;
    for (const auto& scale : catalogue["scales"]) {
      if (!scale.is_object() || !scale.contains("id") || !scale["id"].is_string())
        base::panic("the scale catalogue has a scale without an id");
      out.insert(scale["id"].get<std::string>());
      // The old id is optional: a missing one is skipped, while a missing id panics.
      auto old = scale.find("oldId");
      if (old != scale.end() && old->is_string()) out.insert(old->get<std::string>());
    }
    return out;
  }();
  return ids;
}

bool is_known_scale(std::string_view id) {
  const auto& ids = shipped_scales();
  return ids.find(std::string(id)) != ids.end();
}

}  // namespace chordova::library
