#include "library/exercise_practice.h"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "library/drum_beats.h"

namespace chordova::library {

namespace {

constexpr std::array<std::string_view, 4> kTrackSoundNames = {"distortion", "crunch", "clean", "bass"};

template <class T>
bool tracks_distinct(const std::vector<T>& items) {
  std::set<std::uint32_t> seen;
  for (const auto& item : items)
    if (!seen.insert(item.track).second) return false;
  return true;
}

}  // namespace

std::string_view track_sound_name(TrackSoundKind kind) { return kTrackSoundNames[static_cast<std::size_t>(kind)]; }

JsonResult<TrackSoundKind> track_sound_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kTrackSoundNames.size(); ++i)
    if (kTrackSoundNames[i] == name) return static_cast<TrackSoundKind>(i);
  return base::unexpected(fmt::format(
      "unknown variant `{}`, expected one of `distortion`, `crunch`, `clean`, `bass`", name));
}

ExercisePractice default_exercise_practice(std::uint32_t target_bpm, std::uint32_t bars) {
  ExercisePractice practice;
  practice.accents = {true, false, false, false};
  practice.ramp = PracticeRamp{false, std::min<std::uint32_t>(target_bpm, 80), target_bpm, 4,
                               std::clamp<std::uint32_t>(bars, 1, 32)};
  return practice;
}

bool check_practice(const ExercisePractice& p, ContentKind kind) {
  if (p.subdivision != "none" && p.subdivision != "eighth" && p.subdivision != "triplet") return false;
  if (p.accents.size() < 2 || p.accents.size() > 8) return false;
  const PracticeRamp& r = p.ramp;
  if (r.start < 30 || r.start > 300 || r.start > r.target || r.target < 30 || r.target > 300) return false;
  if (r.increase < 1 || r.increase > 50 || r.every < 1 || r.every > 32) return false;
  if (p.round < 30 || p.round > 300 || p.round % 30 != 0) return false;
  if (p.metronome.sound != "click") {
    if (kind == ContentKind::Tab || !is_shipped_drum_beat(p.metronome.sound)) return false;
  }
  if (p.metronome.volume > 110) return false;
  for (const auto& v : p.trackVolumes)
    if (v.volume > 110) return false;
  if (!tracks_distinct(p.trackVolumes)) return false;
  for (const auto& s : p.trackSounds) {
    if (s.sound && s.program) return false;
    if (s.program && *s.program > 127) return false;
  }
  if (!tracks_distinct(p.trackSounds)) return false;
  if (kind != ContentKind::Tab && (!p.trackSounds.empty() || !p.trackVolumes.empty())) return false;
  return true;
}

Json track_sound_json(const TrackSound& s) {
  Json json = Json::object();
  json["track"] = s.track;
  json["sound"] = s.sound ? Json(std::string(track_sound_name(*s.sound))) : Json(nullptr);
  json["program"] = s.program ? Json(*s.program) : Json(nullptr);
  return json;
}

std::string write_exercise_practice(const ExercisePractice& p) {
  Json json = Json::object();
  json["countIn"] = p.countIn;
  json["accents"] = Json::array();
  for (bool accent : p.accents) json["accents"].push_back(accent);
  json["subdivision"] = p.subdivision;
  json["ramp"] = Json{{"on", p.ramp.on},
                      {"start", p.ramp.start},
                      {"target", p.ramp.target},
                      {"increase", p.ramp.increase},
                      {"every", p.ramp.every}};
  json["round"] = p.round;
  json["metronome"] = Json{{"sound", p.metronome.sound}, {"volume", p.metronome.volume}};
  json["trackSounds"] = Json::array();
  for (const auto& s : p.trackSounds) json["trackSounds"].push_back(track_sound_json(s));
  json["trackVolumes"] = Json::array();
  for (const auto& v : p.trackVolumes) json["trackVolumes"].push_back(Json::array({v.track, v.volume}));
  return compact_json(json);
}

