/*
 * Turns practice log and progress rows into structs, and enum values into stored names and back.
 * The row readers share one rule: an unknown name marks the Row as failed while a partly filled
 * struct is still returned, so their caller has to check the row before using the result. The name
 * lookup and the library counts check their own row and answer with a Result.
 */
#include "library/practice_logs.h"

#include <array>

namespace chordova::library {

namespace {

// The position is the enum value, in both directions: "tab" is index 1 and casts to the kind with
// value 1. Reordering a list without its enum would change what stored names mean.
constexpr std::array<std::string_view, 5> kKindNames = {"exercise", "tab", "metronome", "chords", "scale"};
constexpr std::array<std::string_view, 3> kRatingNames = {"good", "medium", "bad"};

}  // namespace

std::string_view practice_log_kind_name(PracticeLogKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<PracticeLogKind> practice_log_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == name) return static_cast<PracticeLogKind>(i);
  return std::nullopt;
}

std::string_view progress_rating_name(ProgressRating rating) {
  return kRatingNames[static_cast<std::size_t>(rating)];
}

std::optional<ProgressRating> progress_rating_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kRatingNames.size(); ++i)
    if (kRatingNames[i] == name) return static_cast<ProgressRating>(i);
  return std::nullopt;
}

Result<std::string> query_one_text(Connection& connection, NameQuery query, std::string_view id) {
  const char* sql = query == NameQuery::ExerciseName ? "SELECT name FROM exercises WHERE id = ?1"
                                                     : "SELECT title FROM tabs WHERE id = ?1";
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare(sql));
  statement.with(id);
  LIBRARY_TRY_ASSIGN(bool has_row, statement.step());
  // An id that matches nothing is answered as a log out of range, not as a database error.
  if (!has_row) return fail(LibraryErrorKind::LogOutOfRange);
  Row row = statement.row();
  std::string text = row.text_at(0);
  if (!row.ok()) return fail(*row.error());
  return text;
}

PracticeLog read_practice_log_row(Row& row) {
  PracticeLog log;
  std::string kind = row.text("kind");
  // Looks the name up only if the read worked, so a failed read isn't reported as an unknown kind.
  if (row.ok()) {
    if (auto k = practice_log_kind_from_name(kind)) log.kind = *k; else row.conversion_failed("unknown kind");
  }
  log.id = row.text("id");
  log.exercise_id = row.opt_text("exercise_id");
  log.tab_id = row.opt_text("tab_id");
  log.name = row.text("name");
  log.started_at = row.i64("started_at");
  log.seconds = row.u32("seconds");
  return log;
}

// Leaves exercise_id unset; the two list functions below fill it, each from its own source.
ProgressEntry read_progress_row(Row& row) {
  ProgressEntry entry;
  std::string rating = row.text("rating");
  if (row.ok()) {
    if (auto r = progress_rating_from_name(rating)) entry.rating = *r; else row.conversion_failed("unknown rating");
  }
  entry.id = row.text("id");
  entry.recorded_at = row.i64("recorded_at");
  entry.bpm = row.u32("bpm");
  entry.seconds = row.u32("seconds");
  return entry;
}

Result<std::vector<ProgressEntry>> list_progress(Statement& statement) {
  return collect_rows(statement, [](Row& row) {
    std::string exercise_id = row.text("exercise_id");
    ProgressEntry entry = read_progress_row(row);
    entry.exercise_id = std::move(exercise_id);
    return entry;
  });
}

// For a query on one exercise: the id comes from the caller, so the statement needn't select it.
Result<std::vector<ProgressEntry>> list_exercise_progress(Statement& statement, std::string_view exercise_id) {
  return collect_rows(statement, [exercise_id](Row& row) {
    ProgressEntry entry = read_progress_row(row);
    entry.exercise_id = std::string(exercise_id);
    return entry;
  });
}

Result<LibraryCounts> count_library(Connection& connection) {
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare("SELECT (SELECT count(*) FROM tabs), (SELECT count(*) FROM exercises),\n"
                                        "(SELECT count(*) FROM routines), (SELECT count(*) FROM metronome_presets),\n"
                                        "(SELECT count(*) FROM chord_progressions), (SELECT count(*) FROM folders)"));
  LIBRARY_TRY_ASSIGN(bool has_row, statement.step());
  if (!has_row) return fail(LibraryError::database("Query returned no rows"));
  Row row = statement.row();
  // Fills the struct by position, so the subqueries and the fields of LibraryCounts must keep the
  // same order.
  LibraryCounts counts{row.u32_at(0), row.u32_at(1), row.u32_at(2), row.u32_at(3), row.u32_at(4), row.u32_at(5)};
  if (!row.ok()) return fail(*row.error());
  return counts;
}

}  // namespace chordova::library
