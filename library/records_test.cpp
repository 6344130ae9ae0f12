// Folders, presets, routines, practice logs, progress entries, custom
// tunings and chord progressions on a real library file.
#include <gtest/gtest.h>

#include "library/folders.h"
#include "library/practice_logs.h"
#include "library/presets.h"
#include "library/progressions.h"
#include "library/routines.h"
#include "library/test_library.h"
#include "library/tunings.h"

namespace chordova::library {
namespace {

using testing::TempFolder;

// Each test gets a temporary folder of its own with a library opened in it, so no rows carry over
// from one test to the next.
class Records : public ::testing::Test {
 protected:
  Records() : library(testing::open_or_fail(folder.path())) {}

  // A failed assertion here returns from this helper only; the test is marked as failed but runs
  // on.
  void sql(const std::string& text) { ASSERT_TRUE(library.connection.execute_batch(text)) << text; }
  // Several columns come back joined by a bar, as in 3|0.
  std::string one(const std::string& query) { return testing::query_one(library.connection, query); }

  // Must stay declared before library: members are built in this order, and the constructor opens
  // the library at folder.path(). It is also destroyed last, after the connection.
  TempFolder folder;
  Library library;
};

TEST_F(Records, FoldersAreTrimmedListedPerCollectionAndEmptiedOnDelete) {
  auto named = create_folder(library.connection, Collection::Tabs, "  Riffs \u3000");
  // A blank name on creation falls back to a default, while a blank rename further down changes
  // nothing.
  auto blank = create_folder(library.connection, Collection::Tabs, " \t\n");
  auto presets = create_folder(library.connection, Collection::Presets, "Warm-ups");
  ASSERT_TRUE(named && blank && presets);
  EXPECT_EQ(named->name, "Riffs");
  EXPECT_EQ(blank->name, "New Folder");
  auto tabs = list_folders(library.connection, Collection::Tabs);
  ASSERT_TRUE(tabs);
  EXPECT_EQ(*tabs, (std::vector<Folder>{*blank, *named}));  // later first, also within one millisecond
  // In SQL, joining with NULL gives NULL, so getting the bare library name back shows that
  // order_key is stored as an empty string.
  EXPECT_EQ(one("SELECT library || order_key FROM folders WHERE id = '" + presets->id + "'"), "metronome_presets");

  ASSERT_TRUE(rename_folder(library.connection, named->id, "   "));
  ASSERT_TRUE(rename_folder(library.connection, blank->id, " Solos "));
  EXPECT_EQ(one("SELECT group_concat(name, ',') FROM (SELECT name FROM folders ORDER BY name)"),
            "Riffs,Solos,Warm-ups");

  sql("INSERT INTO tabs (id, folder_id, title, file_name, created_at) VALUES ('a', '" + named->id +
      "', 'A', 'a', 1), ('b', '" + named->id + "', 'B', 'b', 2), ('c', '" + named->id + "', 'C', 'c', 3)");
  // The request is out of order and holds an id that isn't in the folder. The answer is a, c: x is
  // dropped, and b is left out because it wasn't asked for.
  std::vector<std::string> asked = {"c", "x", "a"};
  auto items = list_folder_items(library.connection, named->id, Collection::Tabs, asked);
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (std::vector<std::string>{"a", "c"}));
  // The collection counts as well as the folder id: the same folder asked for exercises gives
  // nothing.
  EXPECT_TRUE(list_folder_items(library.connection, named->id, Collection::Exercises, asked)->empty());
  EXPECT_TRUE(list_folder_items(library.connection, named->id, Collection::Tabs, {})->empty());

