// The one strict JSON reader: refuses a key that repeats within an object,
// keeps keys in their order and keeps integers apart from fractions, with
// messages in the form the command layer answers ("duplicate field `x`",
// "missing field `x`").
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// The form for stored records: a key given twice in an object is kept twice,
// in document order, so that a record reader refuses a repeat of a key it
// knows (RecordReader does) and passes over repeats of the others. find()
// sees the first of them. Errors are those of parse_strict_json.
Expected<Json, std::string> parse_json_keeping_repeats(std::string_view text);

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

// Every element of an array read with `reader`; the first refusal is the
// list's, and a value that is not an array is refused as "a sequence".
template <class Reader>
auto read_list(const Json& value, Reader reader)
    -> Expected<std::vector<std::decay_t<decltype(*reader(value))>>, std::string> {
  using T = std::decay_t<decltype(*reader(value))>;
  if (!value.is_array()) return unexpected(invalid_type_text(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    auto item = reader(element);
    if (!item) return unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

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
    // An optional field that the array form must still give.
    bool required_in_array = false;
  };

  // `name` as refusals name it ("struct PanicRecord"). Refuses other types
  // ("invalid type: string \"x\", expected struct PanicRecord") and arrays of
  // the wrong length ("invalid length 1, expected struct PanicRecord with 5
  // elements"), and, for objects, a declared key given twice ("duplicate
  // field `x`", see parse_json_keeping_repeats) and the first missing
  // required field.
  static Expected<RecordReader, std::string> open(const Json& value, std::string name,
                                                  std::vector<Field> fields);

  // As open(), but a missing required field, or an array of the wrong
  // length, is not refused yet: read_fields() reads the present values first
  // and refuses it afterwards, so a bad value that is there is reported
  // before a field that is not.
  static Expected<RecordReader, std::string> start(const Json& value, std::string name,
                                                   std::vector<Field> fields);

  // Reads each declared field that is present (null included) with its
  // reader, in the order the value gives them; the first refusal wins. Then
  // refuses the first missing required field in field order.
  using FieldRead = std::function<std::optional<std::string>(const Json&)>;
  std::optional<std::string> read_fields(const std::vector<std::pair<std::string_view, FieldRead>>& readers) const;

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
  static Expected<RecordReader, std::string> make(const Json& value, std::string name, std::vector<Field> fields,
                                                  bool refuse_missing);
  std::vector<std::pair<std::string_view, const Json*>> values_;
  // Declared fields that are present, in the value's order.
  std::vector<std::pair<std::string_view, const Json*>> present_;
  std::optional<std::string> missing_;  // the first missing required field
};

using FieldReads = std::vector<std::pair<std::string_view, RecordReader::FieldRead>>;

// A field reader that stores what `reader` reads into `out`.
template <class Reader, class T>
RecordReader::FieldRead read_into(Reader reader, T& out) {
  return [reader, &out](const Json& value) -> std::optional<std::string> {
    auto r = reader(value);
    if (!r) return r.error();
    out = static_cast<T>(std::move(*r));
    return std::nullopt;
  };
}

// As read_into(), null leaving `out` as it is.
template <class Reader, class T>
RecordReader::FieldRead read_into_optional(Reader reader, T& out) {
  return [reader, &out](const Json& value) -> std::optional<std::string> {
    if (value.is_null()) return std::nullopt;
    return read_into(reader, out)(value);
  };
}

// Reads a record by key or by position into `record` (which holds the
// defaults) with RecordReader::start and read_fields.
template <class T>
Expected<T, std::string> read_record(const Json& value, const char* name, std::vector<RecordReader::Field> fields,
                                     T record, const std::function<FieldReads(T&)>& readers) {
  auto reader = RecordReader::start(value, name, std::move(fields));
  if (!reader) return unexpected(reader.error());
  if (auto error = reader->read_fields(readers(record))) return unexpected(*error);
  return record;
}

}  // namespace chordova::base
