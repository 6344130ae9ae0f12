/*
 * Parses JSON text with a choice of what a repeated key means, and reads typed values out of the
 * tree with error texts that name what was found and what was expected. Text passes through the
 * library's event parser into TreeBuilder, which builds the tree and can stop the parse itself.
 * The json_* readers then check one value each, and RecordReader applies them to the fields of a
 * record given as an object or an array. Failures travel as strings in Expected. A RecordReader
 * holds pointers into the parsed document, which must therefore outlive it.
 */
#include "base/strict_json.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <unordered_set>

#include <fmt/format.h>

namespace chordova::base {
namespace {

// Deeper documents are refused rather than risking the stack in later
// recursive walks (dumping, comparing).
constexpr std::size_t kMaxDepth = 128;

// Builds an ordered_json like the library's own DOM builder. A key that
// repeats within its object stops the parse (Refuse) or replaces the earlier
// value in its place (KeepLast), noting the first repeat under the top-level
// member it sits in.
class TreeBuilder : public nlohmann::json_sax<Json> {
 public:
  // KeepNested: as KeepLast at the top level; deeper, a repeat is kept as a
  // member of its own after the first. KeepAll keeps every repeat.
  enum class Repeats { Refuse, KeepLast, KeepNested, KeepAll };

  // The tree is built in the caller's `root`, which must outlive the builder; after a failed parse
  // it may hold a partial tree.
  TreeBuilder(Json& root, Repeats repeats, std::map<std::string, std::string, std::less<>>* noted = nullptr)
      : root_(root), repeats_(repeats), noted_(noted) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  // The parser sends negative integers here and the others to number_unsigned. Integers too large
  // for 64 bits arrive as floats.
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  // Makes room for the member with a null value and leaves its address in pending_key_, where the
  // next value goes. Given {"a":1,"a":2}, Refuse stops at the second "a", KeepLast and KeepNested
  // end with one member holding 2, and KeepAll has two members.
  bool key(string_t& k) override {
    Level& level = stack_.back();
    auto& members = static_cast<Members&>(level.value->get_ref<Json::object_t&>());
    bool top = stack_.size() == 1;
    // Stays unchanged while deeper levels are open, so a repeat at any depth is noted under the
    // right top-level member.
    if (top) top_key_ = k;
    if (repeats_ != Repeats::KeepAll && is_repeat(level, members, k)) {
      if (repeats_ == Repeats::Refuse) {
        error = fmt::format("duplicate field `{}`", k);
        return false;
      }
      // The later member replaces the earlier one whole, repeats and all.
      if (top && noted_) noted_->erase(k);
      // try_emplace keeps an existing note, so the first repeat within a top-level member is the
      // one reported.
      if (!top && noted_) noted_->try_emplace(top_key_, k);
      // The repeat goes to the end of the object and the earlier member stays untouched.
      if (!top && repeats_ == Repeats::KeepNested) {
        members.emplace_back(std::move(k), nullptr);
        pending_key_ = &members.back().second;
        return true;
      }
      // Reuses the earlier member's slot, which keeps its place in the order. The old value is
      // dropped at once.
      for (auto& m : members) {
        if (m.first == k) {
          m.second = nullptr;
          pending_key_ = &m.second;
          return true;
        }
      }
    }
    // Appended directly: the ordered map's own insert searches linearly.
    members.emplace_back(std::move(k), nullptr);
    pending_key_ = &members.back().second;
    return true;
  }
  bool end_object() override {
    // The finished value already sits in the tree; closing it just makes its parent current again.
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& ex) override {
    // Copied because the exception and token belong to the parser; describe_parse_error uses them
    // after the parse is over.
    error_position = position;
    error_token = token;
    parse_message = ex.what();
    return false;
  }

  std::string error;          // a refusal of the builder itself (duplicate key, depth)
  std::string parse_message;  // the parser's own message
  std::string error_token;
  std::size_t error_position = 0;

 private:
  // Places the empty container first and then makes it the current level, so its children are
  // built directly inside the tree.
  bool open(Json v) {
    // The level about to open is not counted yet: 128 nested containers are accepted and the 129th
    // is refused.
    if (stack_.size() >= kMaxDepth) {
      error = "recursion limit exceeded";
      return false;
    }
    stack_.push_back(Level{place(std::move(v)), nullptr});
    return true;
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  // Puts a value where the parse stands: as the root, at the end of the open array, or in the slot
  // that key() prepared. The returned address stays valid while that value is open, because its
  // parent gains no members until it is closed.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *pending_key_ = std::move(v);
    return pending_key_;
  }