  ASSERT_TRUE(delete_folder(library.connection, named->id));
  // count(*) counts rows and count(folder_id) only those with a folder, so 3|0 means the tabs
  // outlive their folder and belong to none.
  EXPECT_EQ(one("SELECT count(*), count(folder_id) FROM tabs"), "3|0");
  // Deleting a folder that doesn't exist is a success.
  EXPECT_TRUE(delete_folder(library.connection, "nothing"));
  EXPECT_EQ(collection_from_table("tabs"), Collection::Tabs);
  EXPECT_EQ(collection_from_table("tunings"), std::nullopt);
}

TEST_F(Records, FailedFolderDeleteChangesNothing) {
  auto f = create_folder(library.connection, Collection::Tabs, "F");
  ASSERT_TRUE(f);
  // The trigger makes the folder's DELETE fail. ABORT undoes just that statement, so a change made
  // by an earlier statement of delete_folder would come back only through a rollback.
  sql("INSERT INTO tabs (id, folder_id, title, file_name, created_at) VALUES ('a', '" + f->id + "', 'A', 'a', 1);"
      "CREATE TRIGGER no_delete BEFORE DELETE ON folders BEGIN SELECT RAISE(ABORT, 'kept'); END");
  Status status = delete_folder(library.connection, f->id);
  ASSERT_FALSE(status);
  EXPECT_EQ(library_error_display(status.error()), "library database: kept");
  EXPECT_EQ(one("SELECT folder_id FROM tabs"), f->id);
  // Autocommit is on again only when no transaction has been left open after the failure.
  EXPECT_TRUE(library.connection.is_autocommit());
}

TEST(Accents, FromBits) {
  struct Case {
    std::uint32_t bits, beats;
    std::vector<bool> flags;
  };
  // Expected for 40 beats with only bit 31 set: the flags stop at 32, and the last one is true.
  std::vector<bool> thirty_two(32, false);
  thirty_two.back() = true;
  const Case cases[] = {{5, 4, {true, false, true, false}}, {5, 2, {true, false}}, {0x80000000u, 40, thirty_two},
                        {7, 0, {}}};
  for (const Case& c : cases) {
    EXPECT_EQ(accents_from_bits(c.bits, c.beats), c.flags);
    if (c.beats <= 32) {
      // The round trip starts from the flags because bits past the beat count are lost: 5 with 2
      // beats gives true, false, which packs to 1 and not 5.
      EXPECT_EQ(accents_from_bits(accents_to_bits(c.flags), c.beats), c.flags);
    }
  }
}

TEST_F(Records, PresetsReadAndChange) {
  // These inserts name no columns, so the values follow the table's column order, and a new column
  // would break them. After the name come bpm 180, beats 4 and accent bits 5.
  sql("INSERT INTO folders VALUES ('f', 'metronome_presets', 'F', '', 1);"
      "INSERT INTO metronome_presets VALUES ('p', NULL, 'Fast', 180, 4, 5, 'eighth', 'punk-skate-beat', 1, 120, "
      "180, 5, 2, 0, 0, 1000, 1000)");
  // EXPECT is used because ASSERT returns without a value, which a lambda returning a Preset can't
  // do.
  auto read = [&]() {
    auto statement = library.connection.prepare("SELECT * FROM metronome_presets");
    EXPECT_TRUE(statement);
    EXPECT_TRUE(*statement->step());
    Row row = statement->row();
    Preset p = read_preset_row(row);
    // The message is built only when the check fails, so the error is dereferenced only when there
    // is one.
    EXPECT_TRUE(row.ok()) << library_error_display(*row.error());
    return p;
  };
  Preset p = read();
  EXPECT_EQ(p, (Preset{"p", std::nullopt, "Fast", 180, 4, {true, false, true, false}, "eighth", "punk-skate-beat",
                       true, Ramp{120, 180, 5, 2}, false, false, 1000, 1000}));
  ASSERT_TRUE(rename_preset(library.connection, "p", " \n"));
  ASSERT_TRUE(rename_preset(library.connection, "p", " Faster "));
  ASSERT_TRUE(move_preset(library.connection, "p", std::string("f")));
  ASSERT_TRUE(set_preset_favorite(library.connection, "p", true));
  ASSERT_TRUE(mark_preset_played(library.connection, "p"));
  Preset changed = read();
  EXPECT_EQ(changed.name, "Faster");
  EXPECT_EQ(changed.folder_id, std::optional<std::string>("f"));
  EXPECT_TRUE(changed.favorite);
  // The row was inserted with 1000, so a larger value shows that the current time in milliseconds
  // was written.
  EXPECT_GT(*changed.last_played_at, 1000);
  // The folder must exist; an unknown id makes the update fail.
  EXPECT_FALSE(move_preset(library.connection, "p", std::string("nowhere")));

  // One below and one above what 32 unsigned bits hold, as 4294967296 is 2 to the power 32. SQLite
  // stores both, so the range is checked on reading.
  for (const char* bad : {"-1", "4294967296"}) {
    sql(std::string("UPDATE metronome_presets SET accents = ") + bad);
    auto statement = library.connection.prepare("SELECT * FROM metronome_presets");
    ASSERT_TRUE(statement && *statement->step());
    Row row = statement->row();
    // The returned preset is ignored, because the failure is reported through the row.
    read_preset_row(row);
    ASSERT_FALSE(row.ok()) << bad;
    EXPECT_EQ(row.error()->kind, LibraryErrorKind::Database);
  }
}

TEST_F(Records, RoutinesAreStoredWholeOrNotAtAll) {
  sql("INSERT INTO exercises (id, name, target_bpm, content, created_at) VALUES ('e1', 'E1', 100, '{}', 1), "
      "('e2', 'E2', 100, '{}', 2)");
  // 1 and 60 are the ends of the allowed minutes. e1 comes twice, so a step needs an id of its own
  // and can't be known by its exercise.
  std::vector<RoutineStepFields> steps = {{"e1", 1}, {"e2", 60}, {"e1", 5}};
  auto routine = insert_routine(library.connection, "  Morning ", steps);
  ASSERT_TRUE(routine);
  EXPECT_EQ(routine->name, "Morning");
  ASSERT_EQ(routine->steps.size(), 3u);
  EXPECT_NE(routine->steps[0].id, routine->steps[2].id);
  // Each step prints as position, exercise, colon, minutes: 0e1:1 is position 0, exercise e1, 1
  // minute. Positions count from 0 in the order given.
  EXPECT_EQ(one("SELECT group_concat(position || exercise_id || ':' || minutes, ' ') FROM "
                "(SELECT * FROM routine_steps ORDER BY position)"),
            "0e1:1 1e2:60 2e1:5");
  {
    // The enclosing block ends the statement's life, so no read is still open when later calls
    // write.
    auto statement = library.connection.prepare("SELECT * FROM routine_steps ORDER BY position");
    ASSERT_TRUE(statement);
    auto listed = list_routine_steps(*statement);
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, routine->steps);
  }
  {
    auto statement = library.connection.prepare("SELECT * FROM routines");
    ASSERT_TRUE(statement && *statement->step());
    Row row = statement->row();
    Routine read = read_routine_row(row);
    Routine expected = *routine;
    // read_routine_row fills only the routine's own columns; its steps come from
    // list_routine_steps.
    expected.steps.clear();
    EXPECT_EQ(read, expected);
  }
  auto empty = insert_routine(library.connection, "Empty", {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->steps.empty());

  struct Case {
    const char* name;
    std::vector<RoutineStepFields> steps;
    const char* error;
  };
  // Two of the cases have a good first step before a bad one, so a refusal must also leave nothing
  // of the part that was fine.
  const Case refusals[] = {
      {"   ", {{"e1", 5}}, "a name can't be blank"},
      {"Bad", {{"e1", 5}, {"missing", 5}}, "a routine out of range"},
      {"Bad", {{"e1", 5}, {"e2", 0}}, "a routine out of range"},
      {"Bad", {{"e1", 61}}, "a routine out of range"},
  };
  for (const Case& c : refusals) {
    auto refused = insert_routine(library.connection, c.name, c.steps);
    ASSERT_FALSE(refused);
    EXPECT_EQ(library_error_display(refused.error()), c.error);
  }
  // Only Morning and Empty are stored, with the three steps of Morning; the refused routines left
  // neither a routine nor a step.
  EXPECT_EQ(one("SELECT (SELECT count(*) FROM routines) || '/' || (SELECT count(*) FROM routine_steps)"), "2/3");
  EXPECT_TRUE(library.connection.is_autocommit());

  const std::string step = routine->steps[0].id;
  // The values just outside 1 to 60; changing a step keeps the same limits as storing a routine.
  for (std::uint32_t minutes : {0u, 61u}) {
    Status status = set_step_minutes(library.connection, step, minutes);
    ASSERT_FALSE(status);
    EXPECT_EQ(library_error_display(status.error()), "a routine out of range");
  }
  ASSERT_TRUE(set_step_minutes(library.connection, step, 60));
  ASSERT_TRUE(set_routine_favorite(library.connection, routine->id, true));
  EXPECT_EQ(one("SELECT minutes FROM routine_steps WHERE id = '" + step + "'"), "60");
  EXPECT_EQ(one("SELECT favorite FROM routines WHERE id = '" + routine->id + "'"), "1");
}

TEST_F(Records, LogsAndProgress) {
  // The values follow the tables' column order, which differs from the structs: a log's kind and
  // tab come last, and a progress entry has its rating before its seconds.
  sql("INSERT INTO exercises (id, name, target_bpm, content, created_at) VALUES ('e', 'Scales', 100, '{}', 1);"
      "INSERT INTO tabs (id, title, file_name, created_at) VALUES ('t', 'Song', 's', 1);"
      "INSERT INTO practice_logs VALUES ('l1', 'e', 'Scales', 10, 60, 'exercise', NULL), "
      "('l2', NULL, 'Song', 20, 30, 'tab', 't');"
      "INSERT INTO progress_entries VALUES ('g1', 'e', 5, 90, 'good', 60), ('g2', 'e', 6, 95, 'medium', 30)");
  EXPECT_EQ(*query_one_text(library.connection, NameQuery::ExerciseName, "e"), "Scales");
  EXPECT_EQ(*query_one_text(library.connection, NameQuery::TabTitle, "t"), "Song");
  for (NameQuery query : {NameQuery::ExerciseName, NameQuery::TabTitle}) {
    // Pasted into the SQL, this id would match every row. Finding none shows that it is compared
    // as a plain value.
    auto missing = query_one_text(library.connection, query, "' OR 1 = 1 --");
    ASSERT_FALSE(missing);
    EXPECT_EQ(library_error_display(missing.error()), "a rating or practice log out of range");
  }

  auto logs = library.connection.prepare("SELECT * FROM practice_logs ORDER BY started_at, id");
  ASSERT_TRUE(logs);
  std::vector<PracticeLog> read;
  // step gives true while there is a row. Dereferencing it relies on the step itself not failing.
  while (*logs->step()) {
    Row row = logs->row();
    read.push_back(read_practice_log_row(row));
    ASSERT_TRUE(row.ok());
  }
  EXPECT_EQ(read, (std::vector<PracticeLog>{{"l1", PracticeLogKind::Exercise, "e", std::nullopt, "Scales", 10, 60},
                                            {"l2", PracticeLogKind::Tab, std::nullopt, "t", "Song", 20, 30}}));

  auto all = library.connection.prepare("SELECT * FROM progress_entries ORDER BY recorded_at, id");
  ASSERT_TRUE(all);
  auto entries = list_progress(*all);
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (std::vector<ProgressEntry>{{"g1", "e", 5, 90, 60, ProgressRating::Good},
                                                  {"g2", "e", 6, 95, 30, ProgressRating::Medium}}));
  auto one_exercise = library.connection.prepare("SELECT * FROM progress_entries WHERE exercise_id = ?1");
  ASSERT_TRUE(one_exercise);
  one_exercise->with("e");
  EXPECT_EQ(list_exercise_progress(*one_exercise, "e")->size(), 2u);

