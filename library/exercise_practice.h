// How an exercise is practised (count-in, accents, ramp, run length,
// metronome, per-track sounds and volumes): defaults, range check and the
// compact JSON of the `practice` column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/database.h"
#include "library/exercise_content.h"
#include "library/json_values.h"

namespace chordova::library {

enum class TrackSoundKind { Distortion, Crunch, Clean, Bass };

std::string_view track_sound_name(TrackSoundKind kind);
JsonResult<TrackSoundKind> track_sound_from_name(std::string_view name);

struct TrackSound {
  std::uint32_t track = 0;
  std::optional<TrackSoundKind> sound;
  std::optional<std::uint8_t> program;
  bool operator==(const TrackSound&) const = default;
};

struct PracticeRamp {
  bool on = false;
  std::uint32_t start = 80;
  std::uint32_t target = 120;
  std::uint32_t increase = 4;
  std::uint32_t every = 4;
  bool operator==(const PracticeRamp&) const = default;
};

struct PracticeMetronome {
  std::string sound = "click";
  std::uint32_t volume = 100;
  bool operator==(const PracticeMetronome&) const = default;
};

struct TrackVolumeSetting {
  std::uint32_t track = 0;
  std::uint32_t volume = 100;
  bool operator==(const TrackVolumeSetting&) const = default;
};

struct ExercisePractice {
  bool countIn = true;
  std::vector<bool> accents;
  std::string subdivision = "none";
  PracticeRamp ramp;
  std::uint32_t round = 60;
  PracticeMetronome metronome;
  std::vector<TrackSound> trackSounds;
  std::vector<TrackVolumeSetting> trackVolumes;
  bool operator==(const ExercisePractice&) const = default;
};

ExercisePractice default_exercise_practice(std::uint32_t target_bpm, std::uint32_t bars);
bool check_practice(const ExercisePractice& practice, ContentKind kind);

std::string write_exercise_practice(const ExercisePractice& practice);
// The stored column: one object, whose records refuse repeats of their own
// keys and skip those of others.
JsonResult<ExercisePractice> deserialize_exercise_practice(std::string_view text);
// By key or as an array of values in field order (the records inside too);
// missing keys and missing trailing values keep the defaults for 120 BPM and
// 4 bars. Present values are read before a missing required field is refused.
JsonResult<ExercisePractice> read_exercise_practice(const Json& value);
// Reads the column "practice"; a failure sticks in the row.
ExercisePractice parse_exercise_practice(Row& row);

// A track sound entry {"track", "sound", "program"} in JSON.
Json track_sound_json(const TrackSound& sound);
JsonResult<TrackSound> read_track_sound(const Json& value);
// [track, percent].
JsonResult<TrackVolumeSetting> read_track_volume(const Json& value);

}  // namespace chordova::library