  using Members = std::vector<std::pair<const std::string, Json>>;
  // One open container, the innermost at the back of stack_.
  struct Level {
    Json* value;
    // Keys of a large object, so repeats are found without a linear search.
    std::unique_ptr<std::unordered_set<std::string>> keys;
  };
  // Below this many members a plain scan is used and no set is allocated.
  static constexpr std::size_t kLinearKeys = 16;

  // Also notes `k` as seen once the set exists, so it must be called exactly once for each key,
  // before the member is appended.
  static bool is_repeat(Level& level, const Members& members, const std::string& k) {
    if (!level.keys) {
      for (const auto& m : members) {
        if (m.first == k) return true;
      }
      if (members.size() < kLinearKeys) return false;
      // Reached by the 17th distinct key. The 16 members present are copied into the set, and from
      // then on one insert both tests and records a key.
      level.keys = std::make_unique<std::unordered_set<std::string>>();
      for (const auto& m : members) level.keys->insert(m.first);
    }
    return !level.keys->insert(k).second;
  }

  Json& root_;
  Repeats repeats_;
  std::map<std::string, std::string, std::less<>>* noted_;
  std::vector<Level> stack_;
  // Points into the innermost object's members. Another append may move them, so it is valid just
  // until the value that follows its key is placed.
  Json* pending_key_ = nullptr;
  std::string top_key_;
};

// "line L column C" of the byte before `position` (the parser's count of
// bytes read), both counted from 1.
std::string position_text(std::string_view text, std::size_t position) {
  // At the end of input the parser's count can exceed the text by one.
  std::size_t end = std::min(position, text.size());
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("line {} column {}", line, column);
}

std::string describe_parse_error(std::string_view text, const TreeBuilder& b) {
  std::string_view message = b.parse_message;
  std::string reason;
  // This test must stay ahead of the next one, because "unexpected end of input" contains
  // "expected end of input". The position check catches text that ends within a token, such as an
  // unclosed string.
  if (message.find("unexpected end of input") != std::string_view::npos || b.error_position > text.size()) {
    reason = "EOF while parsing a value";
  } else if (message.find("expected end of input") != std::string_view::npos) {
    reason = "trailing characters";
  } else if (message.find("ill-formed UTF-8") != std::string_view::npos) {
    reason = "invalid unicode code point";
  } else if (message.find("control character") != std::string_view::npos) {
    reason = "control character (\\u0000-\\u001F) found while parsing a string";
  } else if (auto dash = message.find(" - "); dash != std::string_view::npos) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax
    // error while parsing value - <detail>"
    reason = std::string(message.substr(dash + 3));
  } else {
    reason = std::string(message);
  }
  return fmt::format("{} at {}", reason, position_text(text, b.error_position));
}

std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", v);
  // Marks whole numbers as floats: 1 becomes "1.0", while "1e+20" stays. NaN and the infinities
  // are handled above, or they would get the suffix too.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

template <class T>
Expected<T, std::string> read_integer(const Json& value, std::string_view name) {
  // Asked first because the library counts an unsigned number as an integer as well, and values
  // above the int64 range must not go through the signed branch.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v);
    // An integer out of range is an invalid value, not an invalid type: 256 read as u8 gives
    // "invalid value: integer `256`, expected u8", while 1.5 falls through to the type error at
    // the end.
    return unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, name));
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    bool fits;
    if constexpr (std::is_signed_v<T>) {
      fits = v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
    } else {
      // The sign is tested before the cast, which would turn -1 into a huge number.
      fits = v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max();
    }
    if (fits) return static_cast<T>(v);
    return unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, name));
  }
  return unexpected(invalid_type_text(value, name));
}

// Runs the parser over the whole text; the builder's refusal or the
// parser's error described, or nothing.
std::optional<std::string> build_tree(std::string_view text, TreeBuilder& builder) {
  // The first flag demands that nothing but whitespace follows the value, the second makes
  // comments an error.
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                            nlohmann::detail::input_format_t::json, true, false);
  if (ok) return std::nullopt;
  // When the builder stops the parse, the parser reports no error of its own, so this text is the
  // one to return. It carries no position.
  if (!builder.error.empty()) return builder.error;
  return describe_parse_error(text, builder);
}

}  // namespace

Expected<Json, std::string> parse_strict_json(std::string_view text) {
  Json root;
  TreeBuilder builder(root, TreeBuilder::Repeats::Refuse);
  if (auto error = build_tree(text, builder)) return unexpected(std::move(*error));
  return root;
}

namespace {

// The value with each repeated key collapsed to its last value, in the place
// of its first.
Json keep_last(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(keep_last(element));
    return out;
  }
  if (!value.is_object()) return value;
  Json out = Json::object();
  // Assigning through the key overwrites the earlier value without moving it: {"x":1,"y":2,"x":3}
  // becomes {"x":3,"y":2}.
  for (const auto& [key, member] : value.items()) out[key] = keep_last(member);
  return out;
}

}  // namespace