  // Stored names outside the lists make the whole list fail.
  sql("PRAGMA ignore_check_constraints = 1; UPDATE practice_logs SET kind = 'song' WHERE id = 'l2';"
      "UPDATE progress_entries SET rating = 'ok' WHERE id = 'g2'; PRAGMA ignore_check_constraints = 0");
  auto logs_again = library.connection.prepare("SELECT * FROM practice_logs ORDER BY started_at, id");
  ASSERT_TRUE(logs_again);
  std::optional<LibraryError> failure;
  // The first log still reads well, so the failure is set by the second row, whose kind was
  // changed above. The error is copied out because the row lives for one turn of the loop.
  while (*logs_again->step() && !failure) {
    Row row = logs_again->row();
    read_practice_log_row(row);
    failure = row.error();
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(library_error_display(*failure), "library database: unknown kind");
  auto entries_again = library.connection.prepare("SELECT * FROM progress_entries ORDER BY recorded_at, id");
  ASSERT_TRUE(entries_again);
  // The first entry is still valid, yet the result is an error and not a shorter list.
  auto failed = list_progress(*entries_again);
  ASSERT_FALSE(failed);
  EXPECT_EQ(library_error_display(failed.error()), "library database: unknown rating");
}

TEST_F(Records, CountsTheLibrary) {
  EXPECT_EQ(*count_library(library.connection), (LibraryCounts{0, 0, 0, 0, 0, 0}));
  sql("INSERT INTO tabs (id, title, file_name, created_at) VALUES ('t1', 'A', 'a', 1), ('t2', 'B', 'b', 1);"
      "INSERT INTO folders VALUES ('f', 'tabs', 'F', '', 1);"
      "INSERT INTO chord_progressions VALUES ('c', 'C', '[]', 1, 1)");
  // In field order: two tabs, no exercises, routines or presets, one progression and one folder.
  EXPECT_EQ(*count_library(library.connection), (LibraryCounts{2, 0, 0, 0, 1, 1}));
}

TEST_F(Records, CustomTuningChecks) {
  // The strings are valid, so in cases built straight from this helper only the name or the
  // instrument decides.
  auto tuning = [](std::string name, std::string instrument = "guitar") {
    return TuningFields{std::move(name), std::move(instrument), {38, 45, 50, 55, 59, 64}, std::nullopt, false};
  };
  // Stores the name that the check returns, which is the trimmed one, and not the name in the
  // fields.
  auto store = [&](const TuningFields& f) {
    auto name = check_tuning_fields(library.connection, f, std::nullopt);
    ASSERT_TRUE(name);
    ASSERT_TRUE(insert_tuning(library.connection, Tuning{"custom-" + new_id(), *name, f.instrument, f.strings,
                                                         f.short_string, f.flats, now_ms()}));
  };
  std::string forty;
  // Each character here is two bytes in UTF-8, so the text is 40 characters but 80 bytes. The
  // cases below show that the limit counts characters.
  for (int i = 0; i < 40; ++i) forty += "\xC3\xA9";
  struct Case {
    const char* what;
    TuningFields fields;
    bool passes;
  };
  auto with_strings = [&](std::vector<std::uint8_t> strings, std::optional<std::uint8_t> short_string = {}) {
    TuningFields f = tuning("Mine");
    f.strings = std::move(strings);
    f.short_string = short_string;
    return f;
  };
  // The pairs mark the limits: 3 to 10 strings, pitches 12 to 84, and a short_string that is an
  // index from 0, so 2 is the last of three strings. Shipped names are compared without regard to
  // case, and only within the same instrument.
  const Case cases[] = {
      {"40 characters", tuning(forty), true},
      {"41 characters", tuning(forty + "x"), false},
      {"blank", tuning(" \t "), false},
      {"unknown instrument", tuning("Mine", "Guitar"), false},
      {"shipped name in lower case", tuning("drop d"), false},
      {"shipped name of another instrument", tuning("drop d", "bass"), true},
      {"3 strings", with_strings({40, 45, 50}), true},
      {"10 strings", with_strings(std::vector<std::uint8_t>(10, 40)), true},
      {"2 strings", with_strings({40, 45}), false},
      {"11 strings", with_strings(std::vector<std::uint8_t>(11, 40)), false},
      {"pitches 12 and 84", with_strings({12, 50, 84}), true},
      {"pitch 11", with_strings({11, 50, 60}), false},
      {"pitch 85", with_strings({40, 50, 85}), false},
      {"short string last", with_strings({40, 45, 50}, 2), true},
      {"short string past the end", with_strings({40, 45, 50}, 3), false},
  };
  for (const Case& c : cases) {
    auto name = check_tuning_fields(library.connection, c.fields, std::nullopt);
    EXPECT_EQ(name.has_value(), c.passes) << c.what;
    if (!name) {
      EXPECT_EQ(library_error_display(name.error()), "a tuning out of range") << c.what;
    }
  }
  EXPECT_EQ(*check_tuning_fields(library.connection, tuning("  Spaced  "), std::nullopt), "Spaced");

  // Stored out of order and in mixed case. The listing ignores case, giving alpha, B, Zeta; plain
  // byte order would put B first.
  store(tuning("Zeta"));
  store(tuning("alpha"));
  store(tuning("B"));
  auto listed = list_custom_tunings(library.connection);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].name, "alpha");
  EXPECT_EQ((*listed)[1].name, "B");
  EXPECT_EQ((*listed)[0].strings, (std::vector<std::uint8_t>{38, 45, 50, 55, 59, 64}));
  // Strings are stored as compact JSON without spaces, though reading also accepts spaces, as a
  // later step shows.
  EXPECT_EQ(one("SELECT strings FROM tunings LIMIT 1"), "[38,45,50,55,59,64]");

  // A reference into listed, which therefore has to stay unchanged while alpha is in use.
  const Tuning& alpha = (*listed)[0];
  EXPECT_TRUE(check_tuning_fields(library.connection, tuning("Alpha"), alpha.id));        // its own name
  EXPECT_FALSE(check_tuning_fields(library.connection, tuning("ZETA"), alpha.id));        // another's name
  // The same name as before, but without an id to leave out of the comparison, so it clashes with
  // the stored alpha.
  EXPECT_FALSE(check_tuning_fields(library.connection, tuning("ALPHA"), std::nullopt));
  EXPECT_TRUE(check_tuning_fields(library.connection, tuning("ALPHA", "bass"), std::nullopt));
  EXPECT_EQ(*count_custom_tunings(library.connection), 3u);
  ASSERT_TRUE(check_tuning_room(library.connection));
  // The counter runs from 4 to 200 and adds 197 rows to the three already stored. At 200 custom
  // tunings there is no room for another.
  sql("WITH RECURSIVE n(i) AS (SELECT 4 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
      "INSERT INTO tunings SELECT 'custom-' || i, 'T' || i, 'bass', '[28,33,38]', NULL, 0, i FROM n");
  Status full = check_tuning_room(library.connection);
  ASSERT_FALSE(full);
  EXPECT_EQ(library_error_display(full.error()), "a tuning out of range");
  // Removes the 197 added rows, which are the only bass ones, so B is at index 1 of the listing
  // again.
  sql("DELETE FROM tunings WHERE instrument = 'bass'");

  sql("UPDATE tunings SET strings = '[40, 45, 50]' WHERE name = 'B'");
  EXPECT_EQ((*list_custom_tunings(library.connection))[1].strings, (std::vector<std::uint8_t>{40, 45, 50}));
  // Text after the closing bracket makes the strings unreadable, and one such row fails the whole
  // listing.
  sql("UPDATE tunings SET strings = '[40,45,50]x' WHERE name = 'B'");
  EXPECT_FALSE(list_custom_tunings(library.connection));
  EXPECT_FALSE(check_tuning_fields(library.connection, tuning("New"), std::nullopt));  // the listing fails
  // The strings are repaired first, so only short_string is at fault: 256 is one more than 8 bits
  // can hold.
  sql("UPDATE tunings SET strings = '[40,45,50]', short_string = 256 WHERE name = 'B'");
  EXPECT_FALSE(list_custom_tunings(library.connection));
}

