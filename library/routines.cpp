/*
 * Stores routines and their ordered steps, and reads both back from rows. insert_routine opens the
 * transaction and hands the steps to insert_routine_steps, which relies on that transaction to
 * undo a half-written list. The row readers fill one record at a time and leave joining steps to
 * routines to their caller. A step's minutes pass the same range check on insert and on a later
 * change.
 */
#include "library/routines.h"

#include "base/text.h"
#include "library/library.h"

namespace chordova::library {

namespace {

// Both ends count: 1 and 60 pass, 0 and 61 do not.
bool minutes_in_range(std::uint32_t minutes) { return minutes >= 1 && minutes <= 60; }

}  // namespace

// The routine row goes in before its steps, which refer to its id, and the commit is reached only
// when every step was accepted. The returned routine is built from the values written, not read
// back.
Result<Routine> insert_routine(Connection& connection, std::string_view name,
                               std::span<const RoutineStepFields> steps) {
  std::string trimmed(base::trim_white_space(name));
  if (trimmed.empty()) return fail(LibraryErrorKind::BlankName);
  Routine routine{new_id(), trimmed, false, now_ms(), std::nullopt, {}};
  LIBRARY_TRY_ASSIGN(Transaction transaction, Transaction::begin(connection));
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("INSERT INTO routines (id, name, favorite, created_at, "
                                                        "last_run_at)\nVALUES (?1, ?2, ?3, ?4, ?5)"));
  // The literal 0 and nullptr match the false favorite and the empty last_run_at set in the
  // routine above.
  LIBRARY_TRY(statement.with(routine.id, routine.name, 0, routine.created_at, nullptr).run());
  LIBRARY_TRY_ASSIGN(routine.steps, insert_routine_steps(connection, routine.id, steps));
  LIBRARY_TRY(transaction.commit());
  return routine;
}

// Each step's position is its index, counted from 0, and an empty list gives an empty result. The
// same exercise may appear twice, since each step gets its own id. A bad step ends the loop with
// the earlier ones already inserted.
Result<std::vector<RoutineStep>> insert_routine_steps(Connection& connection, std::string_view routine_id,
                                                      std::span<const RoutineStepFields> steps) {
  std::vector<RoutineStep> out;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const RoutineStepFields& step = steps[i];
    {
      // The lookup has its own scope, so its statement ends before the insert is prepared. An
      // unknown exercise gives the same error as minutes out of range.
      LIBRARY_TRY_ASSIGN(auto exists, connection.prepare("SELECT 1 FROM exercises WHERE id = ?1"));
      exists.with(step.exerciseId);
      LIBRARY_TRY_ASSIGN(bool found, exists.step());
      if (!found) return fail(LibraryErrorKind::RoutineOutOfRange);
    }
    if (!minutes_in_range(step.minutes)) return fail(LibraryErrorKind::RoutineOutOfRange);
    RoutineStep made{new_id(), step.exerciseId, step.minutes};
    LIBRARY_TRY_ASSIGN(auto insert, connection.prepare("INSERT INTO routine_steps (id, routine_id, position, "
                                                       "exercise_id, minutes)\nVALUES (?1, ?2, ?3, ?4, ?5)"));
    LIBRARY_TRY(insert.with(made.id, routine_id, static_cast<std::int64_t>(i), made.exercise_id, made.minutes).run());
    out.push_back(std::move(made));
  }
  return out;
}

// Leaves steps empty, because they live in routine_steps and come from a separate query.
Routine read_routine_row(Row& row) {
  Routine routine;
  routine.id = row.text("id");
  routine.name = row.text("name");
  routine.favorite = row.flag("favorite");
  routine.created_at = row.i64("created_at");
  routine.last_run_at = row.opt_i64("last_run_at");
  return routine;
}

// The routine id travels beside the step because RoutineStep has no field for it.
std::pair<std::string, RoutineStep> read_routine_step_row(Row& row) {
  std::string routine_id = row.text("routine_id");
  RoutineStep step;
  step.id = row.text("id");
  step.exercise_id = row.text("exercise_id");
  step.minutes = row.u32("minutes");
  return {std::move(routine_id), std::move(step)};
}

// Drops the routine id of each row, so steps of several routines would be indistinguishable in the
// result.
Result<std::vector<RoutineStep>> list_routine_steps(Statement& statement) {
  return collect_rows(statement, [](Row& row) { return read_routine_step_row(row).second; });
}

// An id that matches no routine changes nothing and still succeeds.
Status set_routine_favorite(Connection& connection, std::string_view id, bool favorite) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("UPDATE routines SET favorite = ?2 WHERE id = ?1"));
  LIBRARY_TRY(statement.with(id, favorite).run());
  return {};
}

// The range is checked before the database is touched; an unknown step id succeeds without a
// change.
Status set_step_minutes(Connection& connection, std::string_view step_id, std::uint32_t minutes) {
  if (!minutes_in_range(minutes)) return fail(LibraryErrorKind::RoutineOutOfRange);
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("UPDATE routine_steps SET minutes = ?2 WHERE id = ?1"));
  LIBRARY_TRY(statement.with(step_id, minutes).run());
  return {};
}

}  // namespace chordova::library
