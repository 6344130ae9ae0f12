// Practice logs (stretches of practice time) and progress entries (rated
// goes at an exercise), the name lookup used before recording one, and the
// counts of the library's contents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/database.h"

namespace chordova::library {

enum class PracticeLogKind { Exercise, Tab, Metronome, Chords, Scale };
std::string_view practice_log_kind_name(PracticeLogKind kind);
std::optional<PracticeLogKind> practice_log_kind_from_name(std::string_view name);

struct PracticeLog {
  std::string id;
  PracticeLogKind kind = PracticeLogKind::Exercise;
  std::optional<std::string> exercise_id;
  std::optional<std::string> tab_id;
  std::string name;
  std::int64_t started_at = 0;
  std::uint32_t seconds = 0;
  bool operator==(const PracticeLog&) const = default;
};

enum class ProgressRating { Good, Medium, Bad };
std::string_view progress_rating_name(ProgressRating rating);
std::optional<ProgressRating> progress_rating_from_name(std::string_view name);

struct ProgressEntry {
  std::string id;
  std::string exercise_id;
  std::int64_t recorded_at = 0;
  std::uint32_t bpm = 0;
  std::uint32_t seconds = 0;
  ProgressRating rating = ProgressRating::Good;
  bool operator==(const ProgressEntry&) const = default;
};

struct LibraryCounts {
  std::uint32_t tabs = 0;
  std::uint32_t exercises = 0;
  std::uint32_t routines = 0;
  std::uint32_t presets = 0;
  std::uint32_t progressions = 0;
  std::uint32_t folders = 0;
  bool operator==(const LibraryCounts&) const = default;
};

// The fixed name lookups; a caller picks one, it never passes SQL.
enum class NameQuery { ExerciseName, TabTitle };

// The name of the exercise or tab, or LogOutOfRange when there is none.
Result<std::string> query_one_text(Connection& connection, NameQuery query, std::string_view id);

PracticeLog read_practice_log_row(Row& row);
// Without its exercise id, which stays in the row.
ProgressEntry read_progress_row(Row& row);
// Rows of a query over all entries (each row's exercise_id read first).
Result<std::vector<ProgressEntry>> list_progress(Statement& statement);
// Rows of a query over one exercise's entries.
Result<std::vector<ProgressEntry>> list_exercise_progress(Statement& statement, std::string_view exercise_id);
Result<LibraryCounts> count_library(Connection& connection);

}  // namespace chordova::library
