// The fixed vocabulary every usage event is checked against: screens, events
// with the kind of each property, controls with their options, device
// pickers, chord roots and chord kinds.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/expected.h"

namespace chordova::app::usage {

enum class PropertyWord { Number, Flag, Control, Option, Pack, Song, Device, Value };
// A word, or the list of texts it takes.
using PropertyKind = std::variant<PropertyWord, std::vector<std::string>>;

enum class OptionWord { Chord, Scale };
using ControlOptions = std::variant<std::vector<std::string>, OptionWord>;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

struct UsageCatalogue {
  std::vector<std::string> screens;
  TextMap<TextMap<PropertyKind>> events;
  TextMap<ControlOptions> controls;
  TextMap<std::string> device_pickers;
  TextSet chord_roots;
  TextSet chord_kinds;

  bool knows_screen(std::string_view screen) const;
};

// The catalogue of `text`, or why it cannot be read.
base::Expected<UsageCatalogue, std::string> parse_usage_catalogue(std::string_view text);

// As parse_usage_catalogue; a failure is logged and gives the empty catalogue.
UsageCatalogue load_usage_catalogue(std::string_view text);

// The built-in catalogue, loaded on first use.
const UsageCatalogue& usage_catalogue();

bool control_option_known(const UsageCatalogue& catalogue, std::string_view control, std::string_view value);

}  // namespace chordova::app::usage
