// Listing 10,000 tabs with their track rows, 1,000 exercises with 100
// progress entries each, and migrating a library of 10,000 exercises.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "library/exercises.h"
#include "library/library.h"
#include "library/migrations.h"
#include "library/tabs.h"

namespace {

using namespace chordova::library;

// Memory-backed /dev/shm is preferred so that disk speed weighs less on the figures. The name and
// process id keep benchmarks and parallel runs apart. A benchmark function may be called several
// times while the iteration count is being found, so whatever an earlier call left is removed
// first.
std::filesystem::path make_folder(const char* name) {
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  auto path = base / fmt::format("chordova-library-bench-{}-{}", name, ::getpid());
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

Library open_or_die(const std::filesystem::path& folder) {
  auto library = open_library(folder);
  if (!library) {
    std::fprintf(stderr, "%s\n", library_error_display(library.error()).c_str());
    std::exit(1);
  }
  return std::move(*library);
}

// Ends the process on an SQL error, so a partly filled library is never timed.
void run(Connection& connection, const std::string& sql) {
  if (auto status = connection.execute_batch(sql); !status) {
    std::fprintf(stderr, "%s\n", library_error_display(status.error()).c_str());
    std::exit(1);
  }
}

// Goes to stderr, apart from the results on stdout. EXPLAIN QUERY PLAN only describes the query,
// so ?1 can stay unbound; column 3 holds the readable step. If preparing fails, stmt stays null:
// the loop is skipped and sqlite3_finalize does nothing.
void print_plan(Connection& connection, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(connection.handle(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &stmt, nullptr);
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
    std::fprintf(stderr, "  plan: %s\n", reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)));
  sqlite3_finalize(stmt);
}

void BM_ListTabs(benchmark::State& state) {
  auto folder = make_folder("tabs");
  Library library = open_or_die(folder);
  // Gives 10,000 tabs and, with tracks 0 and 1 for each, 20,000 volume rows and 20,000 sound rows.
  // A CASE without ELSE yields NULL, so only every tenth tab (1,000 in all) has a retuning, and
  // each sound row has either a sound or a program.
  run(library.connection, R"sql(
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
    INSERT INTO tabs (id, title, artist, file_name, created_at, speed_percent, retuning)
      SELECT printf('tab-%05d', i), 'Song ' || i, 'Band', 'song' || i || '.gp5', 1700000000000 + i, 100,
             CASE WHEN i % 10 = 0 THEN '{"track":0,"strings":[38,45,50,55,59,64],"capo":0,"shift":0}' END
      FROM n;
    INSERT INTO tab_track_volumes SELECT id, t.track, 80 FROM tabs, (SELECT 0 AS track UNION ALL SELECT 1) t;
    INSERT INTO tab_track_sounds (tab_id, track, sound, program)
      SELECT id, t.track, CASE t.track WHEN 0 THEN 'crunch' END, CASE t.track WHEN 1 THEN 33 END
      FROM tabs, (SELECT 0 AS track UNION ALL SELECT 1) t;
    COMMIT;
  )sql");
  print_plan(library.connection, "SELECT tab_id, track, percent FROM tab_track_volumes WHERE ?1 IS NULL OR tab_id = ?1 "
                                 "ORDER BY tab_id, track");
  // Only the loop is timed; opening and filling the library above are not.
  for (auto _ : state) {
    auto tabs = list_tabs(library.connection);
    if (!tabs || tabs->size() != 10000) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(tabs);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ListTabs)->Unit(benchmark::kMillisecond);

void BM_ListExercises(benchmark::State& state) {
  auto folder = make_folder("exercises");
  Library library = open_or_die(folder);
  // The second n counts afresh from 1 to 100 and is crossed with the exercises, which makes
  // 100,000 progress entries. The one routine has a step for each exercise. ANALYZE comes after
  // the rows are in, so that the planner's statistics describe the full tables.
  run(library.connection, R"sql(
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
    INSERT INTO exercises (id, name, target_bpm, content, created_at, current_bpm, practice)
      SELECT printf('ex-%04d', i), 'Exercise ' || i, 100,
             CASE i % 3 WHEN 0 THEN '{"type":"tab","track":0,"bars":{"first":1,"last":8}}'
                        WHEN 1 THEN '{"type":"chordChange","chords":["C:major","G:major","A:minor"]}'
                        ELSE '{"type":"scale","tuning":"standardE","root":9,"pattern":"s:0-3-5-7-10"}' END,
             1700000000000 + i, 100, '{}'
      FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)
    INSERT INTO progress_entries
      SELECT e.id || '-' || n.i, e.id, 1700000000000 + n.i, 60 + n.i, CASE n.i % 3 WHEN 0 THEN 'good'
             WHEN 1 THEN 'medium' ELSE 'bad' END, 60
      FROM exercises e, n;
    INSERT INTO routines (id, name, created_at) VALUES ('r', 'All', 1);
    INSERT INTO routine_steps SELECT 's-' || id, 'r', rowid, id, 5 FROM exercises;
    COMMIT;
    ANALYZE;
  )sql");
  // Printed after ANALYZE, so the plan shown is one chosen with those statistics.
  print_plan(library.connection, std::string(exercise_query_sql()) + " ORDER BY e.created_at DESC, e.id DESC");
  for (auto _ : state) {
    auto exercises = list_exercises(library.connection);
    if (!exercises || exercises->size() != 1000) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(exercises);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ListExercises)->Unit(benchmark::kMillisecond);

// A library at version 8 (exercises just created) with 10,000 exercises:
// opening runs steps 9 to 22 over all of them.
void BM_MigrateExercises(benchmark::State& state) {
  // The old library is built once here, and each iteration migrates a fresh copy of it.
  auto source = make_folder("migrate-source");
  {
    // The block closes the connection before the file is copied. Only the main database file is
    // copied, so changes still held in a side file would be left behind.
    auto connection = Connection::open(source / kDatabaseFileName);
    if (!connection) std::exit(1);
    if (!run_migrations(*connection, 0, 8)) std::exit(1);
    // Exercise 1, for example, becomes ex-00001 with a target of 61 and chordChange content. The
    // three kinds of content take turns, so the steps meet each of them about 3,333 times.
    // user_version is set last, to match the steps already run.
    run(*connection, R"sql(
      BEGIN;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
      INSERT INTO exercises (id, name, target_bpm, content, created_at)
        SELECT printf('ex-%05d', i), 'Exercise ' || i, 60 + i % 200,
               CASE i % 3 WHEN 0 THEN '{"type":"tab","track":0,"bars":{"first":3,"last":10}}'
                          WHEN 1 THEN '{"type":"chordChange","chords":["x/C/chords-db","x/Bbm7/chords-db"]}'
                          ELSE '{"type":"custom"}' END,
               1700000000000 + i
        FROM n;
      COMMIT;
      PRAGMA user_version = 8;
    )sql");
  }
  auto target = make_folder("migrate-target");
  for (auto _ : state) {
    // Opening migrates the file in place, so without a new copy the second iteration would find
    // nothing left to migrate. The copy is kept out of the time.
    state.PauseTiming();
    std::filesystem::copy_file(source / kDatabaseFileName, target / kDatabaseFileName,
                               std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    // The library is closed at the end of the loop body, so closing is timed too, and the file is
    // released before the next copy overwrites it.
    auto library = open_library(target);
    if (!library) state.SkipWithError(library_error_display(library.error()).c_str());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  std::filesystem::remove_all(source);
  std::filesystem::remove_all(target);
}
BENCHMARK(BM_MigrateExercises)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
