/*
 * Turns practice settings, track sounds and volumes, and retunings from JSON into store records
 * and back. Readers give either a record or an error text; apart from retunings, they hand the
 * work to the library's own readers. Writers append one complete JSON value to a JsonOut the
 * caller owns, so they can follow a key or stand as an array element, and the order of the calls
 * fixes the order of the keys.
 */
#include "app/library/practice_settings.h"

#include <fmt/format.h>

#include "library/json_values.h"

namespace chordova::app::library_service {
using base::RecordReader;

// The library's own readers: by key or as arrays of values, each record
// refusing repeats of its own keys.
Read<store::TrackSound> read_track_sound(const Json& value) { return store::read_track_sound(value); }

Read<store::TrackVolumeSetting> read_track_volume(const Json& value) { return store::read_track_volume(value); }

Read<store::ExercisePractice> read_exercise_practice(const Json& value) { return store::read_exercise_practice(value); }

Read<store::Retuning> read_retuning(const Json& value) {
  auto r = RecordReader::open(value, "struct Retuning", {{"track"}, {"strings"}, {"capo"}, {"shift"}});
  if (!r) return base::unexpected(r.error());
  store::Retuning retuning;
  // The widths differ by field: track is read as 32 bits, strings and capo as unsigned 8-bit
  // values, and shift as a signed one, so it may be negative.
  SERVICE_READ(retuning.track, base::json_u32((*r)["track"]));
  SERVICE_READ(retuning.strings, read_list((*r)["strings"], base::json_u8));
  SERVICE_READ(retuning.capo, base::json_u8((*r)["capo"]));
  SERVICE_READ(retuning.shift, store::json_int8((*r)["shift"]));
  return retuning;
}

Read<std::optional<store::Retuning>> read_optional_retuning(const Json& value) {
  // Null is a successful read of an empty optional, distinct from the error returned when a
  // retuning is present but malformed.
  if (value.is_null()) return std::optional<store::Retuning>();
  auto retuning = read_retuning(value);
  if (!retuning) return base::unexpected(retuning.error());
  return std::optional<store::Retuning>(std::move(*retuning));
}

void write_track_sound(JsonOut& out, const store::TrackSound& sound) {
  out.begin_object().key("track").number(sound.track).key("sound");
  // The sound is an enum, which optional_text cannot write, so its name is looked up once a value
  // is known to be there.
  if (sound.sound) out.text(store::track_sound_name(*sound.sound)); else out.null();
  out.key("program").optional_number(sound.program).end_object();
}

void write_practice(JsonOut& out, const store::ExercisePractice& p) {
  out.begin_object().key("countIn").flag(p.countIn).key("accents").begin_array();
  for (bool accent : p.accents) out.flag(accent);
  out.end_array().key("subdivision").text(p.subdivision);
  out.key("ramp").begin_object().key("on").flag(p.ramp.on).key("start").number(p.ramp.start);
  out.key("target").number(p.ramp.target).key("increase").number(p.ramp.increase);
  out.key("every").number(p.ramp.every).end_object();
  out.key("round").number(p.round);
  out.key("metronome").begin_object().key("sound").text(p.metronome.sound);
  out.key("volume").number(p.metronome.volume).end_object();
  out.key("trackSounds").begin_array();
  for (const auto& sound : p.trackSounds) write_track_sound(out, sound);
  out.end_array().key("trackVolumes").begin_array();
  // Volumes go out as bare pairs, unlike the objects used for track sounds: track 2 at volume 80
  // becomes [2,80].
  for (const auto& volume : p.trackVolumes) out.begin_array().number(volume.track).number(volume.volume).end_array();
  out.end_array().end_object();
}

void write_retuning(JsonOut& out, const std::optional<store::Retuning>& retuning) {
  // No retuning is written as null, the same form read_optional_retuning takes for none.
  if (!retuning) {
    out.null();
    return;
  }
  out.begin_object().key("track").number(retuning->track).key("strings").begin_array();
  for (auto pitch : retuning->strings) out.number(pitch);
  out.end_array().key("capo").number(retuning->capo).key("shift").number(retuning->shift).end_object();
}

}  // namespace chordova::app::library_service
