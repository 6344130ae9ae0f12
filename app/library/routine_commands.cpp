// Routines: ordered steps of timed exercises.
#include <map>

#include "app/library/commands.h"
#include "app/library/reading.h"
#include "base/text.h"
#include "library/routines.h"

namespace chordova::app::library_service {
namespace {

using base::RecordReader;
using store::Connection;
using store::Routine;

// Both keys are required. The values are read in turn and the first refusal is returned, so a step
// with a bad exerciseId and bad minutes reports only the exerciseId.
Read<store::RoutineStepFields> read_step(const Json& value) {
  auto r = RecordReader::open(value, "struct RoutineStepFields", {{"exerciseId"}, {"minutes"}});
  if (!r) return base::unexpected(r.error());
  store::RoutineStepFields step;
  SERVICE_READ(step.exerciseId, base::json_string((*r)["exerciseId"]));
  SERVICE_READ(step.minutes, base::json_u32((*r)["minutes"]));
  return step;
}

// Gives the list reader a name that can be passed to read_argument, which takes its return type,
// here the vector of steps, from this function's result.
Read<std::vector<store::RoutineStepFields>> read_steps(const Json& value) { return read_list(value, read_step); }

// Used for the full list and for the answers to create and duplicate, so a routine has the same
// shape in all of them.
void write_routine(JsonOut& out, const Routine& r) {
  out.begin_object().key("id").text(r.id).key("name").text(r.name).key("favorite").flag(r.favorite);
  // The `steps` key is left waiting for its value, which is the array begun in the next statement.
  // Nothing may be written between the two.
  out.key("createdAt").number(r.created_at).key("lastRunAt").optional_number(r.last_run_at).key("steps");
  out.begin_array();
  for (const auto& step : r.steps) {
    out.begin_object().key("id").text(step.id).key("exerciseId").text(step.exercise_id);
    out.key("minutes").number(step.minutes).end_object();
  }
  out.end_array().end_object();
}

// Has the form change_to expects for turning the stored routine into an answer.
Answer routine_answer(const Routine& routine) {
  JsonOut out;
  write_routine(out, routine);
  return text_answer(out);
}

// Uses two queries however many routines there are: one for the routines, one for all steps, which
// are then grouped by routine id in memory.
store::Result<std::vector<Routine>> list_all_routines(Connection& connection) {
  std::vector<Routine> routines;
  {
    // The id breaks ties between routines created in the same instant, so the order does not
    // change from one listing to the next.
    LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("SELECT * FROM routines ORDER BY created_at DESC, id DESC"));
    LIBRARY_TRY_ASSIGN(routines, store::collect_rows(statement, store::read_routine_row));
  }
  // Sorting by position within each routine matters: the loop below appends the rows as they come,
  // and that order becomes the order of the steps.
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("SELECT * FROM routine_steps ORDER BY routine_id, position, id"));
  LIBRARY_TRY_ASSIGN(auto rows, store::collect_rows(statement, store::read_routine_step_row));
  std::map<std::string, std::vector<store::RoutineStep>, std::less<>> steps;
  for (auto& [routine_id, step] : rows) steps[routine_id].push_back(std::move(step));
  for (Routine& routine : routines) {
    // A routine without step rows has no entry in the map and is left as it was read.
    if (auto it = steps.find(routine.id); it != steps.end()) routine.steps = std::move(it->second);
  }
  return routines;
}

// Sets the name and replaces all steps in one transaction, so a failure partway returns before the
// commit. A name that is blank after trimming is refused before the transaction begins.
store::Status update_routine(Connection& connection, std::string_view id, std::string_view name,
                             const std::vector<store::RoutineStepFields>& steps) {
  std::string trimmed(base::trim_white_space(name));
  if (trimmed.empty()) return store::fail(store::LibraryErrorKind::BlankName);
  LIBRARY_TRY_ASSIGN(auto transaction, store::Transaction::begin(connection));
  {
    LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("UPDATE routines SET name = ?2 WHERE id = ?1"));
    LIBRARY_TRY_ASSIGN(int changed, statement.with(id, trimmed).run());
    // No row has this id. The call ends as a success without touching steps, which keeps the
    // insert below from adding steps for a routine that does not exist.
    if (changed == 0) {
      transaction.rollback();
      return {};
    }
  }
  {
    // The old steps are removed and the given ones inserted anew rather than matched up. The
    // incoming fields carry no step id, so ids the interface held before the update should not be
    // relied on afterwards.
    LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("DELETE FROM routine_steps WHERE routine_id = ?1"));
    LIBRARY_TRY(statement.with(id).run());
  }
  LIBRARY_TRY(store::insert_routine_steps(connection, id, steps));
  return transaction.commit();
}

