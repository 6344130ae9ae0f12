/*
 * Decides whether a usage event may be recorded and in what form. An event passes consent, then
 * the property check against its schema in the catalogue, then the screen check, and only then
 * reaches record_usage_event. One bad property refuses the whole event, while a blank song text is
 * merely left out. Properties that are absent are not asked for.
 */
#include "app/usage/check.h"

#include <cstdlib>

#include <fmt/format.h>

#include "app/usage/words.h"
#include "base/anonymize.h"
#include "base/log.h"
#include "base/text.h"

namespace chordova::app::usage {
namespace {

using base::Json;

constexpr std::string_view kTarget = "chordova_lib::usage";

// The pointer leads into the schema itself, so it is good only while the catalogue lives. Null
// means the schema has no such property.
const PropertyKind* kind_of(const TextMap<PropertyKind>& schema, std::string_view property) {
  auto it = schema.find(property);
  return it == schema.end() ? nullptr : &it->second;
}

// Read from the environment once, at the first call; a later change of HOME is not seen. An empty
// HOME counts as none.
const std::optional<std::string>& home_folder() {
  static const std::optional<std::string> home = [] () -> std::optional<std::string> {
    const char* h = std::getenv("HOME");
    if (!h || !*h) return std::nullopt;
    return std::string(h);
  }();
  return home;
}

// A kind is either a list of allowed texts or a single word, and a list matches no word.
bool is_word(const PropertyKind& kind, PropertyWord word) {
  auto* w = std::get_if<PropertyWord>(&kind);
  return w && *w == word;
}

// The text of the first property of `word` kind whose value is a text.
std::optional<std::string> first_text_of(const TextMap<PropertyKind>& schema, const Json& properties,
                                         PropertyWord word) {
  // Goes through the properties in the order received. Values that are not texts are passed over
  // here and refused later by the main loop.
  for (const auto& [key, value] : properties.items()) {
    const PropertyKind* kind = kind_of(schema, key);
    if (kind && is_word(*kind, word) && value.is_string()) return value.get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

bool is_catalogue_id(std::string_view text) {
  if (text.empty() || text.front() == '-') return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Control and option are looked up before the main loop, because the option and device checks need
// them wherever they stand among the properties. The result is a new object, so nothing gets
// through that no branch has copied.
base::Expected<Json, std::string> check_event_properties(const UsageCatalogue& catalogue, std::string_view name,
                                                         const Json& properties,
                                                         const std::vector<std::string>& words) {
  auto event = catalogue.events.find(name);
  if (event == catalogue.events.end()) return base::unexpected(std::string("an event the catalogue does not name"));
  const TextMap<PropertyKind>& schema = event->second;
  // Anything but an object counts as an event without properties.
  const Json received = properties.is_object() ? properties : Json::object();

  const std::optional<std::string> control = first_text_of(schema, received, PropertyWord::Control);
  const std::optional<std::string> option = first_text_of(schema, received, PropertyWord::Option);
  bool has_control_kind = false;
  for (const auto& [key, kind] : schema) has_control_kind = has_control_kind || is_word(kind, PropertyWord::Control);
  // An event whose schema has no control may name a device freely. Otherwise the control must be a
  // device picker and the option the one that picks a device: settings.output with "chosen" may,
  // with "default" may not.
  bool device_rule = !has_control_kind;
  if (has_control_kind && control && option) {
    auto picker = catalogue.device_pickers.find(*control);
    device_rule = picker != catalogue.device_pickers.end() && picker->second == *option;
  }
  // Only a control found in the catalogue goes into the refusal. With the event name and the key
  // also known by then, the message holds catalogue names and not the received value.
  const bool named_control = control && catalogue.controls.contains(*control);

  Json accepted = Json::object();
  for (const auto& [key, value] : received.items()) {
    const PropertyKind* kind = kind_of(schema, key);
    if (!kind) return base::unexpected(fmt::format("{}: a property the catalogue does not name", name));
    auto refuse = [&] {
      return base::unexpected(fmt::format("{}{}: a value of {} the catalogue does not name", name,
                                          named_control ? " of " + *control : std::string(), key));
    };
    if (auto* list = std::get_if<std::vector<std::string>>(kind)) {
      if (!value.is_string() || std::find(list->begin(), list->end(), value.get<std::string>()) == list->end())
        return refuse();
      accepted[key] = value;
      continue;
    }
    // The list branch has already continued, so the kind is a single word here.
    switch (std::get<PropertyWord>(*kind)) {
      case PropertyWord::Number:
        // Written as not at least zero so that NaN is refused too, while -0.0 passes. Unsigned
        // values skip the signed test, since one of 2^63 or more would turn negative when read as
        // a signed 64-bit number.
        if (!value.is_number() || (value.is_number_float() && !(value.get<double>() >= 0)) ||
            (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0))
          return refuse();
        accepted[key] = value;
        break;
      case PropertyWord::Flag:
        if (!value.is_boolean()) return refuse();
        accepted[key] = value;
        break;
      case PropertyWord::Control:
        if (!value.is_string() || !catalogue.controls.contains(value.get<std::string>())) return refuse();
        accepted[key] = value;
        break;
      case PropertyWord::Option:
        // An option means nothing without its control, so it is refused when no control came
        // along.
        if (!value.is_string() || !control || !control_option_known(catalogue, *control, value.get<std::string>()))
          return refuse();
        accepted[key] = value;
        break;
      case PropertyWord::Pack:
        if (!value.is_string() || !is_catalogue_id(value.get<std::string>())) return refuse();
        accepted[key] = value;
        break;
      case PropertyWord::Song: {
        if (!value.is_string()) return refuse();
        const std::string text = value.get<std::string>();
        const std::string_view trimmed = base::trim_white_space(text);
        // Leaves the switch without storing the property, so a title of spaces drops out and the
        // event still counts.
        if (trimmed.empty()) break;
        // A title can hold the player's name, and a file's path.
        accepted[key] = truncate_chars(redact_words(base::anonymize_path(trimmed, home_folder()), words), kTextChars);
        break;
      }
      case PropertyWord::Device:
        if (!value.is_string() || !device_rule) return refuse();
        accepted[key] = truncate_chars(redact_words(value.get<std::string>(), words), kTextChars);
        break;
      // Differs from Number in that negative values such as -3.5 are accepted.
      case PropertyWord::Value:
        if (!value.is_number()) return refuse();
        accepted[key] = value;
        break;
    }
  }
  return accepted;
}

void check_usage_event(Usage& usage, Sharing& sharing, std::string_view name, const Json& properties,
                       const std::optional<std::string>& screen, const UsageCatalogue& catalogue,
                       const std::vector<std::string>& words) {
  // Comes before the catalogue check, so without consent not even a refusal is logged.
  if (!sharing_snapshot(sharing).usage_statistics) return;
  auto accepted = check_event_properties(catalogue, name, properties, words);
  if (!accepted) {
    base::log_warn(kTarget, "a usage event was refused: {}", accepted.error());
    return;
  }
  // An event without a screen is fine; one with an unknown screen is refused whole, even when its
  // properties passed.
  if (screen && !catalogue.knows_screen(*screen)) {
    base::log_warn(kTarget, "a usage event was refused: {}: a screen the catalogue does not name", name);
    return;
  }
  record_usage_event(usage, name, std::move(*accepted), screen);
}

void check_usage_event(Usage& usage, Sharing& sharing, std::string_view name, const Json& properties,
                       const std::optional<std::string>& screen) {
  // Asked here as well as in the other overload, so the personal words are not gathered without
  // consent.
  if (!sharing_snapshot(sharing).usage_statistics) return;
  check_usage_event(usage, sharing, name, properties, screen, usage_catalogue(), personal_words());
}

}  // namespace chordova::app::usage
