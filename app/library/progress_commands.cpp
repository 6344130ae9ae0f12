// Rated goes at exercises (progress entries) and stretches of practice time
// (practice logs).
#include <fmt/format.h>

#include "app/library/commands.h"
#include "app/library/reading.h"
#include "base/text.h"
#include "library/practice_logs.h"

namespace chordova::app::library_service {
namespace {

using base::RecordReader;
using store::Connection;
using store::LibraryErrorKind;
using store::PracticeLogKind;

struct Played {
  PracticeLogKind kind = PracticeLogKind::Exercise;
  std::string value;  // an id for exercises and tabs, else a label
};

// Accepts two shapes: an object such as {"kind":"tab","id":"x"}, or a two-element array such as
// ["tab","x"]. Both give the same Played. The tag is found first because it decides how the rest
// is read.
Read<Played> read_played(const Json& value) {
  const Json* tag = nullptr;
  const Json* carried = nullptr;
  Played played;
  if (value.is_object()) {
    // Goes through the members instead of looking the key up, so that a second "kind" is noticed
    // and refused. Other keys are passed over here and left to the record reader below.
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() != "kind") continue;
      if (tag) return base::unexpected(std::string("duplicate field `kind`"));
      tag = &it.value();
    }
    if (!tag) return base::unexpected(std::string("missing field `kind`"));
  } else if (value.is_array()) {
    // The array form has no keys, so position alone gives meaning: the kind comes first, then the
    // id or label. A length other than 2 is refused before either element is touched.
    if (value.size() != 2)
      return base::unexpected(fmt::format("invalid length {}, expected an array of length 2", value.size()));
    tag = &value[0];
    carried = &value[1];
  } else {
    return base::unexpected(base::invalid_type_text(value, "internally tagged enum Played"));
  }
  // The result of practice_log_kind_from_name is dereferenced without a test, which relies on this
  // list holding just the names that function knows. A kind added here has to be known there as
  // well.
  auto kind = base::json_choice(*tag, {"exercise", "tab", "metronome", "chords", "scale"});
  if (!kind) return base::unexpected(kind.error());
  played.kind = *store::practice_log_kind_from_name(*kind);
  // carried is still null only for the object form; the array form has already set it.
  if (!carried) {
    // The key depends on the kind: exercises and tabs carry "id", while metronome, chords and
    // scale carry "name", as in {"kind":"scale","name":"A minor"}.
    bool by_id = played.kind == PracticeLogKind::Exercise || played.kind == PracticeLogKind::Tab;
    auto r = RecordReader::open(value, "struct variant Played", {{by_id ? "id" : "name"}});
    if (!r) return base::unexpected(r.error());
    carried = &(*r)[by_id ? "id" : "name"];
    // The string is copied out while r is still in scope, since carried was obtained through it.
    SERVICE_READ(played.value, base::json_string(*carried));
    return played;
  }
  SERVICE_READ(played.value, base::json_string(*carried));
  return played;
}

// with_exercise is false where the caller has already named the exercise, and true for the list
// across exercises, where an entry could not be placed without its exerciseId.
void write_entry(JsonOut& out, const store::ProgressEntry& e, bool with_exercise) {
  out.begin_object();
  if (with_exercise) out.key("exerciseId").text(e.exercise_id);
  out.key("id").text(e.id).key("recordedAt").number(e.recorded_at).key("bpm").number(e.bpm);
  out.key("rating").text(store::progress_rating_name(e.rating)).key("seconds").number(e.seconds).end_object();
}

