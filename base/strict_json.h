// The one strict JSON reader: refuses a key that repeats within an object,
// keeps keys in their order and keeps integers apart from fractions, with
// messages in the form the command layer answers ("duplicate field `x`",
// "missing field `x`").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.h"

namespace chordova::base {

using Json = nlohmann::ordered_json;

// One whole document; trailing text other than white space is refused.
// Syntax errors end with " at line L column C".
Expected<Json, std::string> parse_strict_json(std::string_view text);

// The lenient form for a command's arguments object: a key given twice keeps
// its last value, in the place of its first. `repeated` notes, for each member
// of the top-level object, the first key repeated anywhere inside its value,
// for readers that refuse repeats; a member given twice is judged by its last
// value alone. Errors are those of parse_strict_json.
// `with_repeats` holds, for each member with a repeat inside, its value with
// every repeated key kept as a member of its own, in document order, for
// readers that must see each repeat at its own object.
struct JsonNotingRepeats {
  Json root;
  std::map<std::string, std::string, std::less<>> repeated;
  std::map<std::string, Json, std::less<>> with_repeats;
};
Expected<JsonNotingRepeats, std::string> parse_json_noting_repeats(std::string_view text);

// A field of an object, or "missing field `key`".
Expected<const Json*, std::string> require_field(const Json& object, std::string_view key);

// An integer written as an integer within 0..4,294,967,295; negatives,
// fractions, exponents and larger values are refused.
Expected<std::uint32_t, std::string> json_u32(const Json& value);

// How a refused value is named in "invalid type: {}, expected {}":
// `string "x"`, "integer `5`", "floating point `1.5`", "boolean `true`",
// "null", "sequence", "map".
std::string json_unexpected(const Json& value);
std::string invalid_type_text(const Json& value, std::string_view expected);

// Readers of single values with the standard refusals. Integer readers take
// JSON integers only ("invalid type: floating point `1.0`, expected u8") and
// refuse values outside their range ("invalid value: integer `300`, expected
// u8"); float readers take any number.
Expected<std::uint8_t, std::string> json_u8(const Json& value);
Expected<std::uint16_t, std::string> json_u16(const Json& value);
Expected<std::uint64_t, std::string> json_u64(const Json& value);
Expected<std::int32_t, std::string> json_i32(const Json& value);
Expected<std::int64_t, std::string> json_i64(const Json& value);
Expected<float, std::string> json_f32(const Json& value);
Expected<double, std::string> json_f64(const Json& value);
Expected<bool, std::string> json_bool(const Json& value);
Expected<std::string, std::string> json_string(const Json& value);

// One of `choices`; else "unknown variant `x`, expected one of `a`, `b`"
// (or "expected `a`" for a single choice), or the invalid-type text.
Expected<std::string, std::string> json_choice(const Json& value,
                                               std::initializer_list<std::string_view> choices);
Expected<std::string, std::string> json_choice(const Json& value, const std::vector<std::string>& choices);

// A record read by key from an object, or from an array of its values in
// field order. Keys the record does not name are ignored; required fields
// must be present (null counts as present and is left to the value reader);
// optional ones may be absent or null.
class RecordReader {
 public:
  struct Field {
    std::string_view key;
    bool required = true;
    // An optional field without a default: it may be left out of an object,
    // but an array must still carry its place.
    bool in_arrays = false;
  };

  // `name` as refusals name it ("struct PanicRecord"). Refuses other types
  // ("invalid type: string \"x\", expected struct PanicRecord") and arrays of
  // the wrong length ("invalid length 1, expected struct PanicRecord with 5
  // elements"), and, for objects, a declared field given twice ("duplicate
  // field `x`", as documents with kept repeats carry them) and the first
  // missing required field.
  static Expected<RecordReader, std::string> open(const Json& value, std::string name,
                                                  std::vector<Field> fields);

  // The value of a declared field; null for an absent one (optional fields only).
  const Json& operator[](std::string_view key) const;
  // Present and not null.
  bool has(std::string_view key) const;
  // Given in the object or the array, null or not.
  bool present(std::string_view key) const;

  // Reads a declared field with `reader`; the reader's refusal is returned as is.
  template <class Reader>
  auto read(std::string_view key, Reader reader) const -> decltype(reader(std::declval<const Json&>())) {
    return reader((*this)[key]);
  }
  // As read(), absent or null giving an empty optional.
  template <class Reader>
  auto read_optional(std::string_view key, Reader reader) const
      -> Expected<std::optional<std::decay_t<decltype(*reader(std::declval<const Json&>()))>>,
                  std::string> {
    using T = std::decay_t<decltype(*reader(std::declval<const Json&>()))>;
    if (!has(key)) return std::optional<T>();
    auto r = reader((*this)[key]);
    if (!r) return unexpected(r.error());
    return std::optional<T>(std::move(*r));
  }

 private:
  RecordReader() = default;
  std::vector<std::pair<std::string_view, const Json*>> values_;
};

}  // namespace chordova::base
