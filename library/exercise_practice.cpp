/*
 * Holds the practice settings of an exercise to their ranges and converts them to and from JSON.
 * Text from the row is parsed with its repeated keys kept, then read record by record over a set
 * of defaults, and the first failure comes back as a message. Reading checks the shape and type of
 * values but not their ranges: check_practice does that separately, because its answer also
 * depends on the kind of content. Track sounds and volumes have public readers of their own, which
 * the reader of the whole record also uses.
 */
#include "library/exercise_practice.h"

#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "library/drum_beats.h"

namespace chordova::library {

namespace {

// In the order of TrackSoundKind, since names and values are converted by index both ways: index 1
// is "crunch" and TrackSoundKind::Crunch.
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
  // The start is the target capped at 80, so it never lies above the target: 120 starts at 80, 60
  // starts at 60. The bars are clamped to what check_practice allows for `every`, so 48 gives 32
  // and 0 gives 1. The target itself is taken as given and may still fail that check.
  practice.ramp = PracticeRamp{false, std::min<std::uint32_t>(target_bpm, 80), target_bpm, 4,
                               std::clamp<std::uint32_t>(bars, 1, 32)};
  return practice;
}

bool check_practice(const ExercisePractice& p, ContentKind kind) {
  if (p.subdivision != "none" && p.subdivision != "eighth" && p.subdivision != "triplet") return false;
  if (p.accents.size() < 2 || p.accents.size() > 8) return false;
  const PracticeRamp& r = p.ramp;
  // The ramp's limits hold even when the ramp is off, so switching it on later needs no new check.
  // A start equal to the target is allowed.
  if (r.start < 30 || r.start > 300 || r.start > r.target || r.target < 30 || r.target > 300) return false;
  if (r.increase < 1 || r.increase > 50 || r.every < 1 || r.every > 32) return false;
  // Multiples of 30 from 30 to 300: 90 passes, 75 does not.
  if (p.round < 30 || p.round > 300 || p.round % 30 != 0) return false;
  // Anything but the click must be the id of a shipped beat, and a tab exercise takes the click
  // alone. Testing the kind first also spares tabs the lookup in the beats' table.
  if (p.metronome.sound != "click") {
    if (kind == ContentKind::Tab || !is_shipped_drum_beat(p.metronome.sound)) return false;
  }
  if (p.metronome.volume > 110) return false;
  for (const auto& v : p.trackVolumes)
    if (v.volume > 110) return false;
  if (!tracks_distinct(p.trackVolumes)) return false;
  for (const auto& s : p.trackSounds) {
    // A sound and a program exclude each other; an entry with neither is accepted.
    if (s.sound && s.program) return false;
    if (s.program && *s.program > 127) return false;
  }
  if (!tracks_distinct(p.trackSounds)) return false;
  // Settings per track only make sense where the content names tracks, so other kinds must have
  // both lists empty.
  if (kind != ContentKind::Tab && (!p.trackSounds.empty() || !p.trackVolumes.empty())) return false;
  return true;
}

Json track_sound_json(const TrackSound& s) {
  Json json = Json::object();
  json["track"] = s.track;
  // Both keys are written even when absent, as null, which the readers below turn back into an
  // empty optional.
  json["sound"] = s.sound ? Json(std::string(track_sound_name(*s.sound))) : Json(nullptr);
  json["program"] = s.program ? Json(*s.program) : Json(nullptr);
  return json;
}

std::string write_exercise_practice(const ExercisePractice& p) {
  Json json = Json::object();
  json["countIn"] = p.countIn;
  json["accents"] = Json::array();
  // The elements of a vector<bool> are proxies; the loop variable makes each a real bool before it
  // becomes JSON.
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
  // A pair instead of an object: track 2 at volume 80 becomes [2,80], the form read_track_volume
  // expects.
  for (const auto& v : p.trackVolumes) json["trackVolumes"].push_back(Json::array({v.track, v.volume}));
  return compact_json(json);
}

namespace {

using base::RecordReader;
using base::FieldReads;
using base::read_into;
using base::read_list;
using base::read_record;

// The names stand in field order because a record may also come as an array: [true,80,120,4,4]
// gives on, start, target, increase and every in turn.
JsonResult<PracticeRamp> read_ramp(const Json& value) {
  return read_record<PracticeRamp>(value, "struct PracticeRamp",
                                   {{"on"}, {"start"}, {"target"}, {"increase"}, {"every"}}, {},
                                   [](PracticeRamp& r) -> FieldReads {
                                     return {{"on", read_into(json_bool, r.on)},
                                             {"start", read_into(json_uint32, r.start)},
                                             {"target", read_into(json_uint32, r.target)},
                                             {"increase", read_into(json_uint32, r.increase)},
                                             {"every", read_into(json_uint32, r.every)}};
                                   });
}

JsonResult<PracticeMetronome> read_metronome(const Json& value) {
  return read_record<PracticeMetronome>(value, "struct PracticeMetronome", {{"sound"}, {"volume"}}, {},
                                        [](PracticeMetronome& m) -> FieldReads {
                                          return {{"sound", read_into(json_string, m.sound)},
                                                  {"volume", read_into(json_uint32, m.volume)}};
                                        });
}


// One of the four names, also as a one-key object {"crunch": null}; null is none.
JsonResult<std::optional<TrackSoundKind>> read_track_sound_kind(const Json& value) {
  if (value.is_null()) return std::optional<TrackSoundKind>();
  std::string text;
  if (value.is_object()) {
    // The size is tested first because an empty object has no first member to look at. Two keys,
    // or a value other than null as in {"crunch":1}, are refused as a wrong type; an unknown
    // single key fails later as an unknown variant.
    if (value.size() != 1 || !value.begin().value().is_null())
      return base::unexpected(invalid_type(value, "enum TrackSoundKind"));
    text = value.begin().key();
  } else {
    LIBRARY_READ_INTO(text, json_string(value));
  }
  auto kind = track_sound_from_name(text);
  if (!kind) return base::unexpected(kind.error());
  return std::optional<TrackSoundKind>(*kind);
}

// Only the type limits the number here: 200 fits a byte and is read, and it is check_practice that
// stops programs at 127.
JsonResult<std::optional<std::uint8_t>> read_program(const Json& value) {
  if (value.is_null()) return std::optional<std::uint8_t>();
  auto program = json_uint8(value);
  if (!program) return base::unexpected(program.error());
  return std::optional<std::uint8_t>(*program);
}

}  // namespace

JsonResult<TrackSound> read_track_sound(const Json& value) {
  return read_record<TrackSound>(
      value, "struct TrackSound",
      {{"track"}, {"sound", false, true}, {"program", false, true}}, {}, [](TrackSound& t) -> FieldReads {
        return {{"track", read_into(json_uint32, t.track)},
                {"sound", read_into(read_track_sound_kind, t.sound)},
                {"program", read_into(read_program, t.program)}};
      });
}

// Every field may be missing, in the object and at the end of the array form,
// and then keeps the default for 120 BPM and 4 bars.
JsonResult<ExercisePractice> read_exercise_practice(const Json& value) {
  // No ranges are checked: a round of 45 is read without complaint and is left for check_practice
  // to refuse.
  return read_record<ExercisePractice>(
      value, "struct ExercisePractice",
      {{"countIn", false}, {"accents", false}, {"subdivision", false}, {"ramp", false}, {"round", false},
       {"metronome", false}, {"trackSounds", false}, {"trackVolumes", false}},
      default_exercise_practice(120, 4), [](ExercisePractice& p) -> FieldReads {
        return {{"countIn", read_into(json_bool, p.countIn)},
                {"accents", read_into([](const Json& v) { return read_list(v, json_bool); }, p.accents)},
                {"subdivision", read_into(json_string, p.subdivision)},
                {"ramp", read_into(read_ramp, p.ramp)},
                {"round", read_into(json_uint32, p.round)},
                {"metronome", read_into(read_metronome, p.metronome)},
                {"trackSounds", read_into([](const Json& v) { return read_list(v, read_track_sound); }, p.trackSounds)},
                {"trackVolumes", read_into([](const Json& v) { return read_list(v, read_track_volume); }, p.trackVolumes)}};
      });
}

// The stored column is always an object; its records may repeat keys they do
// not know.
JsonResult<ExercisePractice> deserialize_exercise_practice(std::string_view text) {
  auto parsed = base::parse_json_keeping_repeats(text);
  if (!parsed) return base::unexpected(parsed.error());
  // Needed because read_exercise_practice would also accept the array form.
  if (!parsed->is_object()) return base::unexpected(invalid_type(*parsed, "struct ExercisePractice"));
  return read_exercise_practice(*parsed);
}

ExercisePractice parse_exercise_practice(Row& row) {
  std::string text = row.text("practice");
  // This filler has no accents and would not pass check_practice, unlike
  // default_exercise_practice; callers must look at row.ok() first.
  if (!row.ok()) return {};
  auto practice = deserialize_exercise_practice(text);
  if (!practice) {
    row.conversion_failed(practice.error());
    return {};
  }
  return std::move(*practice);
}

// [track, percent].
JsonResult<TrackVolumeSetting> read_track_volume(const Json& value) {
  if (!value.is_array()) return base::unexpected(invalid_type(value, "an array of length 2"));
  // The length must be exactly two before the elements are taken, since indexing a const array
  // past its end is undefined. Too long and too short differ only in their message.
  if (value.size() > 2)
    return base::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
  if (value.size() < 2)
    return base::unexpected(fmt::format("invalid length {}, expected an array of length 2", value.size()));
  TrackVolumeSetting setting;
  LIBRARY_READ_INTO(setting.track, json_uint32(value[0]));
  LIBRARY_READ_INTO(setting.volume, json_uint32(value[1]));
  return setting;
}

}  // namespace chordova::library