namespace {

const Json* require(const Json& object, std::string_view key, std::string& error) {
  const Json* member = json_member(object, key);
  if (!member) error = missing_field(key);
  return member;
}

JsonResult<PracticeRamp> read_ramp(const Json& value) {
  if (!value.is_object()) return base::unexpected(invalid_type(value, "struct PracticeRamp"));
  PracticeRamp ramp;
  std::string error;
  const Json* v;
  if (!(v = require(value, "on", error))) return base::unexpected(error);
  LIBRARY_READ_INTO(ramp.on, json_bool(*v));
  if (!(v = require(value, "start", error))) return base::unexpected(error);
  LIBRARY_READ_INTO(ramp.start, json_uint32(*v));
  if (!(v = require(value, "target", error))) return base::unexpected(error);
  LIBRARY_READ_INTO(ramp.target, json_uint32(*v));
  if (!(v = require(value, "increase", error))) return base::unexpected(error);
  LIBRARY_READ_INTO(ramp.increase, json_uint32(*v));
  if (!(v = require(value, "every", error))) return base::unexpected(error);
  LIBRARY_READ_INTO(ramp.every, json_uint32(*v));
  return ramp;
}

JsonResult<PracticeMetronome> read_metronome(const Json& value) {
  if (!value.is_object()) return base::unexpected(invalid_type(value, "struct PracticeMetronome"));
  PracticeMetronome metronome;
  std::string error;
  const Json* v;
  if (!(v = require(value, "sound", error))) return base::unexpected(error);
  LIBRARY_READ_INTO(metronome.sound, json_string(*v));
  if (!(v = require(value, "volume", error))) return base::unexpected(error);
  LIBRARY_READ_INTO(metronome.volume, json_uint32(*v));
  return metronome;
}

JsonResult<TrackVolumeSetting> read_track_volume(const Json& value) {
  if (!value.is_array()) return base::unexpected(invalid_type(value, "a tuple of size 2"));
  if (value.size() != 2)
    return base::unexpected(fmt::format("invalid length {}, expected a tuple of size 2", value.size()));
  TrackVolumeSetting setting;
  LIBRARY_READ_INTO(setting.track, json_uint32(value[0]));
  LIBRARY_READ_INTO(setting.volume, json_uint32(value[1]));
  return setting;
}

}  // namespace

JsonResult<TrackSound> read_track_sound(const Json& value) {
  if (!value.is_object()) return base::unexpected(invalid_type(value, "struct TrackSound"));
  TrackSound sound;
  const Json* track = json_member(value, "track");
  if (!track) return base::unexpected(missing_field("track"));
  LIBRARY_READ_INTO(sound.track, json_uint32(*track));
  if (const Json* name = json_member(value, "sound"); name && !name->is_null()) {
    std::string text;
    LIBRARY_READ_INTO(text, json_string(*name));
    LIBRARY_READ_INTO(sound.sound, track_sound_from_name(text));
  }
  if (const Json* program = json_member(value, "program"); program && !program->is_null())
    LIBRARY_READ_INTO(sound.program, json_uint8(*program));
  return sound;
}

JsonResult<ExercisePractice> read_exercise_practice(const Json& value) {
  if (!value.is_object()) return base::unexpected(invalid_type(value, "struct ExercisePractice"));
  ExercisePractice p = default_exercise_practice(120, 4);
  if (const Json* v = json_member(value, "countIn")) LIBRARY_READ_INTO(p.countIn, json_bool(*v));
  if (const Json* v = json_member(value, "accents")) {
    if (!v->is_array()) return base::unexpected(invalid_type(*v, "a sequence"));
    p.accents.clear();
    for (const auto& item : *v) {
      bool accent = false;
      LIBRARY_READ_INTO(accent, json_bool(item));
      p.accents.push_back(accent);
    }
  }
  if (const Json* v = json_member(value, "subdivision")) LIBRARY_READ_INTO(p.subdivision, json_string(*v));
  if (const Json* v = json_member(value, "ramp")) LIBRARY_READ_INTO(p.ramp, read_ramp(*v));
  if (const Json* v = json_member(value, "round")) LIBRARY_READ_INTO(p.round, json_uint32(*v));
  if (const Json* v = json_member(value, "metronome")) LIBRARY_READ_INTO(p.metronome, read_metronome(*v));
  if (const Json* v = json_member(value, "trackSounds")) {
    if (!v->is_array()) return base::unexpected(invalid_type(*v, "a sequence"));
    for (const auto& item : *v) {
      TrackSound sound;
      LIBRARY_READ_INTO(sound, read_track_sound(item));
      p.trackSounds.push_back(sound);
    }
  }
  if (const Json* v = json_member(value, "trackVolumes")) {
    if (!v->is_array()) return base::unexpected(invalid_type(*v, "a sequence"));
    for (const auto& item : *v) {
      TrackVolumeSetting setting;
      LIBRARY_READ_INTO(setting, read_track_volume(item));
      p.trackVolumes.push_back(setting);
    }
  }
  return p;
}

JsonResult<ExercisePractice> deserialize_exercise_practice(std::string_view text) {
  auto parsed = base::parse_strict_json(text);
  if (!parsed) return base::unexpected(parsed.error());
  return read_exercise_practice(*parsed);
}

ExercisePractice parse_exercise_practice(Row& row) {
  std::string text = row.text("practice");
  if (!row.ok()) return {};
  auto practice = deserialize_exercise_practice(text);
  if (!practice) {
    row.conversion_failed(practice.error());
    return {};
  }
  return std::move(*practice);
}

}  // namespace chordova::library