TEST_F(Records, ScaleTuningCheck) {
  // The one custom tuning with a row; custom-gone in the cases below has none.
  sql("INSERT INTO tunings VALUES ('custom-a', 'Mine', 'guitar', '[38,45,50,55,59,62]', NULL, 0, 1)");
  using Strings = std::vector<std::uint8_t>;
  auto scale = [](std::string tuning, std::optional<Strings> strings) {
    return ExerciseContent{ScaleContent{std::move(tuning), std::move(strings), 0, "ionian"}};
  };
  struct Case {
    const char* what;
    ExerciseContent content;
    std::optional<ExerciseContent> previous;
    bool passes;
  };
  // Without earlier content, a scale's strings must be given and must equal those of the tuning it
  // names. With earlier content, the same tuning and strings pass even if the tuning is gone, so
  // an exercise can still be saved after its tuning was deleted. One changed pitch, 50 to 51, ends
  // that exception.
  const Case cases[] = {
      {"not a scale", CustomContent{}, std::nullopt, true},
      {"shipped, same pitches", scale("standardE", Strings{40, 45, 50, 55, 59, 64}), std::nullopt, true},
      {"shipped, other pitches", scale("standardE", Strings{40, 45, 50, 55, 59, 63}), std::nullopt, false},
      {"no strings", scale("standardE", std::nullopt), std::nullopt, false},
      {"custom, same pitches", scale("custom-a", Strings{38, 45, 50, 55, 59, 62}), std::nullopt, true},
      {"custom without a row", scale("custom-gone", Strings{38, 45, 50}), std::nullopt, false},
      {"unknown shipped id", scale("nothing", Strings{38, 45, 50}), std::nullopt, false},
      {"kept from the stored content", scale("custom-gone", Strings{38, 45, 50}),
       scale("custom-gone", Strings{38, 45, 50}), true},
      {"kept, both without strings", scale("custom-gone", std::nullopt), scale("custom-gone", std::nullopt), true},
      {"stored had other strings", scale("custom-gone", Strings{38, 45, 50}),
       scale("custom-gone", Strings{38, 45, 51}), false},
  };
  for (const Case& c : cases) {
    auto checked = check_scale_tuning(library.connection, c.content, c.previous ? &*c.previous : nullptr);
    // Two answers are kept apart here: the result says whether the check could run, and the bool
    // inside it whether the tuning fits. A mismatch is false, not an error.
    ASSERT_TRUE(checked) << c.what;
    EXPECT_EQ(*checked, c.passes) << c.what;
  }
}

