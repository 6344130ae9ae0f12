// The listings' lookups are served by the schema's indexes.
#include <gtest/gtest.h>

#include "library/exercises.h"
#include "library/test_library.h"

namespace chordova::library {
namespace {

// Gives the plan's rows as one text, one row to a line. EXPLAIN QUERY PLAN doesn't run the query,
// so ?1 can stay unbound.
std::string plan(Connection& connection, const std::string& sql) {
  std::string out;
  for (const auto& row : testing::query_rows(connection, "EXPLAIN QUERY PLAN " + sql)) out += row + "\n";
  return out;
}

TEST(QueryPlans, ListingsUseTheIndexes) {
  testing::TempFolder folder;
  Library library = testing::open_or_fail(folder.path());
  // ANALYZE collects the statistics SQLite's planner weighs when it chooses an index, so it has to
  // run before the plans are read.
  ASSERT_TRUE(library.connection.execute_batch("ANALYZE"));
  struct Case {
    std::string sql;
    std::vector<const char*> uses;
  };
  // Only the exercise query comes from the library's code; the other texts are written out here
  // and must be kept in step by hand. SQLite itself gives the sqlite_autoindex names to the
  // indexes it makes for PRIMARY KEY and UNIQUE constraints.
  const Case cases[] = {
      {std::string(exercise_query_sql()) + " ORDER BY e.created_at DESC, e.id DESC",
       {"progress_entries_by_exercise", "routine_steps_by_exercise"}},
      {std::string(exercise_query_sql()) + " WHERE e.id = ?1", {"sqlite_autoindex_exercises_1"}},
      {"SELECT * FROM progress_entries WHERE exercise_id = ?1 ORDER BY recorded_at, id", {"progress_entries_by_exercise"}},
      {"SELECT tab_id, track, percent FROM tab_track_volumes WHERE ?1 IS NULL OR tab_id = ?1\nORDER BY tab_id, track",
       {"sqlite_autoindex_tab_track_volumes_1"}},
      {"SELECT tab_id, track, sound, program FROM tab_track_sounds\nWHERE ?1 IS NULL OR tab_id = ?1 ORDER BY tab_id, track",
       {"sqlite_autoindex_tab_track_sounds_1"}},
      {"SELECT id, name, created_at FROM folders WHERE library = ?1 ORDER BY created_at DESC, id DESC",
       {"folders_by_library"}},
      {"SELECT id FROM tabs WHERE folder_id = ?1", {"tabs_by_folder"}},
      {"SELECT pack_item, folder_id FROM exercises WHERE pack_id = ?1", {"exercises_by_pack"}},
      {"SELECT * FROM practice_logs WHERE started_at >= ?1 ORDER BY started_at, id", {"practice_logs_by_start"}},
      {"SELECT * FROM routine_steps WHERE routine_id = ?1 ORDER BY position, id", {"routine_steps_by_routine"}},
  };
  for (const Case& c : cases) {
    std::string p = plan(library.connection, c.sql);
    // A name may stand anywhere in the plan, and a case with two names needs both.
    for (const char* index : c.uses) EXPECT_NE(p.find(index), std::string::npos) << c.sql << "\n" << p;
  }
}

}  // namespace
}  // namespace chordova::library
