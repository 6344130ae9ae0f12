// The list of every exercise: the rows are read under the library lock with
// their JSON columns kept as text, and the texts are read into records after
// the lock is released, on a few threads at once for long lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library/exercises.h"

namespace chordova::app::library_service {

namespace store = ::chordova::library;

struct ExerciseRows {
  std::vector<store::Exercise> exercises;  // content, practice and retuning not read yet
  std::vector<std::string> content;
  std::vector<std::string> practice;
  std::vector<std::optional<std::string>> retuning;
};

// Newest first (created_at, then id, descending), with the best good tempo
// and the routine count.
store::Result<ExerciseRows> read_exercise_rows(store::Connection& connection);

// Reads the JSON columns into the records (a scale's missing strings filled
// from the shipped tunings); the first row that does not read fails the list
// as a database failure with the reader's message.
store::Result<std::vector<store::Exercise>> finish_exercises(ExerciseRows rows);

}  // namespace chordova::app::library_service
