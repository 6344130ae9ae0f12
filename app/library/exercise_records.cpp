/*
 * Turns JSON values into exercise records and chord blocks, and writes such records back out as
 * JSON. Each reader opens its value with a list of the fields it knows, fills a record field by
 * field and answers either the record or an error text. Content is the branching part: its `type`
 * picks the reader for the remaining fields on the way in, and the type held in the variant picks
 * the keys on the way out. The two sides have to agree on key names and on which keys may be left
 * out.
 */
#include "app/library/exercise_records.h"

#include <fmt/format.h>

#include "app/library/practice_settings.h"

namespace chordova::app::library_service {
namespace {

using base::RecordReader;

// Goes into the error text when the content is neither an object nor an array.
constexpr const char* kContentName = "internally tagged enum ExerciseContent";

Read<store::BarRange> read_bar_range(const Json& value) {
  auto r = RecordReader::open(value, "struct BarRange", {{"first"}, {"last"}});
  if (!r) return base::unexpected(r.error());
  store::BarRange range;
  SERVICE_READ(range.first, base::json_u32((*r)["first"]));
  SERVICE_READ(range.last, base::json_u32((*r)["last"]));
  return range;
}

// Like the other kinds' readers, answers the whole variant rather than its own struct, so
// read_exercise_content can return the result as it is.
Read<store::ExerciseContent> read_tab_fields(const Json& fields) {
  auto r = RecordReader::open(fields, "struct variant ExerciseContent::Tab",
                              {{"track"}, {"bars", false, true}, {"along", false}});
  if (!r) return base::unexpected(r.error());
  store::TabContent tab;
  SERVICE_READ(tab.track, base::json_u32((*r)["track"]));
  // Without bars the range stays empty, which write_content puts out as null.
  if (r->has("bars")) SERVICE_READ(tab.bars, read_bar_range((*r)["bars"]));
  // A missing list leaves `along` empty, and write_content leaves out an empty one, so the two
  // agree.
  if (r->present("along")) SERVICE_READ(tab.along, read_list((*r)["along"], base::json_u32));
  return store::ExerciseContent(std::move(tab));
}

Read<store::ExerciseContent> read_chord_change_fields(const Json& fields) {
  auto r = RecordReader::open(fields, "struct variant ExerciseContent::ChordChange", {{"chords"}});
  if (!r) return base::unexpected(r.error());
  store::ChordChangeContent content;
  SERVICE_READ(content.chords, read_list((*r)["chords"], base::json_string));
  return store::ExerciseContent(std::move(content));
}

Read<store::ExerciseContent> read_scale_fields(const Json& fields) {
  auto r = RecordReader::open(fields, "struct variant ExerciseContent::Scale",
                              {{"tuning"}, {"strings", false, true}, {"root"}, {"pattern"}});
  if (!r) return base::unexpected(r.error());
  store::ScaleContent scale;
  SERVICE_READ(scale.tuning, base::json_string((*r)["tuning"]));
  // Missing strings stay without a value, which is not the same as an empty list; write_content
  // keeps the two apart.
  if (r->has("strings")) SERVICE_READ(scale.strings, read_list((*r)["strings"], base::json_u8));
  SERVICE_READ(scale.root, base::json_u8((*r)["root"]));
  SERVICE_READ(scale.pattern, base::json_string((*r)["pattern"]));
  return store::ExerciseContent(std::move(scale));
}

// The element reader for a block's frets. Null is a valid element and becomes an empty optional,
// so [null, 3, 2] keeps its three places instead of shrinking to two.
Read<std::optional<std::uint8_t>> read_fret(const Json& value) {
  if (value.is_null()) return std::optional<std::uint8_t>();
  auto fret = base::json_u8(value);
  if (!fret) return base::unexpected(fret.error());
  return std::optional<std::uint8_t>(*fret);
}

}  // namespace

// Accepts two shapes: an object with a `type` key anywhere among its entries, or an array with the
// type first and the fields after it. Both are brought down to a tag and a set of fields, and from
// there they share one path.
Read<store::ExerciseContent> read_exercise_content(const Json& value) {
  if (!value.is_object() && !value.is_array()) return base::unexpected(base::invalid_type_text(value, kContentName));
  const Json* tag = nullptr;
  Json rest;
  if (value.is_object()) {
    // The entries are walked to the end, not looked up by key, so that a second `type` is noticed
    // and refused.
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() != "type") continue;
      if (tag) return base::unexpected(std::string("duplicate field `type`"));
      tag = &it.value();
    }
    if (!tag) return base::unexpected(std::string("missing field `type`"));
  } else {
    // An empty array has no first element to serve as the type, so this must come before value[0].
    if (value.empty()) return base::unexpected(std::string("missing field `type`"));
    tag = &value[0];
    // The array form without its tag: ["chordChange", ["Am", "G"]] leaves [["Am", "G"]], which
    // goes to the kind's reader by position. `rest` is declared outside this branch because
    // `fields` refers to it until the end.
    rest = Json::array();
    for (std::size_t i = 1; i < value.size(); ++i) rest.push_back(value[i]);
  }
  // The other entries are the kind's fields; in an object `type` is not one of them.
  const Json& fields = value.is_object() ? value : rest;
  // A new kind needs its name in this list, a branch below and a branch in write_content.
  auto kind = base::json_choice(*tag, {"tab", "chordChange", "scale", "custom"});
  if (!kind) return base::unexpected(kind.error());
  if (*kind == "tab") return read_tab_fields(fields);
  if (*kind == "chordChange") return read_chord_change_fields(fields);
  if (*kind == "scale") return read_scale_fields(fields);
  // The choice above leaves only "custom" here. It has no fields of its own, so whatever else the
  // value holds is not looked at.
  return store::ExerciseContent(store::CustomContent{});
}

