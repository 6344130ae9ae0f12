#include "app/library/practice_settings.h"

#include <fmt/format.h>

#include "library/json_values.h"

namespace chordova::app::library_service {
namespace {

using base::RecordReader;

Read<store::TrackSoundKind> read_sound_kind(const Json& value) {
  if (value.is_string()) return store::track_sound_from_name(value.get_ref<const std::string&>());
  // The unit variant in its map form: {"clean": null}.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
    return store::track_sound_from_name(value.begin().key());
  return base::unexpected(base::invalid_type_text(value, "enum TrackSoundKind"));
}

Read<std::vector<bool>> read_flags(const Json& value) { return read_list(value, base::json_bool); }

Read<store::PracticeRamp> read_practice_ramp(const Json& value) {
  auto r = RecordReader::open(value, "struct PracticeRamp", {{"on"}, {"start"}, {"target"}, {"increase"}, {"every"}});
  if (!r) return base::unexpected(r.error());
  store::PracticeRamp ramp;
  SERVICE_READ(ramp.on, base::json_bool((*r)["on"]));
  SERVICE_READ(ramp.start, base::json_u32((*r)["start"]));
  SERVICE_READ(ramp.target, base::json_u32((*r)["target"]));
  SERVICE_READ(ramp.increase, base::json_u32((*r)["increase"]));
  SERVICE_READ(ramp.every, base::json_u32((*r)["every"]));
  return ramp;
}

Read<store::PracticeMetronome> read_practice_metronome(const Json& value) {
  auto r = RecordReader::open(value, "struct PracticeMetronome", {{"sound"}, {"volume"}});
  if (!r) return base::unexpected(r.error());
  store::PracticeMetronome metronome;
  SERVICE_READ(metronome.sound, base::json_string((*r)["sound"]));
  SERVICE_READ(metronome.volume, base::json_u32((*r)["volume"]));
  return metronome;
}

}  // namespace

Read<store::TrackSound> read_track_sound(const Json& value) {
  auto r = RecordReader::open(value, "struct TrackSound",
                              {{"track"}, {"sound", false, true}, {"program", false, true}});
  if (!r) return base::unexpected(r.error());
  store::TrackSound sound;
  SERVICE_READ(sound.track, base::json_u32((*r)["track"]));
  if (r->has("sound")) SERVICE_READ(sound.sound, read_sound_kind((*r)["sound"]));
  if (r->has("program")) SERVICE_READ(sound.program, base::json_u8((*r)["program"]));
  return sound;
}

Read<store::TrackVolumeSetting> read_track_volume(const Json& value) {
  if (!value.is_array()) return base::unexpected(base::invalid_type_text(value, "an array of length 2"));
  if (value.size() < 2)
    return base::unexpected(fmt::format("invalid length {}, expected an array of length 2", value.size()));
  if (value.size() > 2)
    return base::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
  store::TrackVolumeSetting volume;
  SERVICE_READ(volume.track, base::json_u32(value[0]));
  SERVICE_READ(volume.volume, base::json_u32(value[1]));
  return volume;
}

Read<store::ExercisePractice> read_exercise_practice(const Json& value) {
  auto r = RecordReader::open(value, "struct ExercisePractice",
                              {{"countIn", false},
                               {"accents", false},
                               {"subdivision", false},
                               {"ramp", false},
                               {"round", false},
                               {"metronome", false},
                               {"trackSounds", false},
                               {"trackVolumes", false}});
  if (!r) return base::unexpected(r.error());
  // Missing keys take the defaults; a key given as null is refused.
  store::ExercisePractice p = store::default_exercise_practice(120, 4);
  if (r->present("countIn")) SERVICE_READ(p.countIn, base::json_bool((*r)["countIn"]));
  if (r->present("accents")) SERVICE_READ(p.accents, read_flags((*r)["accents"]));
  if (r->present("subdivision")) SERVICE_READ(p.subdivision, base::json_string((*r)["subdivision"]));
  if (r->present("ramp")) SERVICE_READ(p.ramp, read_practice_ramp((*r)["ramp"]));
  if (r->present("round")) SERVICE_READ(p.round, base::json_u32((*r)["round"]));
  if (r->present("metronome")) SERVICE_READ(p.metronome, read_practice_metronome((*r)["metronome"]));
  if (r->present("trackSounds")) SERVICE_READ(p.trackSounds, read_list((*r)["trackSounds"], read_track_sound));
  if (r->present("trackVolumes")) SERVICE_READ(p.trackVolumes, read_list((*r)["trackVolumes"], read_track_volume));
  return p;
}

Read<store::Retuning> read_retuning(const Json& value) {
  auto r = RecordReader::open(value, "struct Retuning", {{"track"}, {"strings"}, {"capo"}, {"shift"}});
  if (!r) return base::unexpected(r.error());
  store::Retuning retuning;
  SERVICE_READ(retuning.track, base::json_u32((*r)["track"]));
  SERVICE_READ(retuning.strings, read_list((*r)["strings"], base::json_u8));
  SERVICE_READ(retuning.capo, base::json_u8((*r)["capo"]));
  SERVICE_READ(retuning.shift, store::json_int8((*r)["shift"]));
  return retuning;
}

Read<std::optional<store::Retuning>> read_optional_retuning(const Json& value) {
  if (value.is_null()) return std::optional<store::Retuning>();
  auto retuning = read_retuning(value);
  if (!retuning) return base::unexpected(retuning.error());
  return std::optional<store::Retuning>(std::move(*retuning));
}

void write_track_sound(JsonOut& out, const store::TrackSound& sound) {
  out.begin_object().key("track").number(sound.track).key("sound");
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
  for (const auto& volume : p.trackVolumes) out.begin_array().number(volume.track).number(volume.volume).end_array();
  out.end_array().end_object();
}

void write_retuning(JsonOut& out, const std::optional<store::Retuning>& retuning) {
  if (!retuning) {
    out.null();
    return;
  }
  out.begin_object().key("track").number(retuning->track).key("strings").begin_array();
  for (auto pitch : retuning->strings) out.number(pitch);
  out.end_array().key("capo").number(retuning->capo).key("shift").number(retuning->shift).end_object();
}

}  // namespace chordova::app::library_service
