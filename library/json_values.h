// Typed reading of values from the strict JSON reader's documents, with
// messages in the reader's usual forms ("invalid type: string \"x\",
// expected u32"), and the compact writer used for every JSON column.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/strict_json.h"

// Assigns the value of a JsonResult expression or returns its message.
#define LIBRARY_READ_INTO(out, expr)                                        \
  do {                                                              \
    auto read_result = (expr);                                      \
    if (!read_result) return base::unexpected(read_result.error()); \
    out = std::move(*read_result);                                  \
  } while (false)

namespace chordova::library {

using base::Json;
template <class T>
using JsonResult = base::Expected<T, std::string>;

// One JSON object, or the reader's message ("trailing characters", "duplicate
// field `x`", "invalid type: ..., expected a map").
JsonResult<Json> parse_json_object(std::string_view text);
// One JSON array.
JsonResult<Json> parse_json_array(std::string_view text);

// "string \"x\"", "integer `5`", "boolean `true`", "null", "sequence", "map".
std::string describe_json(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);

JsonResult<std::int64_t> json_integer(const Json& value, std::int64_t low, std::int64_t high,
                                      std::string_view expected);
JsonResult<std::uint32_t> json_uint32(const Json& value);
JsonResult<std::uint8_t> json_uint8(const Json& value);
JsonResult<std::int8_t> json_int8(const Json& value);
JsonResult<bool> json_bool(const Json& value);
JsonResult<std::string> json_string(const Json& value);

// A member of an object, or absent.
const Json* json_member(const Json& object, std::string_view key);
// "duplicate field `x`" for the first of `keys` that the object gives twice.
// Stored columns are read keeping repeats (parse_json_keeping_repeats): a
// record refuses a repeat of its own keys and passes over the others'.
std::optional<std::string> repeated_field(const Json& object, std::initializer_list<std::string_view> keys);
std::string missing_field(std::string_view key);

// Compact text: no white space, keys in insertion order, invalid UTF-8
// replaced.
std::string compact_json(const Json& value);

}  // namespace chordova::library
