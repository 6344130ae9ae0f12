/*
 * Turns the JSON text of the usage vocabulary into lookup tables and answers whether a screen or a
 * control's option is known. Parsing is all or nothing: the first problem returns its reason, and
 * no half-filled catalogue gets out. load_usage_catalogue turns such a failure into a log line and
 * an empty catalogue, and usage_catalogue keeps the loaded built-in one for the life of the
 * process. The option check serves both callers and the parser, which uses it to test the device
 * pickers against the controls.
 */
#include "app/usage/catalogue.h"

#include <algorithm>

#include "app/usage/catalogue_text.h"
#include "base/log.h"
#include "base/strict_json.h"
#include "library/scales.h"

namespace chordova::app::usage {
namespace {

using base::Json;
using base::unexpected;

constexpr std::string_view kTarget = "chordova_lib::usage::catalogue";

// One text or an array of texts.
using Written = std::variant<std::string, std::vector<std::string>>;

// Keeps the two written forms apart, because callers give them different meanings: a single text
// is a keyword, a list is the set of accepted texts. One item that is no string refuses the whole
// list.
base::Expected<Written, std::string> read_written(const Json& value) {
  if (value.is_string()) return Written(value.get<std::string>());
  if (!value.is_array()) return unexpected(base::invalid_type_text(value, "a text or a list of texts"));
  std::vector<std::string> texts;
  for (const Json& item : value) {
    if (!item.is_string()) return unexpected(base::invalid_type_text(item, "a string"));
    texts.push_back(item.get<std::string>());
  }
  return Written(std::move(texts));
}

base::Expected<std::vector<std::string>, std::string> read_texts(const Json& value) {
  return base::read_list(value, base::json_string);
}

// A list is moved in as the accepted texts without looking at its words, so ["flag"] accepts the
// text flag, while the single word "flag" means PropertyWord::Flag. A single word outside the
// table is an error.
base::Expected<PropertyKind, std::string> property_kind(Written written) {
  if (auto* list = std::get_if<std::vector<std::string>>(&written)) return PropertyKind(std::move(*list));
  const std::string& word = std::get<std::string>(written);
  static const std::pair<std::string_view, PropertyWord> kWords[] = {
      {"number", PropertyWord::Number}, {"flag", PropertyWord::Flag},     {"control", PropertyWord::Control},
      {"option", PropertyWord::Option}, {"pack", PropertyWord::Pack},     {"song", PropertyWord::Song},
      {"device", PropertyWord::Device}, {"value", PropertyWord::Value}};
  for (const auto& [name, kind] : kWords)
    if (word == name) return PropertyKind(kind);
  return unexpected("no kind of property is called " + word);
}

}  // namespace

bool UsageCatalogue::knows_screen(std::string_view screen) const {
  return std::find(screens.begin(), screens.end(), screen) != screens.end();
}

base::Expected<UsageCatalogue, std::string> parse_usage_catalogue(std::string_view text) {
  auto doc = base::parse_strict_json(text);
  if (!doc) return unexpected(doc.error());
  if (!doc->is_object()) return unexpected(base::invalid_type_text(*doc, "struct UsageCatalogue"));
  const Json& root = *doc;
  // All keys are checked before any is read, because root is const and indexing it cannot add a
  // missing one.
  for (const char* key : {"screens", "events", "controls", "devicePickers", "chordRoots", "chordKinds"})
    if (!root.contains(key)) return unexpected(std::string("missing field `") + key + "`");

  UsageCatalogue catalogue;
  auto screens = read_texts(root["screens"]);
  if (!screens) return unexpected(screens.error());
  catalogue.screens = std::move(*screens);

  const Json& events = root["events"];
  if (!events.is_object()) return unexpected(base::invalid_type_text(events, "a map"));
  // Two levels of maps: event name, then property name, then kind. An event without properties is
  // valid and gets an empty schema.
  for (const auto& [name, properties] : events.items()) {
    if (!properties.is_object()) return unexpected(base::invalid_type_text(properties, "a map"));
    TextMap<PropertyKind> schema;
    for (const auto& [property, value] : properties.items()) {
      auto written = read_written(value);
      if (!written) return unexpected(written.error());
      auto kind = property_kind(std::move(*written));
      if (!kind) return unexpected(kind.error());
      schema.emplace(property, std::move(*kind));
    }
    catalogue.events.emplace(name, std::move(schema));
  }

  const Json& controls = root["controls"];
  if (!controls.is_object()) return unexpected(base::invalid_type_text(controls, "a map"));
  for (const auto& [id, value] : controls.items()) {
    auto written = read_written(value);
    if (!written) return unexpected(written.error());
    // A list names the control's options outright. A single word refers to a rule that
    // control_option_known applies later, and only chord and scale exist.
    if (auto* list = std::get_if<std::vector<std::string>>(&*written)) {
      catalogue.controls.emplace(id, ControlOptions(std::move(*list)));
      continue;
    }
    const std::string& word = std::get<std::string>(*written);
    if (word == "chord") catalogue.controls.emplace(id, ControlOptions(OptionWord::Chord));
    else if (word == "scale") catalogue.controls.emplace(id, ControlOptions(OptionWord::Scale));
    else return unexpected(id + " takes no options called " + word);
  }

  const Json& pickers = root["devicePickers"];
  if (!pickers.is_object()) return unexpected(base::invalid_type_text(pickers, "a map"));
  // Each entry maps a control to one option. Whether that pair exists is checked at the end, once
  // all tables are filled.
  for (const auto& [id, value] : pickers.items()) {
    if (!value.is_string()) return unexpected(base::invalid_type_text(value, "a string"));
    catalogue.device_pickers.emplace(id, value.get<std::string>());
  }
  // Both lists become sets, so a repeated text counts once.
  for (const char* key : {"chordRoots", "chordKinds"}) {
    auto texts = read_texts(root[key]);
    if (!texts) return unexpected(texts.error());
    (std::string_view(key) == "chordRoots" ? catalogue.chord_roots : catalogue.chord_kinds) =
        TextSet(texts->begin(), texts->end());
  }
  // Has to come after the chord sets are filled: a picker on a chord control is looked up in them,
  // and with empty sets it would be refused.
  for (const auto& [id, option] : catalogue.device_pickers)
    if (!control_option_known(catalogue, id, option))
      return unexpected("the device picker " + id + " is no control that takes " + option);
  return catalogue;
}

// In the empty catalogue no screen, event or control is found, so the program keeps running with
// nothing to match.
UsageCatalogue load_usage_catalogue(std::string_view text) {
  auto catalogue = parse_usage_catalogue(text);
  if (catalogue) return std::move(*catalogue);
  base::log_error(kTarget, "the usage catalogue cannot be read, nothing is recorded: {}", catalogue.error());
  return {};
}

// The static is initialised once even when several threads make the first call, so a failure is
// logged once and the reference stays valid until the program ends.
const UsageCatalogue& usage_catalogue() {
  static const UsageCatalogue catalogue = load_usage_catalogue(kUsageCatalogueText);
  return catalogue;
}

// An unknown control has no known options, and a listed one needs an exact match. A chord is split
// at its first colon: "C:m7" needs "C" among the roots and "m7" among the kinds, and a value
// without a colon is refused.
bool control_option_known(const UsageCatalogue& catalogue, std::string_view control, std::string_view value) {
  auto it = catalogue.controls.find(control);
  if (it == catalogue.controls.end()) return false;
  if (auto* list = std::get_if<std::vector<std::string>>(&it->second))
    return std::find(list->begin(), list->end(), value) != list->end();
  if (std::get<OptionWord>(it->second) == OptionWord::Scale) return library::is_known_scale(value);
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return false;
  return catalogue.chord_roots.contains(value.substr(0, colon)) && catalogue.chord_kinds.contains(value.substr(colon + 1));
}

}  // namespace chordova::app::usage