// Checks come before the insert, so a refused entry leaves no row behind. The returned entry
// carries the id and time made here, which the caller could not know otherwise.
store::Result<store::ProgressEntry> add_progress_entry(Connection& connection, const std::string& exercise_id,
                                                       std::uint32_t bpm, store::ProgressRating rating,
                                                       std::uint32_t seconds) {
  // The id stays empty until the checks have passed. The time is taken from the clock here, not
  // from the caller.
  store::ProgressEntry entry{"", exercise_id, store::now_ms(), bpm, seconds, rating};
  // Both ends are allowed: 30 and 300 are accepted, 29 and 301 fail with LogOutOfRange.
  if (bpm < 30 || bpm > 300) return store::fail(LibraryErrorKind::LogOutOfRange);
  // The name found is thrown away; the query is run for its failure, which stops the function
  // before a row is added for an exercise that cannot be looked up.
  LIBRARY_TRY(store::query_one_text(connection, store::NameQuery::ExerciseName, exercise_id));
  entry.id = store::new_id();
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare("INSERT INTO progress_entries (id, exercise_id, recorded_at, bpm, rating, "
                                        "seconds)\nVALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  // The values follow the column list, where rating comes before seconds; the ProgressEntry
  // initializer above has these two the other way round.
  LIBRARY_TRY(statement.with(entry.id, entry.exercise_id, entry.recorded_at, bpm,
                             store::progress_rating_name(rating), seconds)
                  .run());
  return entry;
}

// Stores the name along with the id, so the log row holds the title as it was when the practice
// was logged. At most one of exercise_id and tab_id is set; for metronome, chords and scale both
// stay empty and the label is all that identifies the practice.
store::Status log_practice(Connection& connection, const Played& played, std::int64_t started_at,
                           std::uint32_t seconds) {
  // Stretches under three seconds are refused: 2 fails, 3 is logged.
  if (seconds < 3) return store::fail(LibraryErrorKind::LogOutOfRange);
  std::optional<std::string> exercise_id, tab_id;
  std::string name;
  if (played.kind == PracticeLogKind::Exercise) {
    // The lookup serves twice: it supplies the name for the row, and its failure keeps out a log
    // for an id that cannot be found.
    LIBRARY_TRY_ASSIGN(name, store::query_one_text(connection, store::NameQuery::ExerciseName, played.value));
    exercise_id = played.value;
  } else if (played.kind == PracticeLogKind::Tab) {
    LIBRARY_TRY_ASSIGN(name, store::query_one_text(connection, store::NameQuery::TabTitle, played.value));
    tab_id = played.value;
  } else {
    // A label is stored trimmed, so "  A minor " becomes "A minor". One made only of white space
    // ends up empty and fails with the same error kind as a stretch that is too short.
    name = std::string(base::trim_white_space(played.value));
    if (name.empty()) return store::fail(LibraryErrorKind::LogOutOfRange);
  }
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare("INSERT INTO practice_logs (id, kind, exercise_id, tab_id, name, started_at, "
                                        "seconds)\nVALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  LIBRARY_TRY(statement
                  .with(store::new_id(), store::practice_log_kind_name(played.kind), exercise_id, tab_id, name,
                        started_at, seconds)
                  .run());
  return {};
}

// Removes the exercise's progress entries and leaves practice_logs alone. The number of rows
// deleted is not looked at, so clearing an exercise without entries succeeds too.
store::Status clear_progress(Connection& connection, std::string_view exercise_id) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("DELETE FROM progress_entries WHERE exercise_id = ?1"));
  LIBRARY_TRY(statement.with(exercise_id).run());
  return {};
}

Answer entries_answer(const std::vector<store::ProgressEntry>& entries, bool with_exercise) {
  JsonOut out;
  out.begin_array();
  for (const auto& entry : entries) write_entry(out, entry, with_exercise);
  out.end_array();
  return text_answer(out);
}

}  // namespace