Expected<JsonNotingRepeats, std::string> parse_json_noting_repeats(std::string_view text) {
  JsonNotingRepeats doc;
  TreeBuilder builder(doc.root, TreeBuilder::Repeats::KeepNested, &doc.repeated);
  if (auto error = build_tree(text, builder)) return unexpected(std::move(*error));
  // For {"a":{"x":1,"x":2}} the builder notes "a" with "x"; with_repeats then holds the member as
  // written and root holds {"a":{"x":2}}. Top-level repeats are settled by the builder already.
  if (doc.root.is_object()) {
    for (const auto& [key, repeat] : doc.repeated) {
      auto it = doc.root.find(key);
      if (it == doc.root.end()) continue;
      // Has to be formed before the next line moves the original away.
      Json collapsed = keep_last(*it);
      doc.with_repeats.emplace(key, std::move(*it));
      *it = std::move(collapsed);
    }
  }
  return doc;
}

Expected<Json, std::string> parse_json_keeping_repeats(std::string_view text) {
  Json root;
  TreeBuilder builder(root, TreeBuilder::Repeats::KeepAll);
  if (auto error = build_tree(text, builder)) return unexpected(std::move(*error));
  return root;
}

// The pointer leads into `object` and is valid as long as that is. A member that is null counts as
// given, and a value that is no object gives the same error as a missing key.
Expected<const Json*, std::string> require_field(const Json& object, std::string_view key) {
  if (object.is_object()) {
    auto it = object.find(key);
    if (it != object.end()) return &*it;
  }
  return unexpected(fmt::format("missing field `{}`", key));
}

std::string json_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    // dump supplies the quotes and escapes, and replaces bytes that are not UTF-8 instead of
    // throwing.
    case Json::value_t::string: return fmt::format("string {}", value.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "unit value";
  }
  return "unit value";
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_unexpected(value), expected);
}

Expected<std::uint32_t, std::string> json_u32(const Json& value) {
  return read_integer<std::uint32_t>(value, "u32");
}
Expected<std::uint8_t, std::string> json_u8(const Json& value) {
  return read_integer<std::uint8_t>(value, "u8");
}
Expected<std::uint16_t, std::string> json_u16(const Json& value) {
  return read_integer<std::uint16_t>(value, "u16");
}
Expected<std::uint64_t, std::string> json_u64(const Json& value) {
  return read_integer<std::uint64_t>(value, "u64");
}
Expected<std::int32_t, std::string> json_i32(const Json& value) {
  return read_integer<std::int32_t>(value, "i32");
}
Expected<std::int64_t, std::string> json_i64(const Json& value) {
  return read_integer<std::int64_t>(value, "i64");
}

Expected<double, std::string> json_f64(const Json& value) {
  // Integers are accepted too; those beyond 2^53 may be rounded.
  if (value.is_number()) return value.get<double>();
  return unexpected(invalid_type_text(value, "f64"));
}

namespace {

// Unlike a plain cast, defined for every double: past the float range the
// nearest float is the largest one, or infinity from the midpoint to the next
// power of two on.
float nearest_float(double d) {
  // FLT_MAX is 2^128 - 2^104, so this is 2^128 - 2^103, halfway to the next step. The sum is exact
  // in a double.
  constexpr double kOverflow = static_cast<double>(FLT_MAX) + 0x1p103;
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  // The midpoint itself goes to infinity, as rounding to even would have it; values between
  // FLT_MAX and the midpoint become FLT_MAX below.
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(d);
}

}  // namespace

Expected<float, std::string> json_f32(const Json& value) {
  // Takes integers as well, by way of double.
  if (value.is_number()) return nearest_float(value.get<double>());
  return unexpected(invalid_type_text(value, "f32"));
}

Expected<bool, std::string> json_bool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return unexpected(invalid_type_text(value, "a boolean"));
}

Expected<std::string, std::string> json_string(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return unexpected(invalid_type_text(value, "a string"));
}

namespace {

// A template so that the initializer list and the vector share it. The comparison is exact, case
// included.
template <class Choices>
Expected<std::string, std::string> choose(const Json& value, const Choices& choices) {
  // One choice reads "`a`", two read "one of `a`, `b`"; both kinds of error below use this text.
  std::string expected;
  if (choices.size() == 1) {
    expected = fmt::format("`{}`", *choices.begin());
  } else {
    expected = "one of ";
    bool first = true;
    for (const auto& c : choices) {
      if (!first) expected += ", ";
      expected += fmt::format("`{}`", c);
      first = false;
    }
  }
  if (!value.is_string()) return unexpected(invalid_type_text(value, expected));
  const auto& text = value.get_ref<const std::string&>();
  for (const auto& c : choices) {
    if (text == c) return text;
  }
  return unexpected(fmt::format("unknown variant `{}`, expected {}", text, expected));
}

}  // namespace

