/*
 * Turns exercise content into compact JSON tagged by a "type" member, and back. Writing visits the
 * variant. Reading goes from text to a parsed value that still holds repeated keys, then by the
 * tag to the reader for that kind, which refuses repeats of its own keys before it takes any
 * value. Failures travel as messages in a JsonResult, and at the outer end parse_exercise_content
 * puts them in the Row.
 */
#include "library/exercise_content.h"

#include <fmt/format.h>

namespace chordova::library {

// The cast relies on ContentKind listing its values in the order of the variant's alternatives: a
// ScaleContent has index 2, which is ContentKind::Scale. Change both lists together.
ContentKind content_kind(const ExerciseContent& content) { return static_cast<ContentKind>(content.index()); }

std::string write_exercise_content(const ExerciseContent& content) {
  Json json = Json::object();
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, TabContent>) {
          json["type"] = "tab";
          json["track"] = c.track;
          if (c.bars) {
            json["bars"] = Json{{"first", c.bars->first}, {"last", c.bars->last}};
          } else {
            json["bars"] = nullptr;
          }
          // Left out when empty, whereas absent bars are written as null; read_tab takes a missing
          // key as an empty list, so the value reads back equal.
          if (!c.along.empty()) json["along"] = c.along;
        } else if constexpr (std::is_same_v<T, ChordChangeContent>) {
          json["type"] = "chordChange";
          // Starts as an array so that an empty list is written as [] and not as null.
          json["chords"] = Json::array();
          for (const auto& chord : c.chords) json["chords"].push_back(chord);
        } else if constexpr (std::is_same_v<T, ScaleContent>) {
          json["type"] = "scale";
          json["tuning"] = c.tuning;
          // Absent strings leave the key out, while an empty list is written as [], so the two
          // stay distinct when read back.
          if (c.strings) {
            json["strings"] = Json::array();
            for (auto pitch : *c.strings) json["strings"].push_back(pitch);
          }
          json["root"] = c.root;
          json["pattern"] = c.pattern;
        } else {
          json["type"] = "custom";
        }
      },
      content);
  return compact_json(json);
}

namespace {

// Sets `error` on the first failure; later calls do nothing.
struct FieldReader {
  const Json& object;
  std::string error;

  // Answers null for a missing key, so callers test the pointer before converting. The message is
  // kept only when no earlier field has failed.
  const Json* required(std::string_view key) {
    const Json* member = json_member(object, key);
    if (!member && error.empty()) error = missing_field(key);
    return member;
  }
  template <class T>
  void take(JsonResult<T> result, T& out) {
    // The conversion has already run by now; after an earlier failure its result is dropped and
    // `out` keeps its value.
    if (!error.empty()) return;
    if (result) out = std::move(*result); else error = result.error();
  }
};

JsonResult<TabContent> read_tab(const Json& object) {
  if (auto repeated = repeated_field(object, {"track", "bars", "along"})) return base::unexpected(*repeated);
  TabContent tab;
  FieldReader r{object, {}};
  if (const Json* track = r.required("track")) r.take(json_uint32(*track), tab.track);
  // This block returns its own failures at once, so it is entered only while `r` holds none;
  // otherwise a fault in bars would hide an earlier one in track.
  if (const Json* bars = json_member(object, "bars"); bars && !bars->is_null() && r.error.empty()) {
    if (!bars->is_object()) return base::unexpected(invalid_type(*bars, "struct BarRange"));
    if (auto repeated = repeated_field(*bars, {"first", "last"})) return base::unexpected(*repeated);
    BarRange range;
    // A separate reader for the nested object, so that tab.bars is set only when both ends were
    // read.
    FieldReader b{*bars, {}};
    if (const Json* first = b.required("first")) b.take(json_uint32(*first), range.first);
    if (const Json* last = b.required("last")) b.take(json_uint32(*last), range.last);
    if (!b.error.empty()) return base::unexpected(b.error);
    tab.bars = range;
  }
  if (const Json* along = json_member(object, "along"); along && r.error.empty())
    r.take(base::read_list(*along, json_uint32), tab.along);
  if (!r.error.empty()) return base::unexpected(r.error);
  return tab;
}

JsonResult<ChordChangeContent> read_chord_change(const Json& object) {
  if (auto repeated = repeated_field(object, {"chords"})) return base::unexpected(*repeated);
  const Json* chords = json_member(object, "chords");
  if (!chords) return base::unexpected(missing_field("chords"));
  ChordChangeContent out;
  LIBRARY_READ_INTO(out.chords, base::read_list(*chords, json_string));
  return out;
}

JsonResult<ScaleContent> read_scale(const Json& object) {
  if (auto repeated = repeated_field(object, {"tuning", "strings", "root", "pattern"}))
    return base::unexpected(*repeated);
  ScaleContent scale;
  FieldReader r{object, {}};
  if (const Json* tuning = r.required("tuning")) r.take(json_string(*tuning), scale.tuning);
  // Null and missing both leave the strings absent, for fill_scale_strings to complete from the
  // tuning.
  if (const Json* strings = json_member(object, "strings"); strings && !strings->is_null() && r.error.empty()) {
    LIBRARY_READ_INTO(scale.strings, base::read_list(*strings, json_uint8));
  }
  if (const Json* root = r.required("root")) r.take(json_uint8(*root), scale.root);
  if (const Json* pattern = r.required("pattern")) r.take(json_string(*pattern), scale.pattern);
  if (!r.error.empty()) return base::unexpected(r.error);
  return scale;
}

template <class T>
JsonResult<ExerciseContent> widen(JsonResult<T> result) {
  if (!result) return base::unexpected(result.error());
  return ExerciseContent(std::move(*result));
}

}  // namespace

JsonResult<ExerciseContent> read_exercise_content(const Json& value) {
  if (!value.is_object()) return base::unexpected(invalid_type(value, "internally tagged enum ExerciseContent"));
  // Only the tag is checked for repeats here, the rest being left to the kind's reader;
  // {"type":"custom","x":1,"x":2} therefore reads as custom content.
  if (auto repeated = repeated_field(value, {"type"})) return base::unexpected(*repeated);
  const Json* type = json_member(value, "type");
  if (!type) return base::unexpected(missing_field("type"));
  if (!type->is_string()) return base::unexpected(invalid_type(*type, "a string"));
  const std::string& name = type->get_ref<const std::string&>();
  if (name == "tab") return widen(read_tab(value));
  if (name == "chordChange") return widen(read_chord_change(value));
  if (name == "scale") return widen(read_scale(value));
  if (name == "custom") return ExerciseContent(CustomContent{});
  return base::unexpected(
      fmt::format("unknown variant `{}`, expected one of `tab`, `chordChange`, `scale`, `custom`", name));
}

JsonResult<ExerciseContent> deserialize_exercise_content(std::string_view text) {
  // An ordinary parse keeps one of two equal keys, which would leave repeated_field nothing to
  // find.
  auto parsed = base::parse_json_keeping_repeats(text);
  if (!parsed) return base::unexpected(parsed.error());
  return read_exercise_content(*parsed);
}

// The CustomContent returned on failure is only a filler, so callers must check row.ok() before
// they use it.
ExerciseContent parse_exercise_content(Row& row) {
  std::string text = row.text("content");
  if (!row.ok()) return CustomContent{};
  auto content = deserialize_exercise_content(text);
  if (!content) {
    row.conversion_failed(content.error());
    return CustomContent{};
  }
  return std::move(*content);
}

}  // namespace chordova::library