// Each command works in two stages: the outer function decodes the arguments, and the job it
// returns does the database work. Jobs capture the decoded values by copy, so they do not depend
// on Args still being there when they run. Queries go through look, writes that answer with a
// record through change_to, and writes that report just a status through change.
void install_progress_commands(Dispatcher& d, const Queue& q) {
  set_sync(d, q, "library_exercise_progress", [](const Args& args) -> Job {
    std::string id = args.text("id");
    return [id](App& app) {
      return look(
          app,
          [&](Library& l) -> store::Result<std::vector<store::ProgressEntry>> {
            // Sorting by id after recorded_at gives entries with the same time a fixed order from
            // one call to the next.
            LIBRARY_TRY_ASSIGN(auto statement, l.connection.prepare("SELECT * FROM progress_entries WHERE "
                                                                    "exercise_id = ?1 ORDER BY recorded_at, id"));
            // The id has to be bound before the statement is handed on to be read.
            statement.with(id);
            return store::list_exercise_progress(statement, id);
          },
          [](std::vector<store::ProgressEntry>& entries) { return entries_answer(entries, false); });
    };
  });
  set_sync(d, q, "library_progress_entries", [](const Args&) -> Job {
    return [](App& app) {
      return look(
          app,
          [](Library& l) -> store::Result<std::vector<store::ProgressEntry>> {
            LIBRARY_TRY_ASSIGN(auto statement,
                               l.connection.prepare("SELECT * FROM progress_entries ORDER BY recorded_at, id"));
            return store::list_progress(statement);
          },
          [](std::vector<store::ProgressEntry>& entries) { return entries_answer(entries, true); });
    };
  });
  set_sync(d, q, "library_add_progress_entry", [](const Args& args) -> Job {
    std::string id = args.text("id");
    std::uint32_t bpm = args.u32("bpm");
    store::ProgressRating rating = *store::progress_rating_from_name(args.text("rating"));
    std::uint32_t seconds = args.u32("seconds");
    return [=](App& app) {
      return change_to(
          app, [&](Library& l) { return add_progress_entry(l.connection, id, bpm, rating, seconds); },
          [](store::ProgressEntry& entry) {
            JsonOut out;
            write_entry(out, entry, false);
            return text_answer(out);
          });
    };
  });
  set_sync(d, q, "library_clear_progress", [](const Args& args) -> Job {
    std::string id = args.text("id");
    return [id](App& app) { return change(app, [&](Library& l) { return clear_progress(l.connection, id); }); };
  });
  set_sync(d, q, "library_log_practice", [](const Args& args) -> Job {
    // read_played is passed as the reader, so both shapes of "played" are accepted, and the job
    // gets a finished Played instead of JSON.
    Played played = read_argument(args, "played", read_played);
    std::int64_t started_at = args.i64("startedAt");
    std::uint32_t seconds = args.u32("seconds");
    return [=](App& app) {
      return change(app, [&](Library& l) { return log_practice(l.connection, played, started_at, seconds); });
    };
  });
  set_sync(d, q, "library_practice_logs", [](const Args& args) -> Job {
    std::int64_t from = args.i64("from");
    return [from](App& app) {
      return look(
          app,
          [&](Library& l) -> store::Result<std::vector<store::PracticeLog>> {
            // The bound is inclusive and there is no upper one: a log started exactly at "from" is
            // returned, along with everything later.
            LIBRARY_TRY_ASSIGN(auto statement, l.connection.prepare("SELECT * FROM practice_logs WHERE started_at "
                                                                    ">= ?1 ORDER BY started_at, id"));
            statement.with(from);
            return store::collect_rows(statement, store::read_practice_log_row);
          },
          [](std::vector<store::PracticeLog>& logs) {
            JsonOut out;
            out.begin_array();
            for (const auto& log : logs) {
              out.begin_object().key("id").text(log.id).key("kind").text(store::practice_log_kind_name(log.kind));
              // Both keys are written for each log, with null for an id that is not set; a tab log
              // has "exerciseId":null and its tabId as text.
              out.key("exerciseId").optional_text(log.exercise_id).key("tabId").optional_text(log.tab_id);
              out.key("name").text(log.name).key("startedAt").number(log.started_at);
              out.key("seconds").number(log.seconds).end_object();
            }
            out.end_array();
            return text_answer(out);
          });
    };
  });
}

}  // namespace chordova::app::library_service