Read<store::ExerciseFields> read_exercise_fields(const Json& value) {
  auto r = RecordReader::open(value, "struct ExerciseFields",
                              {{"name"},
                               {"instructions"},
                               {"targetBpm"},
                               {"content"},
                               {"folderId", false, true},
                               {"practice", false}});
  if (!r) return base::unexpected(r.error());
  store::ExerciseFields fields;
  SERVICE_READ(fields.name, base::json_string((*r)["name"]));
  SERVICE_READ(fields.instructions, base::json_string((*r)["instructions"]));
  SERVICE_READ(fields.targetBpm, base::json_u32((*r)["targetBpm"]));
  SERVICE_READ(fields.content, read_exercise_content((*r)["content"]));
  if (r->has("folderId")) SERVICE_READ(fields.folderId, base::json_string((*r)["folderId"]));
  // Without practice settings the field keeps the default that ExerciseFields gives it.
  if (r->has("practice")) SERVICE_READ(fields.practice, read_exercise_practice((*r)["practice"]));
  return fields;
}

// Expects an object with one entry whose key names the kind: {"tab": "x"} becomes a TabSource
// holding "x", {"path": "x"} a PathSource. Null is a success without a source, not a failure.
Read<std::optional<ExerciseSource>> read_exercise_source(const Json& value) {
  constexpr const char* kExpected = "`tab` or `path`";
  if (value.is_null()) return std::optional<ExerciseSource>();
  if (value.is_string()) {
    // A bare string is an error either way, but the text differs: "tab" is a known name that lacks
    // its value, while "zip" is an unknown name.
    const auto& name = value.get_ref<const std::string&>();
    if (name == "tab" || name == "path")
      return base::unexpected(std::string("invalid type: unit variant, expected newtype variant"));
    return base::unexpected(fmt::format("unknown variant `{}`, expected {}", name, kExpected));
  }
  if (!value.is_object()) return base::unexpected(base::invalid_type_text(value, "enum ExerciseSource"));
  // Refuses the empty object too, so begin() below has an entry to point at.
  if (value.size() != 1)
    return base::unexpected(fmt::format("invalid type: map of {} entries, expected a map with a single key",
                                        value.size()));
  // The key is checked before its value, so {"zip": 5} is reported as an unknown variant and not
  // as a wrong value type.
  const std::string& key = value.begin().key();
  if (key != "tab" && key != "path")
    return base::unexpected(fmt::format("unknown variant `{}`, expected {}", key, kExpected));
  auto text = base::json_string(value.begin().value());
  if (!text) return base::unexpected(text.error());
  if (key == "tab") return std::optional<ExerciseSource>(TabSource{std::move(*text)});
  return std::optional<ExerciseSource>(PathSource{std::move(*text)});
}