// Builds the copy through insert_routine, the same way a new routine is made. Unlike
// update_routine, an unknown id is an error here, as there is nothing to answer with.
store::Result<Routine> duplicate_routine(Connection& connection, std::string_view id) {
  Routine source;
  {
    LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("SELECT * FROM routines WHERE id = ?1"));
    statement.with(id);
    LIBRARY_TRY_ASSIGN(auto rows, store::collect_rows(statement, store::read_routine_row));
    if (rows.empty()) return store::fail(store::LibraryErrorKind::RoutineOutOfRange);
    source = std::move(rows.front());
  }
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare("SELECT * FROM routine_steps WHERE routine_id = ?1 ORDER BY position, id"));
  statement.with(id);
  LIBRARY_TRY_ASSIGN(auto steps, store::list_routine_steps(statement));
  std::vector<store::RoutineStepFields> fields;
  // Only the exercise and the minutes are carried over. The favorite mark, the last run time and
  // the step ids stay with the source.
  for (const auto& step : steps) fields.push_back({step.exercise_id, step.minutes});
  // The suffix is added without looking at existing names: "Morning" gives "Morning copy", and
  // copying that gives "Morning copy copy".
  return store::insert_routine(connection, source.name + " copy", fields);
}

// For statements whose single parameter is the id. The number of changed rows is dropped, so an id
// that matches nothing counts as success.
store::Status run_statement(Connection& connection, const char* sql, std::string_view id) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare(sql));
  LIBRARY_TRY(statement.with(id).run());
  return {};
}

}  // namespace

// Each command works in two stages. The outer lambda reads the arguments, so a bad one is refused
// before any job exists; the job it returns holds copies and does the library work when given the
// App. Jobs use look to read, change when only success matters, and change_to when the changed
// record is the answer.
void install_routine_commands(Dispatcher& d, const Queue& q) {
  set_sync(d, q, "library_routines", [](const Args&) -> Job {
    return [](App& app) {
      return look(app, [](Library& l) { return list_all_routines(l.connection); },
                  [](std::vector<Routine>& routines) {
                    JsonOut out;
                    out.begin_array();
                    for (const auto& routine : routines) write_routine(out, routine);
                    out.end_array();
                    return text_answer(out);
                  });
    };
  });
  set_sync(d, q, "library_create_routine", [](const Args& args) -> Job {
    std::string name = args.text("name");
    auto steps = read_argument(args, "steps", read_steps);
    return [=](App& app) {
      return change_to(app, [&](Library& l) { return store::insert_routine(l.connection, name, steps); },
                       routine_answer);
    };
  });
  set_sync(d, q, "library_update_routine", [](const Args& args) -> Job {
    std::string id = args.text("id");
    std::string name = args.text("name");
    auto steps = read_argument(args, "steps", read_steps);
    return [=](App& app) {
      return change(app, [&](Library& l) { return update_routine(l.connection, id, name, steps); });
    };
  });
  set_sync(d, q, "library_set_routine_step_minutes", [](const Args& args) -> Job {
    std::string step = args.text("stepId");
    // The step is addressed by its own id, so the routine it belongs to is not needed.
    std::uint32_t minutes = args.u32("minutes");
    return [=](App& app) {
      return change(app, [&](Library& l) { return store::set_step_minutes(l.connection, step, minutes); });
    };
  });
  set_sync(d, q, "library_duplicate_routine", [](const Args& args) -> Job {
    std::string id = args.text("id");
    return [=](App& app) {
      return change_to(app, [&](Library& l) { return duplicate_routine(l.connection, id); }, routine_answer);
    };
  });
  set_sync(d, q, "library_set_routine_favorite", [](const Args& args) -> Job {
    std::string id = args.text("id");
    bool favorite = args.flag("favorite");
    return [=](App& app) {
      return change(app, [&](Library& l) { return store::set_routine_favorite(l.connection, id, favorite); });
    };
  });
  set_sync(d, q, "library_mark_routine_run", [](const Args& args) -> Job {
    std::string id = args.text("id");
    return [=](App& app) {
      // The return type is spelled out because `return {}` and the early returns of the macros
      // give the compiler nothing to deduce it from.
      return change(app, [&](Library& l) -> store::Status {
        LIBRARY_TRY_ASSIGN(auto statement, l.connection.prepare("UPDATE routines SET last_run_at = ?2 WHERE id = ?1"));
        // The time is taken when the job runs, not when its arguments are read.
        LIBRARY_TRY(statement.with(id, store::now_ms()).run());
        return {};
      });
    };
  });
  set_sync(d, q, "library_delete_routine", [](const Args& args) -> Job {
    std::string id = args.text("id");
    return [=](App& app) {
      return change(app, [&](Library& l) { return run_statement(l.connection, "DELETE FROM routines WHERE id = ?1", id); });
    };
  });
}

}  // namespace chordova::app::library_service
