/*
 * Turns the JSON arguments of the metronome, drone and audition commands into plain structs, or
 * into an error text. Most readers hand read_record a list of keys and a function that binds each
 * key to a struct field and a value reader; nested values such as the ramp and the sound go
 * through their own reader. Only the type and the width of the number are checked here: a negative
 * bpm passes.
 */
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

// A groove's position in this list is the index stored in MetronomeSound, so the order matters as
// much as the names.
constexpr const auto& kGrooves = engine::kShippedBeatIds;

using base::FieldReads;
using base::read_into;
using base::read_into_optional;
using base::read_record;

Read<bool> read_flag(const Json& v) { return base::json_bool(v); }

}  // namespace

Read<std::uint8_t> read_click_subdivision(const Json& value) {
  // The position in this list is the result, "triplet" giving 2, so reordering the names would
  // change the stored numbers.
  auto index = read_unit_variant(value, {"none", "eighth", "triplet"});
  if (!index) return base::unexpected(index.error());
  return static_cast<std::uint8_t>(*index);
}

Read<MetronomeSound> read_metronome_sound(const Json& value) {
  // Must come first, as get_ref throws on a value that is not a string.
  if (!value.is_string()) return base::unexpected(base::invalid_type_text(value, "a string"));
  const auto& name = value.get_ref<const std::string&>();
  // The kind separates the click, {0, 0}, from the first groove, {1, 0}. Names are compared
  // exactly, so "Click" is refused.
  if (name == "click") return MetronomeSound{0, 0};
  for (std::size_t i = 0; i < kGrooves.size(); ++i) {
    if (kGrooves[i] == name) return MetronomeSound{1, static_cast<std::uint8_t>(i)};
  }
  return base::unexpected(fmt::format("no metronome sound \"{}\"", name));
}

Read<RampJson> read_ramp(const Json& value) {
  // All four keys are required once a ramp is given; leaving the whole ramp out is allowed by
  // read_metronome.
  return read_record<RampJson>(value, "struct RampJson", {{"start"}, {"target"}, {"increase"}, {"every"}}, {},
                               [](RampJson& r) -> FieldReads {
                                 return {{"start", read_into(base::json_i64, r.start)},
                                         {"target", read_into(base::json_i64, r.target)},
                                         {"increase", read_into(base::json_i64, r.increase)},
                                         {"every", read_into(base::json_i64, r.every)}};
                               });
}

Read<MetronomeJson> read_metronome(const Json& value) {
  // The order of the keys is also the order of the array form, so a key inserted in the middle
  // shifts the later positions. `false` marks a key that may be absent, whose field then keeps the
  // struct's default: no ramp, not muted, start bar 0.
  return read_record<MetronomeJson>(
      value, "struct MetronomeJson",
      {{"bpm"}, {"beats"}, {"accents"}, {"subdivision"}, {"sound"}, {"skipPercent"}, {"ramp", false}, {"countIn"},
       {"muted", false}, {"startBar", false}},
      {}, [](MetronomeJson& m) -> FieldReads {
        return {{"bpm", read_into(base::json_i64, m.bpm)},
                {"beats", read_into(base::json_i64, m.beats)},
                {"accents", read_into([](const Json& v) { return read_list(v, read_flag); }, m.accents)},
                {"subdivision", read_into(read_click_subdivision, m.subdivision)},
                {"sound", read_into(read_metronome_sound, m.sound)},
                {"skipPercent", read_into(base::json_i64, m.skip_percent)},
                {"ramp", read_into_optional([](const Json& v) { return read_ramp(v); }, m.ramp)},
                {"countIn", read_into(read_flag, m.count_in)},
                {"muted", read_into_optional(read_flag, m.muted)},
                {"startBar", read_into_optional(base::json_u64, m.start_bar)}};
      });
}

Read<DroneJson> read_drone(const Json& value) {
  return read_record<DroneJson>(value, "struct DroneJson", {{"note"}, {"gain"}}, {}, [](DroneJson& d) -> FieldReads {
    // The note must fit in 8 bits: 300 is refused, not wrapped.
    return {{"note", read_into(base::json_u8, d.note)}, {"gain", read_into(read_f32, d.gain)}};
  });
}

Read<AuditionNoteJson> read_audition_note(const Json& value) {
  // Without "string" or "releaseMs" those fields stay 0; the other four keys are required.
  return read_record<AuditionNoteJson>(
      value, "struct AuditionNoteJson",
      {{"key"}, {"velocity"}, {"string", false}, {"offsetMs"}, {"lengthMs"}, {"releaseMs", false}}, {},
      [](AuditionNoteJson& n) -> FieldReads {
        return {{"key", read_into(base::json_u8, n.key)},
                {"velocity", read_into(base::json_u8, n.velocity)},
                {"string", read_into_optional(base::json_u8, n.string)},
                {"offsetMs", read_into(base::json_f64, n.offset_ms)},
                {"lengthMs", read_into(base::json_f64, n.length_ms)},
                {"releaseMs", read_into_optional(base::json_f64, n.release_ms)}};
      });
}

Read<AuditionTargetJson> read_audition_target(const Json& value) {
  // Untagged: the program form is tried first.
  for (auto [key, kind] : {std::pair{"program", AuditionTargetJson::Kind::Program},
                           std::pair{"slot", AuditionTargetJson::Kind::Slot}}) {
    // A failure of either step moves on to the next form, and its own error is lost. {"program":
    // 300, "slot": 2} therefore gives slot 2, as 300 does not fit in 8 bits, while two valid
    // numbers give the program.
    auto record = RecordReader::open(value, "struct AuditionTargetJson", {{key}});
    if (!record) continue;
    auto number = record->read(key, base::json_u8);
    if (number) return AuditionTargetJson{kind, *number};
  }
  return base::unexpected(std::string("data did not match any variant of untagged enum AuditionTargetJson"));
}

}  // namespace chordova::app::playback
