#include "app/playback/argument_readers.h"

#include <array>
#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "app/command_args.h"
#include "engine/beats/shipped_beat.h"

namespace chordova::app::playback {
namespace {

using base::RecordReader;

constexpr const auto& kGrooves = engine::kShippedBeatIds;

using FieldReads = std::vector<std::pair<std::string_view, RecordReader::FieldRead>>;

// A field reader that stores what `reader` reads into `out`.
template <class Reader, class T>
RecordReader::FieldRead into(Reader reader, T& out) {
  return [reader, &out](const Json& value) -> std::optional<std::string> {
    auto r = reader(value);
    if (!r) return r.error();
    out = static_cast<T>(*r);
    return std::nullopt;
  };
}

// As into(), null leaving the default.
template <class Reader, class T>
RecordReader::FieldRead into_optional(Reader reader, T& out) {
  return [reader, &out](const Json& value) -> std::optional<std::string> {
    if (value.is_null()) return std::nullopt;
    return into(reader, out)(value);
  };
}

// Walks the present fields first, then refuses the first missing required one.
template <class T>
Read<T> read_record(const Json& value, const char* name, std::vector<RecordReader::Field> fields, T record,
                    const std::function<FieldReads(T&)>& readers) {
  auto reader = RecordReader::start(value, name, std::move(fields));
  if (!reader) return base::unexpected(reader.error());
  if (auto error = reader->read_fields(readers(record))) return base::unexpected(*error);
  return record;
}

Read<bool> read_flag(const Json& v) { return base::json_bool(v); }

}  // namespace

Read<std::uint8_t> read_click_subdivision(const Json& value) {
  auto index = read_unit_variant(value, {"none", "eighth", "triplet"});
  if (!index) return base::unexpected(index.error());
  return static_cast<std::uint8_t>(*index);
}

Read<MetronomeSound> read_metronome_sound(const Json& value) {
  if (!value.is_string()) return base::unexpected(base::invalid_type_text(value, "a string"));
  const auto& name = value.get_ref<const std::string&>();
  if (name == "click") return MetronomeSound{0, 0};
  for (std::size_t i = 0; i < kGrooves.size(); ++i) {
    if (kGrooves[i] == name) return MetronomeSound{1, static_cast<std::uint8_t>(i)};
  }
  return base::unexpected(fmt::format("no metronome sound \"{}\"", name));
}

Read<RampJson> read_ramp(const Json& value) {
  return read_record<RampJson>(value, "struct RampJson", {{"start"}, {"target"}, {"increase"}, {"every"}}, {},
                               [](RampJson& r) -> FieldReads {
                                 return {{"start", into(base::json_i64, r.start)},
                                         {"target", into(base::json_i64, r.target)},
                                         {"increase", into(base::json_i64, r.increase)},
                                         {"every", into(base::json_i64, r.every)}};
                               });
}

Read<MetronomeJson> read_metronome(const Json& value) {
  return read_record<MetronomeJson>(
      value, "struct MetronomeJson",
      {{"bpm"}, {"beats"}, {"accents"}, {"subdivision"}, {"sound"}, {"skipPercent"}, {"ramp", false}, {"countIn"},
       {"muted", false}, {"startBar", false}},
      {}, [](MetronomeJson& m) -> FieldReads {
        return {{"bpm", into(base::json_i64, m.bpm)},
                {"beats", into(base::json_i64, m.beats)},
                {"accents", into([](const Json& v) { return read_list(v, read_flag); }, m.accents)},
                {"subdivision", into(read_click_subdivision, m.subdivision)},
                {"sound", into(read_metronome_sound, m.sound)},
                {"skipPercent", into(base::json_i64, m.skip_percent)},
                {"ramp", into_optional([](const Json& v) { return read_ramp(v); }, m.ramp)},
                {"countIn", into(read_flag, m.count_in)},
                {"muted", into_optional(read_flag, m.muted)},
                {"startBar", into_optional(base::json_u64, m.start_bar)}};
      });
}

Read<DroneJson> read_drone(const Json& value) {
  return read_record<DroneJson>(value, "struct DroneJson", {{"note"}, {"gain"}}, {}, [](DroneJson& d) -> FieldReads {
    return {{"note", into(base::json_u8, d.note)}, {"gain", into(read_f32, d.gain)}};
  });
}

Read<AuditionNoteJson> read_audition_note(const Json& value) {
  return read_record<AuditionNoteJson>(
      value, "struct AuditionNoteJson",
      {{"key"}, {"velocity"}, {"string", false}, {"offsetMs"}, {"lengthMs"}, {"releaseMs", false}}, {},
      [](AuditionNoteJson& n) -> FieldReads {
        return {{"key", into(base::json_u8, n.key)},
                {"velocity", into(base::json_u8, n.velocity)},
                {"string", into_optional(base::json_u8, n.string)},
                {"offsetMs", into(base::json_f64, n.offset_ms)},
                {"lengthMs", into(base::json_f64, n.length_ms)},
                {"releaseMs", into_optional(base::json_f64, n.release_ms)}};
      });
}

Read<AuditionTargetJson> read_audition_target(const Json& value) {
  // Untagged: the program form is tried first.
  for (auto [key, kind] : {std::pair{"program", AuditionTargetJson::Kind::Program},
                           std::pair{"slot", AuditionTargetJson::Kind::Slot}}) {
    auto record = RecordReader::open(value, "struct AuditionTargetJson", {{key}});
    if (!record) continue;
    auto number = record->read(key, base::json_u8);
    if (number) return AuditionTargetJson{kind, *number};
  }
  return base::unexpected(std::string("data did not match any variant of untagged enum AuditionTargetJson"));
}

}  // namespace chordova::app::playback
