/*
 * Checks the shape of JSON arguments strictly and returns each mismatch as a refusal text.
 * open_tuple looks only at the kind and length and leaves the elements to its caller, while
 * read_unit_variant reduces both accepted spellings to a name before looking it up.
 */
#include "app/playback/json_readers.h"

#include <fmt/format.h>

namespace chordova::app::playback {

// The answer points at value itself, so it must not outlive the caller's Json.
Read<const Json*> open_tuple(const Json& value, std::size_t size) {
  const std::string expected = fmt::format("a tuple of size {}", size);
  if (!value.is_array()) return base::unexpected(base::invalid_type_text(value, expected));
  if (value.size() != size)
    return base::unexpected(fmt::format("invalid length {}, expected {}", value.size(), expected));
  return &value;
}

Read<std::size_t> read_unit_variant(const Json& value, std::initializer_list<std::string_view> names) {
  Json name = value;
  if (value.is_object()) {
    // Checked first, so that begin() below is not taken on an empty object.
    if (value.size() != 1)
      return base::unexpected(fmt::format("invalid length {}, expected map with a single key", value.size()));
    if (!value.begin().value().is_null())
      return base::unexpected(base::invalid_type_text(value.begin().value(), "unit variant"));
    name = value.begin().key();
  } else if (!value.is_string()) {
    return base::unexpected(base::invalid_type_text(value, "string or map"));
  }
  auto chosen = base::json_choice(name, names);
  if (!chosen) return base::unexpected(chosen.error());
  // Turns the accepted name into its position: {"on": null} with the names "off" and "on" gives 1.
  std::size_t index = 0;
  for (std::string_view n : names) {
    if (n == *chosen) break;
    ++index;
  }
  return index;
}

std::optional<std::string> repeated_field_text(const std::optional<std::string>& field, FieldNames known) {
  if (!field) return std::nullopt;
  // A repeat of a field not in known gives nothing, and the caller goes on to read the value.
  for (std::string_view k : known) {
    if (k == *field) return fmt::format("duplicate field `{}`", *field);
  }
  return std::nullopt;
}

}  // namespace chordova::app::playback