Read<store::Block> read_block(const Json& value) {
  auto r = RecordReader::open(value, "struct Block",
                              {{"chord"}, {"bass", false, true}, {"start"}, {"length"}, {"frets", false}});
  if (!r) return base::unexpected(r.error());
  store::Block block;
  SERVICE_READ(block.chord, base::json_string((*r)["chord"]));
  if (r->has("bass")) SERVICE_READ(block.bass, base::json_u8((*r)["bass"]));
  SERVICE_READ(block.start, base::json_u32((*r)["start"]));
  SERVICE_READ(block.length, base::json_u32((*r)["length"]));
  // Each element goes through read_fret, so nulls inside the list are allowed.
  if (r->has("frets")) SERVICE_READ(block.frets, read_list((*r)["frets"], read_fret));
  return block;
}

// Writes one complete object, so the caller has to have written the key before it, as
// write_exercise does. The keys come out in the order of the calls; moving a call changes the
// output.
void write_content(JsonOut& out, const store::ExerciseContent& content) {
  out.begin_object();
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, store::TabContent>) {
          out.key("type").text("tab").key("track").number(c.track).key("bars");
          // The key is already written at this point, so a value must follow in both branches.
          if (c.bars) {
            out.begin_object().key("first").number(c.bars->first).key("last").number(c.bars->last).end_object();
          } else {
            out.null();
          }
          if (!c.along.empty()) {
            out.key("along").begin_array();
            for (auto track : c.along) out.number(track);
            out.end_array();
          }
        } else if constexpr (std::is_same_v<T, store::ChordChangeContent>) {
          out.key("type").text("chordChange").key("chords").begin_array();
          for (const auto& chord : c.chords) out.text(chord);
          out.end_array();
        } else if constexpr (std::is_same_v<T, store::ScaleContent>) {
          out.key("type").text("scale").key("tuning").text(c.tuning);
          // Unlike bars, a missing value here drops the key altogether.
          if (c.strings) {
            out.key("strings").begin_array();
            for (auto pitch : *c.strings) out.number(pitch);
            out.end_array();
          }
          out.key("root").number(c.root).key("pattern").text(c.pattern);
        } else {
          // Takes every alternative not matched above, so a new content type without its own
          // branch would be written as "custom".
          out.key("type").text("custom");
        }
      },
      content);
  out.end_object();
}

// Writes the record as one object in a fixed key order. Content, practice and retuning are nested
// values written by their own functions, each straight after its key.
void write_exercise(JsonOut& out, const store::Exercise& e) {
  out.begin_object().key("id").text(e.id).key("folderId").optional_text(e.folder_id);
  out.key("name").text(e.name).key("instructions").text(e.instructions);
  out.key("targetBpm").number(e.target_bpm).key("currentBpm").number(e.current_bpm);
  out.key("content");
  write_content(out, e.content);
  out.key("practice");
  write_practice(out, e.practice);
  out.key("fileName").optional_text(e.file_name).key("favorite").flag(e.favorite);
  out.key("createdAt").number(e.created_at).key("lastPlayedAt").optional_number(e.last_played_at);
  out.key("bestGoodBpm").optional_number(e.best_good_bpm).key("routineCount").number(e.routine_count);
  out.key("pack");
  // The pack key is there for every exercise; null tells that it did not come from a pack.
  if (e.pack) {
    out.begin_object().key("id").text(e.pack->id).key("version").number(e.pack->version);
    out.key("item").text(e.pack->item).key("place").optional_number(e.pack->place).end_object();
  } else {
    out.null();
  }
  out.key("retuning");
  write_retuning(out, e.retuning);
  out.end_object();
}

void write_block(JsonOut& out, const store::Block& b) {
  out.begin_object().key("chord").text(b.chord).key("bass").optional_number(b.bass);
  out.key("start").number(b.start).key("length").number(b.length);
  // No frets leaves the key out, while an empty list is written as []. The bass key above is
  // written in either case.
  if (b.frets) {
    out.key("frets").begin_array();
    for (const auto& fret : *b.frets) out.optional_number(fret);
    out.end_array();
  }
  out.end_object();
}

}  // namespace chordova::app::library_service
