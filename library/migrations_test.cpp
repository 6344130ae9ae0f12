/*
 * Checks that opening a library folder gives the current schema, whether the file is new or
 * written at an older version, and that a file which cannot be upgraded is refused with its bytes
 * unchanged. Most cases follow one path: fill a temporary folder with a SQL script, open it
 * through the library code, then query the resulting connection. The script must run before the
 * open, because the open is what runs the schema steps. Later cases check the finished tables'
 * constraints and delete actions, the chord renaming used by step 11, and the order of generated
 * ids. Expected values are written as text, with the columns of a row joined by bars.
 */
#include "library/migrations.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "library/library.h"
#include "library/test_library.h"

namespace chordova::library {
namespace {

using testing::TempFolder;

// The file name comes straight from the number, so version 10 reads v10.sql. A version used
// further down needs a script of that name in the fixtures folder.
std::filesystem::path fixture(int version) {
  return std::filesystem::path(LIBRARY_FIXTURES_DIR) / ("v" + std::to_string(version) + ".sql");
}

// A data folder whose library.sqlite was written by an older version.
void load_fixture(const TempFolder& folder, int version) {
  // The version only selects the script. Nothing here sets user_version separately, so the script
  // has to leave the number from which the open will continue. Call this before opening the
  // folder, since statements run later would meet the migrated schema.
  testing::run_sql(folder.path() / kDatabaseFileName, testing::read_file(fixture(version)));
}

// Opening an empty folder runs the whole list of steps. The two content folders are only named in
// the result and not created on disk, so code that writes into them cannot rely on the open having
// made them.
TEST(OpenLibrary, NewFileGetsTheWholeSchemaAndNoFolders) {
  TempFolder folder;
  Library library = testing::open_or_fail(folder.path());
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "library.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(library.tabs_folder));
  EXPECT_FALSE(std::filesystem::exists(library.exercises_folder));
  EXPECT_EQ(library.tabs_folder, folder.path() / "Tabs");
  EXPECT_EQ(library.exercises_folder, folder.path() / "Exercises");
  EXPECT_EQ(testing::query_one(library.connection, "PRAGMA user_version"), "22");
  // SQLite keeps foreign_keys and busy_timeout per connection and not in the file, so they are
  // read through the library's own connection. A second connection to the same file would not
  // inherit them. The timeout is in milliseconds.
  EXPECT_EQ(testing::query_one(library.connection, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(testing::query_one(library.connection, "PRAGMA busy_timeout"), "5000");
  // SQLite returns null here when the connection was not opened in serialized mode, so two threads
  // using this connection at once would have no lock between them.
  EXPECT_EQ(sqlite3_db_mutex(library.connection.handle()), nullptr);  // callers serialise

  struct Table {
    const char* name;
    const char* columns;
  };
  // Entries must stay sorted by table name, because they are matched by position with a query that
  // orders by name. The column lists keep table order; a column added by ALTER TABLE goes to the
  // end, which is where a new one belongs here too.
  const Table tables[] = {
      {"chord_progressions", "id,name,chords,created_at,bars"},
      {"exercises",
       "id,folder_id,name,instructions,target_bpm,content,file_name,favorite,created_at,last_played_at,"
       "current_bpm,practice,pack_id,pack_version,pack_item,pack_place,retuning"},
      {"folders", "id,library,name,order_key,created_at"},
      {"metronome_presets",
       "id,folder_id,name,bpm,beats,accents,subdivision,sound,ramp_on,ramp_start,ramp_target,ramp_increase,"
       "ramp_every,count_in,favorite,created_at,last_played_at"},
      {"practice_logs", "id,exercise_id,name,started_at,seconds,kind,tab_id"},
      {"progress_entries", "id,exercise_id,recorded_at,bpm,rating,seconds"},
      {"routine_steps", "id,routine_id,position,exercise_id,minutes"},
      {"routines", "id,name,favorite,created_at,last_run_at"},
      {"tab_track_sounds", "tab_id,track,instrument_pack,instrument,program,tone_pack,tone,sound"},
      {"tab_track_volumes", "tab_id,track,percent"},
      {"tabs",
       "id,folder_id,title,artist,file_name,favorite,created_at,last_played_at,shown_track,speed_percent,count_in,"
       "click,loop_on,loop_first_bar,loop_last_bar,notes,click_volume,retuning"},
      {"tunings", "id,name,instrument,strings,short_string,flats,created_at"},
  };
  // There is no filter on the name, so an internal table such as sqlite_sequence, which
  // AUTOINCREMENT would bring in, also counts as a difference.
  auto names = testing::query_rows(library.connection,
                                   "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
  // This has to stop the test on a mismatch, because the loop below uses the number of names found
  // to index the expected array and could run past its end.
  ASSERT_EQ(names.size(), std::size(tables));
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], tables[i].name);
    EXPECT_EQ(testing::query_one(library.connection, std::string("SELECT group_concat(name) FROM pragma_table_info('") +
                                                         tables[i].name + "')"),
              tables[i].columns)
        << tables[i].name;
  }
  // The LIKE filter drops the sqlite_autoindex entries that SQLite makes by itself for primary
  // keys, leaving the indexes created by name.
  EXPECT_EQ(testing::query_rows(library.connection,
                                "SELECT name FROM sqlite_schema WHERE type = 'index' AND name NOT LIKE 'sqlite_%' "
                                "ORDER BY name"),
            (std::vector<std::string>{"exercises_by_folder", "exercises_by_pack", "folders_by_library",
                                      "metronome_presets_by_folder", "practice_logs_by_start",
                                      "progress_entries_by_exercise", "routine_steps_by_exercise",
                                      "routine_steps_by_routine", "tabs_by_folder"}));
}

// Types, NOT NULL, defaults, keys, foreign keys and index columns of a new
// library, written out here rather than taken from the schema steps.
TEST(Schema, NewLibraryHasEveryColumnRuleKeyAndIndex) {
  TempFolder folder;
  Library library = testing::open_or_fail(folder.path());
  // A column reads as in "order_key TEXT 1 '' 0": NOT NULL, default empty text, not in the primary
  // key. A dash means no default. The last number is the place within the key, so a two-column key
  // shows 1 for tab_id and 2 for track.
  struct Table {
    const char* name;
    const char* columns;  // name type notnull default pk
    // Written as "column>table.column action", where the action is what happens on delete, and
    // sorted by the referring column. Empty text means the table refers to no other.
    const char* foreign_keys;
  };
  // Tables are looked up by name here, so their order is free. One left out of this list would go
  // unnoticed by this test; the full set of names is checked in the test before.
  const Table tables[] = {
      {"folders",
       "id TEXT 1 - 1, library TEXT 1 - 0, name TEXT 1 - 0, order_key TEXT 1 '' 0, created_at INTEGER 1 - 0", ""},
      {"metronome_presets",
       "id TEXT 1 - 1, folder_id TEXT 0 - 0, name TEXT 1 - 0, bpm INTEGER 1 - 0, beats INTEGER 1 - 0, "
       "accents INTEGER 1 - 0, subdivision TEXT 1 - 0, sound TEXT 1 - 0, ramp_on INTEGER 1 - 0, "
       "ramp_start INTEGER 1 - 0, ramp_target INTEGER 1 - 0, ramp_increase INTEGER 1 - 0, "
       "ramp_every INTEGER 1 - 0, count_in INTEGER 1 - 0, favorite INTEGER 1 0 0, created_at INTEGER 1 - 0, "
       "last_played_at INTEGER 0 - 0",
       "folder_id>folders.id SET NULL"},
      {"tabs",
       "id TEXT 1 - 1, folder_id TEXT 0 - 0, title TEXT 1 - 0, artist TEXT 1 '' 0, file_name TEXT 1 - 0, "
       "favorite INTEGER 1 0 0, created_at INTEGER 1 - 0, last_played_at INTEGER 0 - 0, shown_track INTEGER 0 - 0, "
       "speed_percent INTEGER 1 100 0, count_in INTEGER 1 1 0, click INTEGER 1 0 0, loop_on INTEGER 1 0 0, "
       "loop_first_bar INTEGER 0 - 0, loop_last_bar INTEGER 0 - 0, notes TEXT 1 '' 0, "
       "click_volume INTEGER 1 100 0, retuning TEXT 0 - 0",
       "folder_id>folders.id SET NULL"},
      {"tab_track_volumes", "tab_id TEXT 1 - 1, track INTEGER 1 - 2, percent INTEGER 1 - 0",
       "tab_id>tabs.id CASCADE"},
      {"tab_track_sounds",
       "tab_id TEXT 1 - 1, track INTEGER 1 - 2, instrument_pack TEXT 0 - 0, instrument TEXT 0 - 0, "
       "program INTEGER 0 - 0, tone_pack TEXT 0 - 0, tone TEXT 0 - 0, sound TEXT 0 - 0",
       "tab_id>tabs.id CASCADE"},
      {"exercises",
       "id TEXT 1 - 1, folder_id TEXT 0 - 0, name TEXT 1 - 0, instructions TEXT 1 '' 0, target_bpm INTEGER 1 - 0, "
       "content TEXT 1 - 0, file_name TEXT 0 - 0, favorite INTEGER 1 0 0, created_at INTEGER 1 - 0, "
       "last_played_at INTEGER 0 - 0, current_bpm INTEGER 1 120 0, practice TEXT 1 '{}' 0, pack_id TEXT 0 - 0, "
       "pack_version INTEGER 0 - 0, pack_item TEXT 0 - 0, pack_place INTEGER 0 - 0, retuning TEXT 0 - 0",
       "folder_id>folders.id SET NULL"},
      {"progress_entries",
       "id TEXT 1 - 1, exercise_id TEXT 1 - 0, recorded_at INTEGER 1 - 0, bpm INTEGER 1 - 0, rating TEXT 1 - 0, "
       "seconds INTEGER 1 - 0",
       "exercise_id>exercises.id CASCADE"},
      {"practice_logs",
       "id TEXT 1 - 1, exercise_id TEXT 0 - 0, name TEXT 1 - 0, started_at INTEGER 1 - 0, seconds INTEGER 1 - 0, "
       "kind TEXT 1 'exercise' 0, tab_id TEXT 0 - 0",
       "exercise_id>exercises.id SET NULL, tab_id>tabs.id SET NULL"},
      {"routines",
       "id TEXT 1 - 1, name TEXT 1 - 0, favorite INTEGER 1 0 0, created_at INTEGER 1 - 0, last_run_at INTEGER 0 - 0",
       ""},
      {"routine_steps",
       "id TEXT 1 - 1, routine_id TEXT 1 - 0, position INTEGER 1 - 0, exercise_id TEXT 1 - 0, minutes INTEGER 1 - 0",
       "exercise_id>exercises.id CASCADE, routine_id>routines.id CASCADE"},
      {"chord_progressions",
       "id TEXT 1 - 1, name TEXT 1 - 0, chords TEXT 1 - 0, created_at INTEGER 1 - 0, bars INTEGER 1 1 0", ""},
      {"tunings",
       "id TEXT 1 - 1, name TEXT 1 - 0, instrument TEXT 1 - 0, strings TEXT 1 - 0, short_string INTEGER 0 - 0, "
       "flats INTEGER 1 - 0, created_at INTEGER 1 - 0",
       ""},
  };
  for (const Table& table : tables) {
    std::string name = table.name;
    // The coalesce is needed because joining NULL to text gives NULL, and group_concat skips
    // NULLs, so a column without a default would vanish from the result. The name notnull is
    // quoted because it is also an SQL keyword.
    EXPECT_EQ(testing::query_one(library.connection,
                                 "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                                 "coalesce(dflt_value, '-') || ' ' || pk, ', ') FROM pragma_table_info('" +
                                     name + "')"),
              table.columns)
        << name;
    // The inner ORDER BY makes the text independent of the order in which SQLite lists the keys,
    // so practice_logs gives exercise_id before tab_id. Over no rows group_concat gives NULL,
    // which the outer coalesce turns into empty text.
    EXPECT_EQ(testing::query_one(library.connection,
                                 "SELECT coalesce(group_concat(f, ', '), '') FROM (SELECT \"from\" || '>' || "
                                 "\"table\" || '.' || \"to\" || ' ' || on_delete AS f FROM pragma_foreign_key_list('" +
                                     name + "') ORDER BY \"from\")"),
              table.foreign_keys)
        << name;
  }
  // Columns are joined by seqno because their order decides what an index can serve:
  // (exercise_id,recorded_at) finds one exercise's entries in time order, which the reverse order
  // could not do.
  EXPECT_EQ(testing::query_rows(library.connection,
                                "SELECT m.name || ' ' || m.tbl_name || '(' || (SELECT group_concat(name) FROM "
                                "(SELECT name FROM pragma_index_info(m.name) ORDER BY seqno)) || ')' "
                                "FROM sqlite_schema m WHERE m.type = 'index' AND m.name NOT LIKE 'sqlite_%' "
                                "ORDER BY m.name"),
            (std::vector<std::string>{
                "exercises_by_folder exercises(folder_id)", "exercises_by_pack exercises(pack_id)",
                "folders_by_library folders(library)", "metronome_presets_by_folder metronome_presets(folder_id)",
                "practice_logs_by_start practice_logs(started_at)",
                "progress_entries_by_exercise progress_entries(exercise_id,recorded_at)",
                "routine_steps_by_exercise routine_steps(exercise_id)",
                "routine_steps_by_routine routine_steps(routine_id,position)", "tabs_by_folder tabs(folder_id)"}));
}

TEST(OpenLibrary, CurrentLibraryOpensWithoutWriting) {
  TempFolder folder;
  { testing::open_or_fail(folder.path()); }
  // The Library returned by the first open is a temporary that ends with its statement, so the
  // bytes are read while no Library is held. The second open ends the same way before the
  // comparison.
  std::string before = testing::read_file(folder.path() / kDatabaseFileName);
  { testing::open_or_fail(folder.path()); }
  EXPECT_EQ(testing::read_file(folder.path() / kDatabaseFileName), before);
}

// 23 is the first number past the current schema, and 30 shows that the distance does not matter.
// When a step 23 is added, the first value has to move up, or that file would count as an old one.
TEST(OpenLibrary, NewerSchemaIsRefusedAndTheFileStaysAsItWas) {
  for (int version : {23, 30}) {
    TempFolder folder;
    // The extra table gives the file content that the steps know nothing of, and the byte
    // comparison then shows that the version is examined before anything is written.
    testing::run_sql(folder.path() / kDatabaseFileName,
                     "CREATE TABLE later (x); PRAGMA user_version = " + std::to_string(version) + ";");
    std::string before = testing::read_file(folder.path() / kDatabaseFileName);
    auto library = open_library(folder.path());
    ASSERT_FALSE(library);
    EXPECT_EQ(library.error().kind, LibraryErrorKind::NewerSchema);
    EXPECT_EQ(library_error_display(library.error()),
              "the library was written by a newer Chordova (schema " + std::to_string(version) + ")");
    EXPECT_EQ(testing::read_file(folder.path() / kDatabaseFileName), before);
  }
}

// SQLite stores user_version as a signed 32-bit number, so a file can hold -1. Converted unchecked
// to an unsigned value it would become 4294967295 and be reported as a newer schema; it has to be
// a database error instead.
TEST(OpenLibrary, VersionOutsideU32IsADatabaseError) {
  TempFolder folder;
  testing::run_sql(folder.path() / kDatabaseFileName, "PRAGMA user_version = -1");
  auto library = open_library(folder.path());
  ASSERT_FALSE(library);
  EXPECT_EQ(library.error().kind, LibraryErrorKind::Database);
}

TEST(OpenLibrary, UnreadableFileIsADatabaseError) {
  TempFolder folder;
  // The file must have content, since SQLite takes an empty one for a new database. These bytes
  // lack the SQLite header text, and because SQLite reads the file lazily the error can come from
  // the first statement instead of from opening the handle.
  testing::write_file(folder.path() / kDatabaseFileName, std::string(4096, 'x'));
  auto library = open_library(folder.path());
  ASSERT_FALSE(library);
  EXPECT_EQ(library_error_display(library.error()), "library database: file is not a database");
}

TEST(OpenLibrary, FailingStepRollsTheWholeMigrationBack) {
  TempFolder folder;
  load_fixture(folder, 10);
  // Step 12 creates this table; steps 11 and before have already run by then.
  testing::run_sql(folder.path() / kDatabaseFileName, "CREATE TABLE routines (id TEXT);");
  // Version 10 holds old chord names that step 11 rewrites before step 12 fails on the existing
  // table. Equal bytes afterwards therefore show that step 11 was undone too, not only that the
  // failing step had no effect.
  std::string before = testing::read_file(folder.path() / kDatabaseFileName);
  auto library = open_library(folder.path());
  ASSERT_FALSE(library);
  EXPECT_EQ(library_error_display(library.error()), "library database: table routines already exists");
  EXPECT_EQ(testing::read_file(folder.path() / kDatabaseFileName), before);
}

// Both openers may see version 17 at first, but only one can hold the write lock. The other has to
// wait and then go by the version it finds under the lock; acting on the earlier number would run
// steps 18 to 22 a second time and fail or convert rows twice.
TEST(OpenLibrary, TwoOpenersOfAnOldFileMigrateItOnce) {
  // The interleaving of the threads differs from run to run, so the race is repeated, each time
  // with a new folder that starts again at version 17.
  for (int round = 0; round < 5; ++round) {
    TempFolder folder;
    load_fixture(folder, 17);
    std::atomic<int> ready{0};
    // Each thread writes only the slot of its own index, and the slots are read after both joins,
    // so they need no lock.
    std::optional<LibraryError> errors[2];
    auto open = [&](int i) {
      // Each thread counts itself in and then spins until both have arrived, so that the two opens
      // begin as close together as possible instead of one finishing before the other thread has
      // started.
      ++ready;
      while (ready < 2) std::this_thread::yield();
      auto library = open_library(folder.path());
      if (!library) errors[i] = library.error();
    };
    std::thread a(open, 0), b(open, 1);
    a.join();
    b.join();
    // The text after the arrows is evaluated only when the expectation fails, that is, when the
    // optional holds an error, so the dereference never meets an empty one.
    for (const auto& error : errors) EXPECT_FALSE(error) << library_error_display(*error);
    Library library = testing::open_or_fail(folder.path());
    EXPECT_EQ(testing::query_one(library.connection, "PRAGMA user_version"), "22");
  }
}

// Fixtures of older libraries, written by hand from the step table.
class Migration : public ::testing::TestWithParam<int> {};

// Migration names the fixture class of this unnamed namespace here, which hides the struct of the
// same name from the header. A library that started old must end with the same schema as one
// created new, so a step that only works on a new file's tables shows up as a difference.
TEST_P(Migration, OldLibraryEndsWithTheFreshSchema) {
  TempFolder fresh_folder, old_folder;
  Library fresh = testing::open_or_fail(fresh_folder.path());
  load_fixture(old_folder, GetParam());
  Library migrated = testing::open_or_fail(old_folder.path());
  EXPECT_EQ(testing::query_one(migrated.connection, "PRAGMA user_version"), "22");
  EXPECT_EQ(testing::normalised_schema(migrated.connection), testing::normalised_schema(fresh.connection));
  EXPECT_TRUE(testing::query_rows(migrated.connection, "PRAGMA foreign_key_check").empty());

  // The skip leaves the test at this point, but the checks above have already run and their
  // failures still count. Only the second opinion from the external program is lost.
  if (std::string(SQLDIFF_PROGRAM).empty()) GTEST_SKIP() << "sqldiff is not installed (Debian sqlite3-tools)";
  std::filesystem::path out = old_folder.path() / "sqldiff.txt";
  // The paths are quoted so that spaces in them survive the shell. The redirection of the error
  // stream comes after that of the output, so both land in the file and can be shown when the
  // command fails.
  std::string command = std::string(SQLDIFF_PROGRAM) + " --schema '" +
                        (fresh_folder.path() / kDatabaseFileName).string() + "' '" +
                        (old_folder.path() / kDatabaseFileName).string() + "' > '" + out.string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << testing::read_file(out);
  // A difference appears as text in the output, not as a failing exit status, so the status above
  // only tells that the program ran and this line does the comparing.
  EXPECT_EQ(testing::read_file(out), "");
}

// Each value is a starting point: 0 goes through steps 1 to 22, while 21 runs step 22 alone.
// Versions not listed are only passed through on the way from a lower one.
INSTANTIATE_TEST_SUITE_P(Fixtures, Migration, ::testing::Values(0, 3, 6, 8, 10, 13, 15, 17, 21));

// One query on a library that started at an older version. The query runs after the last step, so
// the expected rows must include what later steps do to the same data, not just the step named in
// the description.
struct Converted {
  int version;
  const char* what;
  const char* query;
  // One text for each row, with columns joined by bars. SQL NULL is written NULL, while empty text
  // leaves nothing between two bars, as in "NULL||100" for an absent bar number followed by empty
  // notes.
  std::vector<std::string> rows;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be listed by the raw bytes of the struct.
void PrintTo(const Converted& c, std::ostream* out) { *out << "v" << c.version << ": " << c.what; }

class MigratedRows : public ::testing::TestWithParam<Converted> {};

TEST_P(MigratedRows, AreConvertedAsTheStepsSay) {
  const Converted& c = GetParam();
  TempFolder folder;
  load_fixture(folder, c.version);
  Library library = testing::open_or_fail(folder.path());
  EXPECT_EQ(testing::query_rows(library.connection, c.query), c.rows) << c.what;
}

// The exact text is compared, so key order counts and booleans must be true and false, not
// SQLite's 1 and 0. The 8 comes from the exercise's bar range, first 3 to last 10: 10 - 3 + 1 = 8.
const char* kDefaultsAt100Every8 =
    R"({"countIn":true,"accents":[true,false,false,false],"subdivision":"none","ramp":{"on":false,"start":80,)"
    R"("target":100,"increase":4,"every":8},"round":60,"metronome":{"sound":"click","volume":100},)"
    R"("trackSounds":[],"trackVolumes":[]})";

// Two rows need tracing. From version 15 tab exercises end on click, but from 17 punk-skate-beat
// stays, because step 17 is not run again. In "--- --33 ---" each group is pack, tone and program
// of one track, with a dash for NULL, so only the middle track keeps a program, 33. In the step 9
// rows the ramp start is 80 at tempo 120 and 100, but 60 at tempo 60, and so does not exceed the
// tempo.
INSTANTIATE_TEST_SUITE_P(
    Steps, MigratedRows,
    ::testing::Values(
        Converted{6, "step 7: only untouched tabs lose the count-in",
                  "SELECT id, count_in, click_volume, retuning FROM tabs ORDER BY id",
                  {"t-loop|1|100|NULL", "t-slow|1|100|NULL", "t-untouched|0|100|NULL", "t-volume|1|100|NULL"}},
        Converted{3, "step 4: the last open time becomes the last play time; new settings take their defaults",
                  "SELECT id, folder_id, favorite, last_played_at, shown_track, speed_percent, count_in, click, "
                  "loop_on, loop_first_bar, loop_last_bar, notes, click_volume FROM tabs ORDER BY id",
                  {"t-never|NULL|0|NULL|NULL|100|0|0|0|NULL|NULL||100",
                   "t-opened|f-songs|1|2000|1|100|0|0|0|NULL|NULL||100"}},
        Converted{3, "step 16 reaches presets of early libraries", "SELECT sound FROM metronome_presets",
                  {"rock-halftime-sixteenths"}},
        Converted{6, "tab columns of earlier steps keep their values",
                  "SELECT last_played_at, notes, shown_track FROM tabs WHERE id = 't-volume'", {"2000|riff|2"}},
        Converted{6, "step 16: old groove sounds of presets",
                  "SELECT id, sound FROM metronome_presets ORDER BY id",
                  {"p-click|click", "p-groove64|click", "p-groove8|rock-straight-eighths"}},
        Converted{6, "step 18: track sounds keep only track and program",
                  "SELECT track, instrument_pack, instrument, program, tone_pack, tone, sound FROM tab_track_sounds "
                  "ORDER BY track",
                  {"0|NULL|NULL|NULL|NULL|NULL|NULL", "1|NULL|NULL|30|NULL|NULL|NULL"}},
        Converted{8, "step 9: practice settings from target and bar range",
                  "SELECT id, current_bpm, json_extract(practice, '$.ramp.start'), "
                  "json_extract(practice, '$.ramp.every') FROM exercises ORDER BY id",
                  {"e-long|120|80|32", "e-slow|60|60|4", "e-tab|100|80|8"}},
        Converted{8, "step 9: the practice text with JSON booleans",
                  "SELECT practice FROM exercises WHERE id = 'e-tab'", {kDefaultsAt100Every8}},
        Converted{10, "step 11: old chord names renamed, others kept",
                  "SELECT id, content FROM exercises WHERE id IN ('e-new', 'e-odd', 'e-old') ORDER BY id",
                  {R"(e-new|{"type":"chordChange", "chords":["C:major"]})",
                   R"(e-odd|{"type":"chordChange","chords":"x/C/chords-db"})",
                   R"(e-old|{"type":"chordChange","chords":["C:major","Bb:minor7","C:sixNine","x/Dbm/chords-db","guitar/Cmaj7"]})"}},
        Converted{10, "step 16: groove sound in an exercise's practice",
                  "SELECT practice FROM exercises WHERE id = 'e-scale'",
                  {R"({"countIn":false,"metronome":{"sound":"rock-halftime-sixteenths","volume":90}})"}},
        Converted{10, "step 15: old logs become exercise logs under their name",
                  "SELECT id, exercise_id, name, kind, tab_id FROM practice_logs ORDER BY id",
                  {"l-1|e-scale|Scale|exercise|NULL", "l-2|NULL|Gone|exercise|NULL"}},
        Converted{13, "step 14: bars hold the last block's end",
                  "SELECT id, bars FROM chord_progressions ORDER BY id",
                  {"cp-empty|1", "cp-exact|1", "cp-over|2"}},
        Converted{13, "rows of steps that already ran stay", "SELECT r.id, r.name, s.minutes FROM routine_steps s "
                  "JOIN routines r ON r.id = s.routine_id", {"r-1|Morning|10"}},
        Converted{15, "step 16: presets",
                  "SELECT id, sound FROM metronome_presets ORDER BY id",
                  {"p-16th|rock-halftime-sixteenths", "p-4th|punk-skate-beat", "p-7_4|click",
                   "p-beat|metal-blast-beat"}},
        Converted{15, "steps 16 and 17: tab exercises end on the click, others keep their beat",
                  "SELECT id, json_extract(practice, '$.metronome.sound') FROM exercises ORDER BY id",
                  {"e-custom-beat|metal-blast-beat", "e-scale-8th|rock-straight-eighths", "e-tab-groove|click",
                   "e-tab-punk|click"}},
        Converted{15, "logs of later kinds are kept", "SELECT kind, tab_id FROM practice_logs", {"tab|t-one"}},
        Converted{17, "step 17 does not run again; step 18 clears pack references",
                  "SELECT (SELECT json_extract(practice, '$.metronome.sound') FROM exercises), "
                  "group_concat(coalesce(instrument_pack, '-') || coalesce(tone, '-') || coalesce(program, '-'), ' ') "
                  "FROM tab_track_sounds",
                  {"punk-skate-beat|--- --33 ---"}},
        Converted{21, "step 22: no retunings yet; pack columns and tunings kept",
                  "SELECT e.retuning, e.pack_id, e.pack_version, e.pack_item, e.pack_place, t.retuning, "
                  "(SELECT strings FROM tunings) FROM exercises e, tabs t",
                  {"NULL|pack-1|2|Lesson.gp5|1|NULL|[38,45,50,55,59,62]"}}));

// One damaged JSON value in an old library: the steps that read it leave that
// row as it was, convert the others, and the library opens.
struct Damaged {
  int version;
  const char* what;
  // Runs after the fixture and before the open, so it must fit the tables of the old version. At
  // version 13, for instance, chord_progressions has no bars column yet and takes four values.
  const char* insert;
  // Selects the damaged row along with a healthy one where possible, so that a step which gives up
  // on the whole table at the first bad value is noticed too.
  const char* query;
  std::vector<std::string> rows;
};

void PrintTo(const Damaged& c, std::ostream* out) { *out << "v" << c.version << ": " << c.what; }

class DamagedRows : public ::testing::TestWithParam<Damaged> {};

// SQLite's JSON functions raise an error on malformed text, which would end the statement and with
// it the whole migration. The steps have to pass over such values, or one bad row would keep the
// user's library from opening.
TEST_P(DamagedRows, AreLeftAsTheyAre) {
  const Damaged& c = GetParam();
  TempFolder folder;
  load_fixture(folder, c.version);
  testing::run_sql(folder.path() / kDatabaseFileName, c.insert);
  auto library = open_library(folder.path());
  // This must stop the test on failure, because the lines below dereference the result.
  ASSERT_TRUE(library) << library_error_display(library.error());
  EXPECT_EQ(testing::query_one(library->connection, "PRAGMA user_version"), "22");
  EXPECT_EQ(testing::query_rows(library->connection, c.query), c.rows) << c.what;
}

// In step 14 a bar is 3840 units long and a started bar counts whole: an end at 3841 gives 2 bars,
// and in cp-text the plain text is passed over while 3840 + 3840 = 7680 also gives 2. Unreadable
// chords keep the default of 1. In the last case step 16 still renames the sound, as the practice
// is readable, but step 17 cannot tell from the broken content that this is a tab exercise, so the
// beat stays.
INSTANTIATE_TEST_SUITE_P(
    Steps, DamagedRows,
    ::testing::Values(
        Damaged{8, "step 9: a content that is not JSON has no bar range",
                "INSERT INTO exercises (id, name, target_bpm, content, created_at) "
                "VALUES ('e-bad', 'Bad', 100, '{\"type\":\"tab\",', 1);",
                "SELECT id, current_bpm, json_extract(practice, '$.ramp.every'), content FROM exercises "
                "WHERE id IN ('e-bad', 'e-tab') ORDER BY id",
                {R"(e-bad|100|4|{"type":"tab",)", R"(e-tab|100|8|{"type":"tab","track":0,"bars":{"first":3,"last":10}})"}},
        Damaged{10, "step 11: a content that is not JSON",
                "INSERT INTO exercises (id, name, target_bpm, content, created_at, current_bpm, practice) "
                "VALUES ('e-bad', 'Bad', 100, '{\"type\":\"tab\",', 1, 100, '{}');",
                "SELECT id, content FROM exercises WHERE id IN ('e-bad', 'e-old') ORDER BY id",
                {R"(e-bad|{"type":"tab",)",
                 R"(e-old|{"type":"chordChange","chords":["C:major","Bb:minor7","C:sixNine","x/Dbm/chords-db","guitar/Cmaj7"]})"}},
        Damaged{13, "step 14: chords that are not JSON, or a list holding a text",
                "INSERT INTO chord_progressions VALUES ('cp-bad', 'Bad', '[{\"start\":0', 1), "
                "('cp-text', 'Text', '[\"C:major\",{\"start\":3840,\"length\":3840}]', 2);",
                "SELECT id, bars, chords FROM chord_progressions WHERE id IN ('cp-bad', 'cp-over', 'cp-text') "
                "ORDER BY id",
                {R"(cp-bad|1|[{"start":0)",
                 R"(cp-over|2|[{"chord":"C:major","bass":null,"start":0,"length":3841}])",
                 R"(cp-text|2|["C:major",{"start":3840,"length":3840}])"}},
        Damaged{15, "step 16 and 17: a practice that is not JSON",
                "INSERT INTO exercises (id, name, target_bpm, content, created_at, current_bpm, practice) "
                "VALUES ('e-bad', 'Bad', 100, '{\"type\":\"tab\",\"track\":0}', 1, 100, "
                "'{\"metronome\":{\"sound\":\"groove4th\"');",
                "SELECT id, practice FROM exercises WHERE id IN ('e-bad', 'e-tab-groove') ORDER BY id",
                {R"(e-bad|{"metronome":{"sound":"groove4th")",
                 R"(e-tab-groove|{"countIn":true,"metronome":{"sound":"click","volume":100}})"}},
        Damaged{15, "step 17: a content that is not JSON",
                "INSERT INTO exercises (id, name, target_bpm, content, created_at, current_bpm, practice) "
                "VALUES ('e-bad', 'Bad', 100, '{\"type\":\"tab\",', 1, 100, "
                "'{\"metronome\":{\"sound\":\"groove8th\",\"volume\":100}}');",
                "SELECT id, content, practice FROM exercises WHERE id IN ('e-bad', 'e-tab-punk') ORDER BY id",
                {R"(e-bad|{"type":"tab",|{"metronome":{"sound":"rock-straight-eighths","volume":100}})",
                 R"(e-tab-punk|{"type":"tab","track":0,"bars":null}|{"metronome":{"sound":"click","volume":80}})"}}));

TEST(ChordNames, OldFormsAreRenamed) {
  struct Case {
    const char* old_name;
    const char* renamed;  // nullptr: stays
  };
  // The chord may itself contain a slash: in "x/C6/9/chords-db" only the first part and the ending
  // are removed, leaving C6/9. By the same rule "a/b/Ebmaj13/chords-db" leaves b/Ebmaj13, which
  // has no valid root. An unknown root or quality, an empty name, or a missing first part or
  // ending gives no result. A name already in the new form gives none either, so renaming twice
  // changes nothing.
  const Case cases[] = {
      {"x/C/chords-db", "C:major"},        {"x/Bbm7/chords-db", "Bb:minor7"},
      {"x/C6/9/chords-db", "C:sixNine"},   {"guitar/F#m6/9/chords-db", "F#:minorSixNine"},
      {"a/b/Ebmaj13/chords-db", nullptr},  {"y/Ebmaj13/chords-db", "Eb:major13"},
      {"y/Asus/chords-db", "A:sus4"},      {"y/G5/chords-db", "G:power"},
      {"y/Abdim7/chords-db", "Ab:diminished7"},
      {"x/Dbm/chords-db", nullptr},        {"guitar/Cmaj7", nullptr},
      {"x/Hm/chords-db", nullptr},         {"x/Cmadd11/chords-db", nullptr},
      {"C/chords-db", nullptr},            {"x//chords-db", nullptr},
      {"C:major", nullptr},
  };
  for (const Case& c : cases) {
    auto renamed = new_chord_name(c.old_name);
    if (c.renamed) {
      EXPECT_EQ(renamed, std::optional<std::string>(c.renamed)) << c.old_name;
    } else {
      EXPECT_EQ(renamed, std::nullopt) << c.old_name;
    }
  }
}

TEST(Migrations, TableHasOneEntryPerStep) {
  auto steps = migrations();
  // The size must match before the loop and the fixed index below can be trusted to mean step
  // numbers. Adding a step means adding an entry and raising kSchemaVersion together.
  ASSERT_EQ(steps.size(), kSchemaVersion);
  // Comparing the two null tests for inequality demands that exactly one of the pair is set; an
  // entry with both or with neither fails. Steps are counted from 1, hence the i + 1 in the
  // message.
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_NE(steps[i].sql == nullptr, steps[i].function == nullptr) << "step " << i + 1;
  // Index 10 is step 11. Position alone gives a step its number, so an entry inserted earlier in
  // the list would shift this one and renumber steps that existing files have already passed.
  EXPECT_EQ(steps[10].function, &migrate_chord_names);
}

TEST(Schema, TableRulesRefuseBadRows) {
  TempFolder folder;
  Library library = testing::open_or_fail(folder.path());
  // These parent rows let the cases below refer to a real tab, exercise and routine, so that a
  // refused row fails on the rule under test and not on a missing parent.
  ASSERT_TRUE(library.connection.execute_batch(
      "INSERT INTO tabs (id, title, file_name, created_at) VALUES ('t', 'T', 't.gp5', 1);"
      "INSERT INTO exercises (id, name, target_bpm, content, created_at) VALUES ('e', 'E', 100, '{}', 1);"
      "INSERT INTO routines (id, name, created_at) VALUES ('r', 'R', 1);"));
  struct Case {
    const char* sql;
    const char* message;
  };
  // SQLite puts the text of the CHECK into its message, so rewording a rule in the schema changes
  // the expected text even if its meaning stays. For the half-filled pack reference, pack_id IS
  // NULL is 0 and pack_version IS NULL is 1, and 0 = 1 is false, so the row is refused.
  const Case cases[] = {
      {"INSERT INTO routine_steps VALUES ('s', 'r', 0, 'e', 0)",
       "library database: CHECK constraint failed: minutes BETWEEN 1 AND 60"},
      {"INSERT INTO routine_steps VALUES ('s', 'r', 0, 'e', 61)",
       "library database: CHECK constraint failed: minutes BETWEEN 1 AND 60"},
      {"INSERT INTO progress_entries VALUES ('p', 'e', 1, 100, 'ok', 60)",
       "library database: CHECK constraint failed: rating IN ('good', 'medium', 'bad')"},
      {"INSERT INTO practice_logs (id, name, started_at, seconds, kind) VALUES ('l', 'n', 1, 1, 'song')",
       "library database: CHECK constraint failed: kind IN ('exercise', 'tab', 'metronome', 'chords', 'scale')"},
      {"INSERT INTO tab_track_sounds (tab_id, track, program) VALUES ('t', 0, 128)",
       "library database: CHECK constraint failed: program IS NULL OR program BETWEEN 0 AND 127"},
      {"INSERT INTO tab_track_sounds (tab_id, track, sound, program) VALUES ('t', 0, 'bass', 3)",
       "library database: CHECK constraint failed: sound IS NULL OR (sound IN ('distortion', 'crunch', 'clean', "
       "'bass') AND program IS NULL)"},
      {"INSERT INTO tabs (id, folder_id, title, file_name, created_at) VALUES ('t2', 'nowhere', 'T', 'x', 1)",
       "library database: FOREIGN KEY constraint failed"},
      {"INSERT INTO exercises (id, name, target_bpm, content, created_at, pack_id) VALUES ('e2', 'E', 1, '{}', 1, 'p')",
       "library database: CHECK constraint failed: (pack_id IS NULL) = (pack_version IS NULL) AND (pack_id IS NULL) "
       "= (pack_item IS NULL)"},
      {"INSERT INTO exercises (id, name, target_bpm, content, created_at, pack_id, pack_version, pack_item, "
       "pack_place) VALUES ('e2', 'E', 1, '{}', 1, 'p', 1, 'i', 0)",
       "library database: CHECK constraint failed: pack_place IS NULL OR (pack_id IS NOT NULL AND pack_place >= 1)"},
      {"INSERT INTO exercises (id, name, target_bpm, content, created_at, pack_place) "
       "VALUES ('e2', 'E', 1, '{}', 1, 1)",
       "library database: CHECK constraint failed: pack_place IS NULL OR (pack_id IS NOT NULL AND pack_place >= 1)"},
      {"INSERT INTO tab_track_sounds (tab_id, track, instrument_pack) VALUES ('t', 0, 'p')",
       "library database: CHECK constraint failed: (instrument_pack IS NULL) = (instrument IS NULL)"},
      {"INSERT INTO tab_track_sounds (tab_id, track, instrument_pack, instrument, program) VALUES ('t', 0, 'p', 'i', 3)",
       "library database: CHECK constraint failed: instrument IS NULL OR program IS NULL"},
      {"INSERT INTO tab_track_sounds (tab_id, track, tone) VALUES ('t', 0, 'x')",
       "library database: CHECK constraint failed: (tone_pack IS NULL) = (tone IS NULL)"},
      {"INSERT INTO tunings VALUES ('c', 'N', 'guitar', '[]', NULL, 2, 1)",
       "library database: CHECK constraint failed: flats IN (0, 1)"},
  };
  for (const Case& c : cases) {
    // A refused statement stores nothing, which is why the cases can use the same ids again and do
    // not depend on their order, apart from the last one.
    Status status = library.connection.execute_batch(c.sql);
    ASSERT_FALSE(status) << c.sql;
    EXPECT_EQ(library_error_display(status.error()), c.message);
  }
  // Extended result codes are on.
  EXPECT_EQ(sqlite3_errcode(library.connection.handle()), SQLITE_CONSTRAINT_CHECK);
}

TEST(Schema, DeletingRowsFollowsTheForeignKeys) {
  TempFolder folder;
  Library library = testing::open_or_fail(folder.path());
  // Parents are inserted before the rows that refer to them, since the keys are enforced at each
  // statement. The deletes go one table at a time: folders only clears folder_id, so the tab and
  // exercise are still there for the next two deletes, which cascade to their own rows and clear
  // the ids in the logs.
  ASSERT_TRUE(library.connection.execute_batch(R"sql(
    INSERT INTO folders VALUES ('f', 'tabs', 'F', '', 1);
    INSERT INTO metronome_presets VALUES ('p', 'f', 'P', 1, 4, 1, 'none', 'click', 0, 1, 1, 1, 1, 0, 0, 1, NULL);
    INSERT INTO tabs (id, folder_id, title, file_name, created_at) VALUES ('t', 'f', 'T', 't.gp5', 1);
    INSERT INTO tab_track_volumes VALUES ('t', 0, 50);
    INSERT INTO tab_track_sounds (tab_id, track, program) VALUES ('t', 0, 3);
    INSERT INTO exercises (id, folder_id, name, target_bpm, content, created_at) VALUES ('e', 'f', 'E', 1, '{}', 1);
    INSERT INTO progress_entries VALUES ('g', 'e', 1, 100, 'good', 60);
    INSERT INTO routines (id, name, created_at) VALUES ('r', 'R', 1);
    INSERT INTO routine_steps VALUES ('s', 'r', 0, 'e', 5);
    INSERT INTO practice_logs VALUES ('l1', 'e', 'E', 1, 1, 'exercise', NULL), ('l2', NULL, 'T', 1, 1, 'tab', 't');
    DELETE FROM folders;
    DELETE FROM tabs;
    DELETE FROM exercises;
  )sql"));
  // NULL here is the helper's text for an SQL NULL. It also shows that the preset outlived its
  // folder, since a cascade would have left no row to read.
  EXPECT_EQ(testing::query_one(library.connection, "SELECT folder_id FROM metronome_presets"), "NULL");
  // Counts cannot be negative, so a sum of 0 means that each of the four tables is empty. The
  // routine itself is not counted, because only its step depended on the exercise.
  EXPECT_EQ(testing::query_one(library.connection,
                               "SELECT (SELECT count(*) FROM tab_track_volumes) + (SELECT count(*) FROM "
                               "tab_track_sounds) + (SELECT count(*) FROM progress_entries) + (SELECT count(*) FROM "
                               "routine_steps)"),
            "0");
  // Logs are kept as a record of past practice: they lose the link to the deleted exercise or tab
  // but hold its name in a column of their own.
  EXPECT_EQ(testing::query_rows(library.connection, "SELECT id, exercise_id, tab_id FROM practice_logs ORDER BY id"),
            (std::vector<std::string>{"l1|NULL|NULL", "l2|NULL|NULL"}));
}

// Creating ids this fast puts many of them in the same millisecond, so the time part alone cannot
// order them; the generator has to keep later ids greater within one millisecond as well. Code may
// then sort by id to get the order of creation.
TEST(Ids, LaterIdsAreGreaterVersion7Texts) {
  std::string previous = new_id();
  for (int i = 0; i < 1000; ++i) {
    std::string id = new_id();
    // 32 hexadecimal digits and 4 hyphens. The length is asserted before the fixed positions below
    // are read.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '7');
    // Position 14 holds the version digit and position 19 the variant, whose top two bits are 1
    // and 0. That leaves the digits 8 (1000) to b (1011).
    EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
    EXPECT_LT(previous, id);
    previous = id;
  }
  // A lower bound that tells the unit: a clock in seconds would give a number about a thousand
  // times too small and fail.
  EXPECT_GT(now_ms(), 1'600'000'000'000);
}

}  // namespace
}  // namespace chordova::library
