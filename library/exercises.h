// Exercises: the record, the checks of its editable fields, building a new
// one, and every statement and file operation on the `exercises` table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/database.h"
#include "library/exercise_content.h"
#include "library/exercise_practice.h"
#include "library/library.h"
#include "library/retuning.h"

namespace chordova::library {

struct ExercisePackOrigin {
  std::string id;
  std::uint32_t version = 0;
  std::string item;
  std::optional<std::uint32_t> place;
  bool operator==(const ExercisePackOrigin&) const = default;
};

struct Exercise {
  std::string id;
  std::optional<std::string> folder_id;
  std::string name;
  std::string instructions;
  std::uint32_t target_bpm = 0;
  std::uint32_t current_bpm = 0;
  ExerciseContent content;
  ExercisePractice practice;
  std::optional<std::string> file_name;
  bool favorite = false;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_played_at;
  std::optional<std::uint32_t> best_good_bpm;
  std::uint32_t routine_count = 0;
  std::optional<ExercisePackOrigin> pack;
  std::optional<Retuning> retuning;
  bool operator==(const Exercise&) const = default;
};

struct ExerciseFields {
  std::string name;
  ExerciseContent content;
  std::string instructions;
  std::uint32_t targetBpm = 0;
  std::optional<std::string> folderId;
  std::optional<ExercisePractice> practice;
};

// The trimmed name and instructions, or BlankName / ExerciseOutOfRange.
Result<std::pair<std::string, std::string>> check_exercise_fields(const ExerciseFields& fields);
// A new record, not stored.
Result<Exercise> new_exercise(const ExerciseFields& fields, std::optional<ExercisePackOrigin> pack);
// A scale without strings takes those of the shipped tuning it names.
ExerciseContent fill_scale_strings(ExerciseContent content);

// Every column of `exercises e` with best_good_bpm and routine_count.
std::string_view exercise_query_sql();

Status insert_exercise(Connection& connection, const Exercise& exercise);
// Copies `source` (when given) into the Exercises folder under a hidden
// name, inserts the row, then gives the copy its name; a failure leaves
// neither row nor file. Sets `file_name`.
Status store_new_exercise(Library& library, Exercise& exercise, const std::optional<std::filesystem::path>& source);
Exercise read_exercise_row(Row& row);
Result<std::optional<Exercise>> get_exercise(Connection& connection, std::string_view id);
Result<std::vector<Exercise>> list_exercises(Connection& connection);
Status update_exercise(Connection& connection, std::string_view id, std::string_view name,
                       std::string_view instructions, std::uint32_t target_bpm, std::string_view content_json,
                       const std::optional<std::string>& folder_id);
Status set_exercise_target_bpm(Connection& connection, std::string_view id, std::uint32_t bpm);
Status set_exercise_current_bpm(Connection& connection, std::string_view id, std::uint32_t bpm);
Status set_exercise_favorite(Connection& connection, std::string_view id, bool favorite);
Status set_exercise_practice(Connection& connection, std::string_view id, const ExercisePractice& practice);
Status set_exercise_retuning(Connection& connection, std::string_view id, const std::optional<Retuning>& retuning);
Status move_exercise(Connection& connection, std::string_view id, const std::optional<std::string>& folder_id);
Status mark_exercise_played(Connection& connection, std::string_view id);
Status delete_exercise(Library& library, std::string_view id);

// "<id>.<extension of the source's file name>", or the id alone.
std::string exercise_file_name(std::string_view id, const std::filesystem::path& source);
Result<std::filesystem::path> exercise_file_path(Library& library, std::string_view id);
void remove_exercise_file(Library& library, const std::optional<std::string>& file_name);

}  // namespace chordova::library