TEST_F(Records, ProgressionsListAndRename) {
  // One block from 0 to 3840 fills exactly one bar, so it is in range with bars set to 1.
  std::vector<Block> blocks = {{"C:major", std::nullopt, 0, 3840, std::nullopt}};
  auto chords = write_progression_chords(blocks, 1);
  ASSERT_TRUE(chords);
  ChordProgression older{"p1", "Older", blocks, 1, 1000};
  ChordProgression newer{"p2", "Newer", blocks, 1, 2000};
  ASSERT_TRUE(insert_progression(library.connection, older, *chords));
  ASSERT_TRUE(insert_progression(library.connection, newer, *chords));
  EXPECT_EQ(*list_progressions(library.connection), (std::vector<ChordProgression>{newer, older}));
  // Both the blank rename and the one for an unknown id succeed without changing a row.
  ASSERT_TRUE(rename_progression(library.connection, "p1", "  "));
  ASSERT_TRUE(rename_progression(library.connection, "p1", " Renamed "));
  ASSERT_TRUE(rename_progression(library.connection, "nothing", "Name"));
  // The text is stored unchecked: an empty list reads back well, although write_progression_chords
  // would refuse to produce it.
  ASSERT_TRUE(update_progression(library.connection, "p2", "Two", "[]", 2));
  auto listed = list_progressions(library.connection);
  ASSERT_TRUE(listed);
  // p2 stays first because the update leaves created_at alone.
  EXPECT_EQ((*listed)[0].name, "Two");
  EXPECT_EQ((*listed)[0].bars, 2u);
  EXPECT_EQ((*listed)[1].name, "Renamed");
  // Valid JSON, but the block has only a chord. start is looked up before length, so the error
  // names start.
  sql("UPDATE chord_progressions SET chords = '[{\"chord\":\"C\"}]' WHERE id = 'p1'");
  auto failed = list_progressions(library.connection);
  ASSERT_FALSE(failed);
  EXPECT_EQ(library_error_display(failed.error()), "library database: missing field `start`");
  // With the unreadable row gone, the listing works again.
  ASSERT_TRUE(delete_progression(library.connection, "p1"));
  EXPECT_EQ(list_progressions(library.connection)->size(), 1u);
}