Expected<std::string, std::string> json_choice(const Json& value,
                                               std::initializer_list<std::string_view> choices) {
  return choose(value, choices);
}

Expected<std::string, std::string> json_choice(const Json& value, const std::vector<std::string>& choices) {
  return choose(value, choices);
}

namespace {
// Stands for a field that was not given.
const Json kAbsent;
}  // namespace

// Reports a missing required field or a wrong array length at once.
Expected<RecordReader, std::string> RecordReader::open(const Json& value, std::string name,
                                                       std::vector<Field> fields) {
  return make(value, std::move(name), std::move(fields), true);
}

// Holds such an error back until read_fields has read what is there, so a bad value is reported
// ahead of a missing field. The caller has to go through read_fields to learn of it.
Expected<RecordReader, std::string> RecordReader::start(const Json& value, std::string name,
                                                        std::vector<Field> fields) {
  return make(value, std::move(name), std::move(fields), false);
}

Expected<RecordReader, std::string> RecordReader::make(const Json& value, std::string name,
                                                       std::vector<Field> fields, bool refuse_missing) {
  // Must be a reference, since a copy would have another address and present() would take it for a
  // given field.
  const Json& kNull = kAbsent;
  RecordReader reader;
  if (value.is_object()) {
    for (const auto& f : fields) {
      const Json* found = nullptr;
      for (const auto& [key, member] : value.items()) {
        if (key != f.key) continue;
        // Possible when the tree was built with repeats kept. It is refused even by start, and a
        // repeated key that is not among the fields is ignored.
        if (found) return unexpected(fmt::format("duplicate field `{}`", f.key));
        found = &member;
      }
      if (!found) {
        // Keeps the first missing field in the order of `fields`, whatever the order in the
        // document.
        if (f.required && !reader.missing_) reader.missing_ = fmt::format("missing field `{}`", f.key);
        reader.values_.emplace_back(f.key, &kNull);
      } else {
        reader.values_.emplace_back(f.key, found);
      }
    }
    if (refuse_missing && reader.missing_) return unexpected(*reader.missing_);
    // values_ follows the order of `fields`, present_ that of the document, so that read_fields
    // meets errors in the order in which they were written.
    for (const auto& [key, member] : value.items()) {
      for (const auto& f : fields) {
        if (f.key == key) reader.present_.emplace_back(f.key, &member);
      }
    }
    return reader;
  }
  if (value.is_array()) {
    std::size_t needed = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // The length up to the last field that may not be left out: with three fields and the second
      // alone required, arrays of two or three elements pass and one of a single element does not.
      if (fields[i].required || fields[i].required_in_array) needed = i + 1;
    }
    // Deferred like a missing field: the values that are there are read first.
    if (value.size() < needed)
      reader.missing_ = fmt::format("invalid length {}, expected {} with {} element{}", value.size(), name,
                                    fields.size(), fields.size() == 1 ? "" : "s");
    if (value.size() > fields.size())
      reader.missing_ = fmt::format("invalid length {}, expected fewer elements in array", value.size());
    if (refuse_missing && reader.missing_) return unexpected(*reader.missing_);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      reader.values_.emplace_back(fields[i].key, i < value.size() ? &value[i] : &kNull);
      if (i < value.size()) reader.present_.emplace_back(fields[i].key, &value[i]);
    }
    return reader;
  }
  // Neither object nor array: the record's name is what the error expects.
  return unexpected(invalid_type_text(value, name));
}

std::optional<std::string> RecordReader::read_fields(
    const std::vector<std::pair<std::string_view, FieldRead>>& readers) const {
  // Runs the matching reader on each given field and stops at the first error. Fields without a
  // reader are passed over.
  for (const auto& [key, value] : present_) {
    for (const auto& [name, read] : readers) {
      if (name != key) continue;
      if (auto error = read(*value)) return error;
      break;
    }
  }
  // Every value was accepted, so now the deferred error counts, if there is one.
  return missing_;
}

// Yields null both for a field left out and for a key that was not among the fields, so the result
// can be used without a check.
const Json& RecordReader::operator[](std::string_view key) const {
  static const Json kNull;
  for (const auto& [k, v] : values_) {
    if (k == key) return *v;
  }
  return kNull;
}

// False for an explicit null, where present() is true.
bool RecordReader::has(std::string_view key) const { return !(*this)[key].is_null(); }

bool RecordReader::present(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return v != &kAbsent;
  }
  return false;
}

}  // namespace chordova::base
