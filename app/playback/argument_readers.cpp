#include "app/playback/argument_readers.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "app/command_args.h"
#include "engine/beats/shipped_beat.h"

namespace chordova::app::playback {
namespace {

using base::RecordReader;

constexpr const auto& kGrooves = engine::kShippedBeatIds;

// Copies a field read with `reader` into `out`, or answers the refusal.
template <class Reader, class T>
std::optional<std::string> take(const RecordReader& record, std::string_view key, Reader reader, T& out) {
  auto r = record.read(key, reader);
  if (!r) return r.error();
  out = static_cast<T>(*r);
  return std::nullopt;
}

template <class Reader, class T>
std::optional<std::string> take_optional(const RecordReader& record, std::string_view key, Reader reader, T& out) {
  if (!record.has(key)) return std::nullopt;
  return take(record, key, reader, out);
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
  auto record = RecordReader::open(value, "struct RampJson", {{"start"}, {"target"}, {"increase"}, {"every"}});
  if (!record) return base::unexpected(record.error());
  RampJson ramp;
  for (auto [key, field] : {std::pair{"start", &ramp.start}, std::pair{"target", &ramp.target},
                            std::pair{"increase", &ramp.increase}, std::pair{"every", &ramp.every}}) {
    if (auto e = take(*record, key, base::json_i64, *field)) return base::unexpected(*e);
  }
  return ramp;
}

Read<MetronomeJson> read_metronome(const Json& value) {
  auto record = RecordReader::open(value, "struct MetronomeJson",
                                   {{"bpm"}, {"beats"}, {"accents"}, {"subdivision"}, {"sound"}, {"skipPercent"},
                                    {"ramp", false}, {"countIn"}, {"muted", false}, {"startBar", false}});
  if (!record) return base::unexpected(record.error());
  MetronomeJson m;
  const RecordReader& r = *record;
  std::optional<std::string> e;
  if ((e = take(r, "bpm", base::json_i64, m.bpm)) || (e = take(r, "beats", base::json_i64, m.beats)))
    return base::unexpected(*e);
  auto accents = read_list(r["accents"], read_flag);
  if (!accents) return base::unexpected(accents.error());
  m.accents = std::move(*accents);
  if ((e = take(r, "subdivision", read_click_subdivision, m.subdivision))) return base::unexpected(*e);
  auto sound = read_metronome_sound(r["sound"]);
  if (!sound) return base::unexpected(sound.error());
  m.sound = *sound;
  if ((e = take(r, "skipPercent", base::json_i64, m.skip_percent))) return base::unexpected(*e);
  auto ramp = r.read_optional("ramp", read_ramp);
  if (!ramp) return base::unexpected(ramp.error());
  m.ramp = *ramp;
  if ((e = take(r, "countIn", read_flag, m.count_in)) || (e = take_optional(r, "muted", read_flag, m.muted)) ||
      (e = take_optional(r, "startBar", base::json_u64, m.start_bar)))
    return base::unexpected(*e);
  return m;
}

Read<DroneJson> read_drone(const Json& value) {
  auto record = RecordReader::open(value, "struct DroneJson", {{"note"}, {"gain"}});
  if (!record) return base::unexpected(record.error());
  DroneJson drone;
  std::optional<std::string> e;
  if ((e = take(*record, "note", base::json_u8, drone.note)) || (e = take(*record, "gain", read_f32, drone.gain)))
    return base::unexpected(*e);
  return drone;
}

Read<AuditionNoteJson> read_audition_note(const Json& value) {
  auto record = RecordReader::open(
      value, "struct AuditionNoteJson",
      {{"key"}, {"velocity"}, {"string", false}, {"offsetMs"}, {"lengthMs"}, {"releaseMs", false}});
  if (!record) return base::unexpected(record.error());
  const RecordReader& r = *record;
  AuditionNoteJson note;
  std::optional<std::string> e;
  if ((e = take(r, "key", base::json_u8, note.key)) || (e = take(r, "velocity", base::json_u8, note.velocity)) ||
      (e = take_optional(r, "string", base::json_u8, note.string)) ||
      (e = take(r, "offsetMs", base::json_f64, note.offset_ms)) ||
      (e = take(r, "lengthMs", base::json_f64, note.length_ms)) ||
      (e = take_optional(r, "releaseMs", base::json_f64, note.release_ms)))
    return base::unexpected(*e);
  return note;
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