TEST_F(Records, StatementsAreReusedFromTheCache) {
  // Walks the connection's own list of prepared statements, starting from null, so idle statements
  // kept for reuse are counted together with those in use.
  auto prepared = [&] {
    int n = 0;
    for (sqlite3_stmt* s = nullptr; (s = sqlite3_next_stmt(library.connection.handle(), s));) ++n;
    return n;
  };
  // Taken first, as the open library may already hold statements; only the difference matters.
  int before = prepared();
  { ASSERT_TRUE(library.connection.prepare("SELECT count(*) FROM tabs")); }
  { ASSERT_TRUE(library.connection.prepare("SELECT count(*) FROM tabs")); }
  // Each prepare above ends its scope before the next, so the second gets the idle statement back
  // and two calls add only one.
  EXPECT_EQ(prepared(), before + 1);
  auto held = library.connection.prepare("SELECT 'held'");
  ASSERT_TRUE(held);
  // Each text is different and its statement goes idle at once, so 40 of them overflow the cap of
  // 16.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(library.connection.prepare("SELECT " + std::to_string(i)));
  EXPECT_EQ(prepared(), 16 + 1);  // idle ones are capped; the one in use stays
  // The held statement must still run after all the others have come and gone.
  ASSERT_TRUE(*held->step());
  EXPECT_EQ(held->row().text_at(0), "held");
}

}  // namespace
}  // namespace chordova::library
