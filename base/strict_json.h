// The one strict JSON reader: refuses a key that repeats within an object,
// keeps keys in their order and keeps integers apart from fractions, with
// messages in the form the command layer answers ("duplicate field `x`",
// "missing field `x`").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.h"

namespace chordova::base {

using Json = nlohmann::ordered_json;

// One whole document; trailing text other than white space is refused.
Expected<Json, std::string> parse_strict_json(std::string_view text);

// A field of an object, or "missing field `key`".
Expected<const Json*, std::string> require_field(const Json& object, std::string_view key);

// An integer written as an integer within 0..4,294,967,295; negatives,
// fractions, exponents and larger values are refused.
Expected<std::uint32_t, std::string> json_u32(const Json& value);

}  // namespace chordova::base
