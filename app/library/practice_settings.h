// Exercise practice settings, track sounds and volumes, and retunings as the
// interface sends them (readers) and as the library answers them (writers).
#pragma once

#include <optional>

#include "app/library/json_out.h"
#include "app/library/reading.h"
#include "library/exercise_practice.h"
#include "library/retuning.h"

namespace chordova::app::library_service {

namespace store = ::chordova::library;

Read<store::ExercisePractice> read_exercise_practice(const Json& value);
Read<store::TrackSound> read_track_sound(const Json& value);
Read<store::TrackVolumeSetting> read_track_volume(const Json& value);
Read<store::Retuning> read_retuning(const Json& value);
// Absent and null both mean none.
Read<std::optional<store::Retuning>> read_optional_retuning(const Json& value);

void write_practice(JsonOut& out, const store::ExercisePractice& practice);
void write_track_sound(JsonOut& out, const store::TrackSound& sound);
void write_retuning(JsonOut& out, const std::optional<store::Retuning>& retuning);

}  // namespace chordova::app::library_service
