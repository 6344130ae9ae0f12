/*
 * Turns JSON text into a document of the wanted shape and its values into typed C++ values,
 * returning a message instead of a value when something does not fit. A record reader starts from
 * parse_json_object or parse_json_array, looks for repeats of its own keys with repeated_field,
 * then fetches members and converts them. Most conversions pass straight to base, while the signed
 * ranges are checked here.
 */
#include "library/json_values.h"

#include <fmt/format.h>

namespace chordova::library {

namespace {

JsonResult<Json> parse_kind(std::string_view text, bool want_object) {
  auto parsed = base::parse_json_keeping_repeats(text);
  if (!parsed) return base::unexpected(parsed.error());
  Json& value = *parsed;
  if (want_object && !value.is_object()) return base::unexpected(invalid_type(value, "a map"));
  if (!want_object && !value.is_array()) return base::unexpected(invalid_type(value, "a sequence"));
  // value is a reference into parsed, so the move hands over the document without a deep copy.
  return std::move(value);
}

}  // namespace

JsonResult<Json> parse_json_object(std::string_view text) { return parse_kind(text, true); }
JsonResult<Json> parse_json_array(std::string_view text) { return parse_kind(text, false); }

std::string describe_json(const Json& value) { return base::json_unexpected(value); }

std::string invalid_type(const Json& value, std::string_view expected) {
  return base::invalid_type_text(value, expected);
}

JsonResult<std::int64_t> json_integer(const Json& value, std::int64_t low, std::int64_t high,
                                      std::string_view expected) {
  // Non-negative numbers are compared with high alone, which must not be negative or the cast
  // would make it huge. For i8, 200 exceeds 127 and is refused.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(high)) return static_cast<std::int64_t>(v);
    return base::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, expected));
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= low && v <= high) return v;
    return base::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, expected));
  }
  return base::unexpected(invalid_type(value, expected));
}

JsonResult<std::uint32_t> json_uint32(const Json& value) { return base::json_u32(value); }
JsonResult<std::uint8_t> json_uint8(const Json& value) { return base::json_u8(value); }

JsonResult<std::int8_t> json_int8(const Json& value) {
  auto v = json_integer(value, -128, 127, "i8");
  if (!v) return base::unexpected(v.error());
  return static_cast<std::int8_t>(*v);
}

JsonResult<bool> json_bool(const Json& value) { return base::json_bool(value); }
JsonResult<std::string> json_string(const Json& value) { return base::json_string(value); }

const Json* json_member(const Json& object, std::string_view key) {
  // The pointer refers into the object and lasts only as long as that member does.
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> repeated_field(const Json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    int seen = 0;
    // Adds 1 for each match, so the count includes repeats that a lookup by key would hide.
    for (const auto& member : object.items()) seen += member.key() == key;
    // The order of keys, not of the text, decides which repeat is reported.
    if (seen > 1) return fmt::format("duplicate field `{}`", key);
  }
  return std::nullopt;
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace chordova::library
