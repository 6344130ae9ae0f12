// The library commands on a real library, through the dispatcher.
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/library/test_service.h"

namespace chordova::app::library_service {
namespace {

using base::Json;
using testing::Service;
namespace fs = std::filesystem;

class LibraryCommands : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, so every test starts on its own newly opened
  // library and none sees another's rows.
  void SetUp() override { service_.open_library(); }

  // For calls that have to succeed. The expectation is not fatal, since a function that returns a
  // value cannot use ASSERT: a failed call is reported with its body and the test runs on. An
  // empty body gives a null value instead of a parse error.
  Json ok(const std::string& command, const Json& args = Json::object()) {
    auto outcome = service_.call(command, args.dump());
    EXPECT_TRUE(outcome.ok) << command << ": " << outcome.body;
    return outcome.body.empty() ? Json() : outcome.json();
  }
  // Ends each row with a line break, so two results compare equal only when their rows match one
  // by one.
  std::string rows(const std::string& sql) {
    std::string out;
    for (const auto& row : store::testing::query_rows(service_.library().connection, sql)) out += row + "\n";
    return out;
  }
  // Every row of every table, to prove that a refused command changed nothing.
  std::string everything() {
    // Each table's rows follow its name, so a mismatch shows where it lies. Sorting by the first
    // two columns keeps the text from depending on the order in which SQLite happens to return the
    // rows. A new table has to be added to this list, or changes to it go unnoticed.
    std::string out;
    for (const char* table : {"folders", "metronome_presets", "tabs", "tab_track_volumes", "tab_track_sounds",
                              "exercises", "progress_entries", "practice_logs", "routines", "routine_steps",
                              "chord_progressions", "tunings"})
      out += std::string(table) + ":\n" + rows(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2");
    return out;
  }
  // Only the beats and the accents vary. Their counts need not agree, which lets a test pass too
  // many or too few accents.
  Json preset_settings(std::uint32_t beats, Json accents) {
    return {{"bpm", 100}, {"beats", beats}, {"accents", accents}, {"subdivision", "eighth"}, {"sound", "click"},
            {"rampOn", false}, {"ramp", {{"start", 80}, {"target", 120}, {"increase", 4}, {"every", 2}}},
            {"countIn", true}};
  }
  // Content of type "custom" needs no tab file, so this is the shortest way to an exercise that
  // other records can refer to.
  Json custom_exercise(const std::string& name) {
    return ok("library_create_exercise",
              {{"fields", {{"name", name}, {"instructions", ""}, {"targetBpm", 90}, {"content", {{"type", "custom"}}}}}});
  }

  Service service_;
};

TEST_F(LibraryCommands, BadValuesAnswerTheirTextAndChangeNothing) {
  // These items are stored through the same commands with accepted values, so the cases below can
  // aim one bad value at a record that exists.
  Json tab_folder = ok("library_create_folder", {{"collection", "tabs"}, {"name", "Tabs"}});
  Json exercise = custom_exercise("Free");
  Json routine = ok("library_create_routine", {{"name", "R"}, {"steps", {{{"exerciseId", exercise["id"]}, {"minutes", 5}}}}});
  Json tuning = ok("library_create_tuning", {{"fields", {{"name", "Mine"}, {"instrument", "guitar"},
                                                         {"strings", {40, 45, 50}}, {"flats", false}}}});
  Json preset = ok("library_save_preset", {{"name", "P"}, {"settings", preset_settings(4, {true})}});
  const std::string id = exercise["id"];
  const std::string step = routine["steps"][0]["id"];
  struct Case {
    const char* command;
    Json args;
    // Null where only the refusal counts and its wording is left open.
    const char* answer;
    // Whether the change event is expected although the command fails: true once the library
    // itself was asked, false for an argument that could not be read.
    bool event;
  };
  const Json blocks = Json::array({{{"chord", "C:major"}, {"start", 0}, {"length", 480}}});
  const fs::path fifo = service_.folder() / "pipe.gp5";
  // Opening a pipe for reading blocks until somebody writes to it, and nobody does here. The
  // command must therefore find out that the path is no regular file before it reads; otherwise
  // the test would hang. The case with /dev/zero is the counterpart, a file that opens at once and
  // never ends.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Tab content needs a source. The same fields are refused as an exercise out of range when no
  // source is given, and get as far as the file check when one is.
  const Json tab_fields = {{"name", "T"}, {"instructions", ""}, {"targetBpm", 90}, {"content", {{"type", "tab"}, {"track", 0}}}};
  // Several values lie just past a limit: 10001 characters of notes where 10000 are allowed, 2
  // seconds of practice where another test stores 3, and 61 minutes for a step where another test
  // stores 60. The routine update pairs a new name and a good first step with a second step of 0
  // minutes, so a change written in part would show. The last case passes a tuning as an array of
  // four values where five are accepted elsewhere.
  const Case cases[] = {
      {"library_save_preset", {{"name", "  "}, {"settings", preset_settings(4, {true})}}, "a name can't be blank", true},
      {"library_move_preset", {{"id", preset["id"]}, {"folderId", "none"}}, "library database: FOREIGN KEY constraint failed", true},
      {"library_edit_tab", {{"id", "t"}, {"title", " "}, {"artist", ""}}, "a name can't be blank", true},
      {"library_set_tab_practice",
       {{"id", "t"}, {"practice", {{"speedPercent", 4}, {"countIn", false}, {"click", false}, {"loopOn", false},
                                   {"trackVolumes", Json::array()}, {"clickVolume", 100}}}},
       "practice settings out of range", true},
      {"library_set_tab_notes", {{"id", "t"}, {"notes", std::string(10001, 'n')}},
       "notes can be up to 10000 characters long", true},
      {"library_set_tab_track_sound", {{"id", "t"}, {"sound", {{"track", 0}, {"program", 128}}}},
       "a track's sound out of range", true},
      {"library_set_tab_retuning", {{"id", "t"}, {"retuning", {{"track", 0}, {"strings", {40, 45}}, {"capo", 0}, {"shift", 0}}}},
       "a tuning to play in out of range", true},
      {"library_update_exercise",
       {{"id", id}, {"fields", {{"name", "X"}, {"instructions", ""}, {"targetBpm", 90},
                                {"content", {{"type", "chordChange"}, {"chords", {"C:major"}}}}}}},
       "an exercise out of range", true},
      {"library_create_exercise",
       {{"fields", {{"name", "T"}, {"instructions", ""}, {"targetBpm", 90}, {"content", {{"type", "tab"}, {"track", 0}}}}}},
       "an exercise out of range", true},
      {"library_create_exercise", {{"fields", tab_fields}, {"source", {{"path", fifo.string()}}}},
       "library file: not a file", true},
      {"library_create_exercise", {{"fields", tab_fields}, {"source", {{"path", "/dev/zero"}}}},
       "library file: not a file", true},
      {"library_set_exercise_target", {{"id", id}, {"targetBpm", 301}}, "an exercise out of range", true},
      {"library_set_exercise_current_bpm", {{"id", id}, {"bpm", 29}}, "an exercise out of range", true},
      {"library_set_exercise_practice", {{"id", id}, {"practice", {{"round", 45}}}}, "an exercise out of range", true},
      {"library_set_exercise_retuning",
       {{"id", id}, {"retuning", {{"track", 0}, {"strings", {40, 45, 50}}, {"capo", 0}, {"shift", 0}}}},
       "a tuning to play in out of range", true},
      {"library_move_exercise", {{"id", id}, {"folderId", "none"}}, nullptr, true},
      {"library_duplicate_exercise", {{"id", "none"}}, nullptr, false},
      {"library_add_progress_entry", {{"id", id}, {"bpm", 301}, {"rating", "good"}, {"seconds", 3}},
       "a rating or practice log out of range", true},
      {"library_add_progress_entry", {{"id", "none"}, {"bpm", 120}, {"rating", "good"}, {"seconds", 3}},
       "a rating or practice log out of range", true},
      {"library_log_practice", {{"played", {{"kind", "metronome"}, {"name", "M"}}}, {"startedAt", 1}, {"seconds", 2}},
       "a rating or practice log out of range", true},
      {"library_log_practice", {{"played", {"tab", "none"}}, {"startedAt", 1}, {"seconds", 30}},
       "a rating or practice log out of range", true},
      {"library_create_routine", {{"name", "R2"}, {"steps", {{{"exerciseId", id}, {"minutes", 61}}}}},
       "a routine out of range", true},
      {"library_update_routine",
       {{"id", routine["id"]}, {"name", "New"}, {"steps", {{{"exerciseId", id}, {"minutes", 1}}, {{"exerciseId", id}, {"minutes", 0}}}}},
       "a routine out of range", true},
      {"library_set_routine_step_minutes", {{"stepId", step}, {"minutes", 0}}, "a routine out of range", true},
      {"library_duplicate_routine", {{"id", "none"}}, "a routine out of range", true},
      {"library_create_progression", {{"name", " "}, {"chords", Json::array()}, {"bars", 1}}, "a name can't be blank", true},
      {"library_create_progression", {{"name", "P"}, {"chords", blocks}, {"bars", 17}},
       "a chord progression out of range", true},
      {"library_update_progression", {{"id", "x"}, {"name", "P"}, {"chords", Json::array()}, {"bars", 1}},
       "a chord progression out of range", true},
      {"library_create_tuning", {{"fields", {{"name", "standard"}, {"instrument", "guitar"}, {"strings", {40, 45, 50}}, {"flats", false}}}},
       "a tuning out of range", true},
      {"library_update_tuning",
       {{"id", tuning["id"]}, {"fields", {{"name", "x"}, {"instrument", "Guitar"}, {"strings", {40, 45, 50}}, {"flats", false}}}},
       "a tuning out of range", true},
      {"library_import_tab", {{"path", "/"}, {"title", "T"}, {"artist", ""}, {"folderId", tab_folder["id"]}},
       "library file: not a file", true},
      {"library_create_routine", {{"name", "R"}, {"steps", {{{"exerciseId", id}, {"minutes", -1}}}}}, nullptr, false},
      {"library_create_tuning", {{"fields", {"n", "guitar", {40}, nullptr}}}, nullptr, false},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, so a difference is blamed on the command that made it and not on
    // an earlier one.
    std::string before = everything();
    auto outcome = service_.call(c.command, c.args.dump());
    EXPECT_FALSE(outcome.ok) << c.command << " " << c.args.dump();
    if (c.answer) EXPECT_EQ(outcome.text(), c.answer) << c.command;
    EXPECT_EQ(outcome.changed(), c.event) << c.command << " " << c.args.dump() << " " << outcome.body;
    // Compares all the listed tables and not only the one the command is about, so side effects
    // are caught too.
    EXPECT_EQ(everything(), before) << c.command;
  }
  // No such preset: nothing to move, no foreign key to break.
  EXPECT_EQ(service_.call("library_move_preset", R"({"id":"p","folderId":"none"})").body, "null");
}

// Each change command on an existing item: its answer, its event, and what a
// fresh connection on the database file reads afterwards.
TEST_F(LibraryCommands, ChangeCommandsStoreTheirEffect) {
  fs::path source = service_.folder() / "Song.gp5";
  // The bytes are not a real tab, so importing the file and making an exercise from it must work
  // without parsing them.
  store::testing::write_file(source, "tab bytes");
  Json preset = ok("library_save_preset", {{"name", "P"}, {"settings", preset_settings(4, {true})}});
  Json folder = ok("library_create_folder", {{"collection", "tabs"}, {"name", "Old"}});
  Json tab = ok("library_import_tab", {{"path", source.string()}, {"title", "Song"}, {"artist", ""}});
  // Gives the tab a practice log. Deleting the tab later has to keep this log and only clear its
  // tab_id, which is the 1 in the expected "0 1".
  ok("library_log_practice", {{"played", {"tab", tab["id"]}}, {"startedAt", 1000}, {"seconds", 60}});
  Json tab_fields = {{"name", "Riff"}, {"instructions", ""}, {"targetBpm", 100}, {"content", {{"type", "tab"}, {"track", 0}}}};
  Json exercise = ok("library_create_exercise", {{"fields", tab_fields}, {"source", {{"path", source.string()}}}});
  // Its single step refers to the exercise, so deleting the exercise has to take the step along
  // and leave the routine: "0 0 1" for exercises, steps and routines.
  Json routine = ok("library_create_routine", {{"name", "R"}, {"steps", {{{"exerciseId", exercise["id"]}, {"minutes", 5}}}}});
  Json progression = ok("library_create_progression",
                        {{"name", "Loop"}, {"chords", {{{"chord", "C:major"}, {"start", 0}, {"length", 3840}}}}, {"bars", 1}});
  // The array form gives the fields by position; the null stands in the place of "short", which
  // another test fills with 2.
  Json tuning = ok("library_create_tuning", {{"fields", {"Mine", "guitar", {40, 45, 50}, nullptr, false}}});
  // Played before the marks below, so that a mark that stored nothing shows.
  store::testing::run_sql(service_.folder() / "library.sqlite", "UPDATE metronome_presets SET last_played_at = 1");
  const fs::path tab_file = service_.library().tabs_folder / tab["fileName"].get<std::string>();
  const fs::path exercise_file = service_.library().exercises_folder / exercise["fileName"].get<std::string>();
  // Without this check a file that was never stored would later pass as deleted.
  ASSERT_TRUE(fs::exists(tab_file));
  ASSERT_TRUE(fs::exists(exercise_file));

  // Read before any command runs, so a mark made by a command cannot be earlier. The comparison is
  // done in SQL and gives 1 for a fresh time, 0 for an old one and NULL if no time was stored.
  const std::string now = std::to_string(store::now_ms());
  // Puts the id in single quotes for use as an SQL text literal.
  auto id = [](const Json& record) { return "'" + record["id"].get<std::string>() + "'"; };
  struct Case {
    const char* command;
    Json args;
    std::string query;
    const char* stored;
    // A file that must no longer exist after the command; left empty where no file is involved.
    fs::path gone;
  };
  // The order matters, because each case works on what the earlier ones left. A blank name leaves
  // the old one in place, so "Warm-ups" and "Slow" are expected twice. The tab is moved into the
  // folder and then, with no folderId, out of it. Deletions come after the other cases for the
  // same item, and the exercise goes before the routine, whose survival its query counts.
  const Case cases[] = {
      {"library_rename_folder", {{"id", folder["id"]}, {"name", "  Warm-ups\t"}},
       "SELECT name FROM folders WHERE id = " + id(folder), "Warm-ups"},
      {"library_rename_folder", {{"id", folder["id"]}, {"name", " \n "}},
       "SELECT name FROM folders WHERE id = " + id(folder), "Warm-ups"},
      {"library_rename_preset", {{"id", preset["id"]}, {"name", " Slow "}},
       "SELECT name || ' ' || bpm FROM metronome_presets WHERE id = " + id(preset), "Slow 100"},
      {"library_rename_preset", {{"id", preset["id"]}, {"name", "  "}},
       "SELECT name FROM metronome_presets WHERE id = " + id(preset), "Slow"},
      {"library_set_preset_favorite", {{"id", preset["id"]}, {"favorite", true}},
       "SELECT favorite FROM metronome_presets WHERE id = " + id(preset), "1"},
      {"library_mark_preset_played", {{"id", preset["id"]}},
       "SELECT last_played_at >= " + now + " FROM metronome_presets WHERE id = " + id(preset), "1"},
      {"library_delete_preset", {{"id", preset["id"]}}, "SELECT count(*) FROM metronome_presets", "0"},
      {"library_set_tab_shown_track", {{"id", tab["id"]}, {"track", 3}},
       "SELECT shown_track FROM tabs WHERE id = " + id(tab), "3"},
      {"library_mark_tab_played", {{"id", tab["id"]}},
       "SELECT last_played_at >= " + now + " FROM tabs WHERE id = " + id(tab), "1"},
      {"library_move_tab", {{"id", tab["id"]}, {"folderId", folder["id"]}},
       "SELECT folder_id = " + id(folder) + " FROM tabs WHERE id = " + id(tab), "1"},
      {"library_move_tab", {{"id", tab["id"]}}, "SELECT folder_id FROM tabs WHERE id = " + id(tab), "NULL"},
      {"library_delete_tab", {{"id", tab["id"]}},
       "SELECT (SELECT count(*) FROM tabs) || ' ' || (SELECT count(*) FROM practice_logs WHERE tab_id IS NULL)",
       "0 1", tab_file},
      {"library_set_exercise_favorite", {{"id", exercise["id"]}, {"favorite", true}},
       "SELECT favorite FROM exercises WHERE id = " + id(exercise), "1"},
      {"library_mark_exercise_played", {{"id", exercise["id"]}},
       "SELECT last_played_at >= " + now + " FROM exercises WHERE id = " + id(exercise), "1"},
      {"library_set_routine_favorite", {{"id", routine["id"]}, {"favorite", true}},
       "SELECT favorite FROM routines WHERE id = " + id(routine), "1"},
      {"library_delete_exercise", {{"id", exercise["id"]}},
       "SELECT (SELECT count(*) FROM exercises) || ' ' || (SELECT count(*) FROM routine_steps) || ' ' || "
       "(SELECT count(*) FROM routines)",
       "0 0 1", exercise_file},
      {"library_delete_routine", {{"id", routine["id"]}}, "SELECT count(*) FROM routines", "0"},
      {"library_rename_progression", {{"id", progression["id"]}, {"name", " Blues "}},
       "SELECT name || ' ' || json_array_length(chords) FROM chord_progressions WHERE id = " + id(progression),
       "Blues 1"},
      {"library_rename_progression", {{"id", progression["id"]}, {"name", "\t"}},
       "SELECT name FROM chord_progressions WHERE id = " + id(progression), "Blues"},
      {"library_delete_progression", {{"id", progression["id"]}}, "SELECT count(*) FROM chord_progressions", "0"},
      {"library_delete_tuning", {{"id", tuning["id"]}}, "SELECT count(*) FROM tunings", "0"},
  };
  for (const Case& c : cases) {
    auto outcome = service_.call(c.command, c.args.dump());
    EXPECT_TRUE(outcome.ok) << c.command << ": " << outcome.body;
    EXPECT_EQ(outcome.body, "null") << c.command;
    EXPECT_TRUE(outcome.changed()) << c.command;
    // A second connection sees only what was committed. A change still inside an open transaction
    // on the service's connection would be missing here.
    auto reader = store::Connection::open(service_.folder() / "library.sqlite");
    ASSERT_TRUE(reader);
    EXPECT_EQ(store::testing::query_one(*reader, c.query), c.stored) << c.command << " " << c.args.dump();
    if (!c.gone.empty()) EXPECT_FALSE(fs::exists(c.gone)) << c.command;
  }
  // The listings have to agree with the tables: the deleted items are gone, while the folder that
  // once held the tab is still there under its new name.
  EXPECT_TRUE(ok("library_tabs")["tabs"].empty());
  EXPECT_TRUE(ok("library_exercises")["exercises"].empty());
  EXPECT_TRUE(ok("library_tunings").empty());
  EXPECT_EQ(ok("library_tabs")["folders"][0]["name"], "Warm-ups");
}

// Tabs in created order, ties by id, each with its own track rows whatever
// order they were stored in; texts escaped; a listing of nothing but tabs.
TEST_F(LibraryCommands, TheTabListingKeepsItsExactText) {
  // Rows go in by SQL because the commands would choose ids and times themselves, and the text
  // below needs fixed ones. Two tabs share the time 20, so the id decides between them: the one
  // ending in 2 comes before the one ending in 1, and the tab from time 10 comes last. The volumes
  // are stored out of order, track 4 before track 0 for the oldest tab, and must come out as
  // [[0,110],[4,10]].
  store::testing::run_sql(service_.folder() / "library.sqlite", R"sql(
    INSERT INTO folders (id, library, name, created_at) VALUES ('f1', 'tabs', 'Blues', 5);
    INSERT INTO tabs (id, folder_id, title, artist, file_name, favorite, created_at, last_played_at, shown_track,
                      speed_percent, count_in, click, loop_on, loop_first_bar, loop_last_bar, click_volume, notes,
                      retuning)
    VALUES ('0190aaaa-0000-7000-8000-000000000002', 'f1', 'Say "hi"', 'Bjørk', 'b.gp5', 1, 20, 30, 2, 75, 1, 1, 1,
            3, 9, 90, 'line one
line two\', '{"track":1,"strings":[38,45,50,55,59,64],"capo":2,"shift":-1}'),
           ('0190aaaa-0000-7000-8000-000000000001', NULL, 'Alpha', '', 'a.gp5', 0, 20, NULL, NULL, 100, 0, 0, 0,
            NULL, NULL, 100, '', NULL),
           ('0190aaaa-0000-7000-8000-000000000003', NULL, 'Old', 'Band', 'c.gp4', 0, 10, NULL, NULL, 50, 0, 0, 0,
            NULL, NULL, 100, '', NULL);
    INSERT INTO tab_track_volumes (tab_id, track, percent) VALUES
      ('0190aaaa-0000-7000-8000-000000000003', 4, 10), ('0190aaaa-0000-7000-8000-000000000002', 1, 80),
      ('0190aaaa-0000-7000-8000-000000000003', 0, 110), ('0190aaaa-0000-7000-8000-000000000002', 0, 60),
      ('0190aaaa-0000-7000-8000-000000000001', 5, 70);
    INSERT INTO tab_track_sounds (tab_id, track, sound, program) VALUES
      ('0190aaaa-0000-7000-8000-000000000002', 2, NULL, 33), ('0190aaaa-0000-7000-8000-000000000003', 0, 'bass', NULL),
      ('0190aaaa-0000-7000-8000-000000000002', 0, 'crunch', NULL);
  )sql");
  auto outcome = service_.call("library_tabs", "{}");
  ASSERT_TRUE(outcome.ok) << outcome.body;
  // Compared as text and not as parsed JSON, which also fixes the order of the members, the
  // spacing and the escapes. The line break in the notes becomes \n and the single backslash is
  // doubled, while the ø stays as it is. Two loop columns become one pair, [3,9], or null when
  // both are NULL, and the retuning stored as text appears as an object.
  EXPECT_EQ(outcome.body,
      R"json({"tabs":[{"id":"0190aaaa-0000-7000-8000-000000000002","folderId":"f1","title":"Say \"hi\"","artist":"Bjørk","fileName":"b.gp5","favorite":true,"createdAt":20,"lastPlayedAt":30,"shownTrack":2,"practice":{"speedPercent":75,"countIn":true,"click":true,"loopOn":true,"loopBars":[3,9],"trackVolumes":[[0,60],[1,80]],"clickVolume":90},"notes":"line one\nline two\\","trackSounds":[{"track":0,"sound":"crunch","program":null},{"track":2,"sound":null,"program":33}],"retuning":{"track":1,"strings":[38,45,50,55,59,64],"capo":2,"shift":-1}},)json"
      R"json({"id":"0190aaaa-0000-7000-8000-000000000001","folderId":null,"title":"Alpha","artist":"","fileName":"a.gp5","favorite":false,"createdAt":20,"lastPlayedAt":null,"shownTrack":null,"practice":{"speedPercent":100,"countIn":false,"click":false,"loopOn":false,"loopBars":null,"trackVolumes":[[5,70]],"clickVolume":100},"notes":"","trackSounds":[],"retuning":null},)json"
      R"json({"id":"0190aaaa-0000-7000-8000-000000000003","folderId":null,"title":"Old","artist":"Band","fileName":"c.gp4","favorite":false,"createdAt":10,"lastPlayedAt":null,"shownTrack":null,"practice":{"speedPercent":50,"countIn":false,"click":false,"loopOn":false,"loopBars":null,"trackVolumes":[[0,110],[4,10]],"clickVolume":100},"notes":"","trackSounds":[{"track":0,"sound":"bass","program":null}],"retuning":null}],"folders":[{"id":"f1","name":"Blues","createdAt":5}]})json");
}

// Saves presets whose accents do not fit their beats and checks what the answer makes of them.
TEST_F(LibraryCommands, PresetsKeepMinOfBeatsAndThirtyTwoAccents) {
  struct Case {
    std::uint32_t beats;
    Json accents;
    Json answered;
  };
  // Extra accents are cut and missing ones filled with false: 3 beats keep the first three of
  // five, 6 beats add five false values to the one given, and 0 beats leave an empty list without
  // being refused.
  const Case cases[] = {
      {3, {true, false, false, true, true}, {true, false, false}},
      {6, {true}, {true, false, false, false, false, false}},
      {0, {true}, Json::array()},
  };
  for (const Case& c : cases) {
    Json preset = ok("library_save_preset", {{"name", " Groove "}, {"settings", preset_settings(c.beats, c.accents)}});
    EXPECT_EQ(preset["accents"], c.answered) << c.beats;
    EXPECT_EQ(preset["name"], "Groove");
    // A new preset counts as played at the moment it was made, so the time is never null in the
    // answer.
    EXPECT_EQ(preset["lastPlayedAt"], preset["createdAt"]);
  }
  // Here beats and accents agree at 40, so only the upper limit can shorten the list to 32.
  Json forty = ok("library_save_preset", {{"name", "Long"}, {"settings", preset_settings(40, Json(std::vector<bool>(40, true)))}});
  EXPECT_EQ(forty["accents"].size(), 32u);
  Json list = ok("library_presets");
  // Three presets from the loop and the long one. The one saved last stands first.
  EXPECT_EQ(list["presets"].size(), 4u);
  EXPECT_EQ(list["presets"][0]["id"], forty["id"]);
  EXPECT_TRUE(list["folders"].empty());
}

TEST_F(LibraryCommands, DeletingAFolderDeletesTheListedItemsAndFreesTheRest) {
  // A blank name is accepted for a new folder and replaced with a default, whereas renaming a
  // folder to a blank name keeps the old one.
  Json folder = ok("library_create_folder", {{"collection", "presets"}, {"name", ""}});
  EXPECT_EQ(folder["name"], "New Folder");
  std::vector<std::string> presets;
  for (int i = 0; i < 3; ++i) {
    Json p = ok("library_save_preset", {{"name", "P" + std::to_string(i)}, {"settings", preset_settings(4, {true})}});
    // Moving is a step of its own, since the save call passes no folder.
    ok("library_move_preset", {{"id", p["id"]}, {"folderId", folder["id"]}});
    presets.push_back(p["id"]);
  }
  Json exercise = custom_exercise("Filed");
  // The folder was made for presets, yet the exercise is accepted into it. It therefore shows what
  // happens to an item of another collection when the folder goes.
  ok("library_move_exercise", {{"id", exercise["id"]}, {"folderId", folder["id"]}});
  // Names two of the three presets and one id that matches nothing, which must not make the
  // command fail. The third preset and the exercise are left out on purpose: they have to survive
  // without a folder.
  ok("library_delete_folder", {{"id", folder["id"]}, {"items", {presets[0], presets[1], "elsewhere"}}});
  Json list = ok("library_presets");
  ASSERT_EQ(list["presets"].size(), 1u);
  EXPECT_EQ(list["presets"][0]["id"], presets[2]);
  EXPECT_TRUE(list["presets"][0]["folderId"].is_null());
  EXPECT_TRUE(ok("library_exercises")["exercises"][0]["folderId"].is_null());
}

TEST_F(LibraryCommands, ExercisesAreCreatedFromFilesAndTabsAndDuplicatedWithTheirFile) {
  // The capital extension is deliberate: the stored file is named after the exercise's id and must
  // keep the extension exactly as written.
  fs::path source = service_.folder() / "Song.GP5";
  store::testing::write_file(source, "tab bytes");
  Json tab_fields = {{"name", "Riff"}, {"instructions", " slow "}, {"targetBpm", 100},
                     {"content", {{"type", "tab"}, {"track", 0}, {"bars", {{"first", 3}, {"last", 6}}}}}};
  Json from_path = ok("library_create_exercise", {{"fields", tab_fields}, {"source", {{"path", source.string()}}}});
  EXPECT_EQ(from_path["fileName"], from_path["id"].get<std::string>() + ".GP5");
  EXPECT_EQ(from_path["instructions"], "slow");
  // The request said nothing about practice or a current tempo. The answer fills in defaults,
  // among them a ramp step every 4, and the current tempo starts at the target of 100.
  EXPECT_EQ(from_path["practice"]["ramp"]["every"], 4);
  EXPECT_EQ(from_path["currentBpm"], 100);

  Json tab = ok("library_import_tab", {{"path", source.string()}, {"title", "Song"}, {"artist", ""}});
  // The retuning is set on the tab alone. tab_fields has none, so the shift of -2 found in the new
  // exercise can only have come from the tab it was made from.
  ok("library_set_tab_retuning", {{"id", tab["id"]}, {"retuning", {{"track", 0}, {"strings", {38, 45, 50}}, {"capo", 0}, {"shift", -2}}}});
  Json from_tab = ok("library_create_exercise", {{"fields", tab_fields}, {"source", {{"tab", tab["id"]}}}});
  EXPECT_EQ(from_tab["retuning"]["shift"], -2);

  // A source tab that does not exist fails like a missing file. The event still follows, because
  // the library had been asked.
  auto missing_tab = service_.call("library_create_exercise", Json{{"fields", tab_fields}, {"source", {{"tab", "gone"}}}}.dump());
  EXPECT_EQ(missing_tab.text(), "library file: entity not found");
  EXPECT_TRUE(missing_tab.changed());

  auto copy = service_.call("library_duplicate_exercise", Json{{"id", from_path["id"]}}.dump());
  ASSERT_TRUE(copy.ok) << copy.body;
  EXPECT_TRUE(copy.changed());
  EXPECT_EQ(copy.json()["name"], "Riff copy");
  // Copies a copy, so the suffix is added once more rather than recognised and kept single.
  auto copy_of_copy = ok("library_duplicate_exercise", {{"id", copy.json()["id"]}});
  EXPECT_EQ(copy_of_copy["name"], "Riff copy copy");
  auto bytes = service_.call("library_read_exercise", Json{{"id", copy_of_copy["id"]}}.dump());
  // The file comes back as its bare bytes, not wrapped in JSON. They have passed through two
  // copies by now, so this also shows that each copy got a file with the full content.
  EXPECT_EQ(bytes.body, "tab bytes");

  // Removes the file behind the library's back while its record stays.
  fs::remove(service_.library().exercises_folder / from_tab["fileName"].get<std::string>());
  auto vanished = service_.call("library_duplicate_exercise", Json{{"id", from_tab["id"]}}.dump());
  // A lost file gets an answer of its own, with a "missing" flag beside the message, so a caller
  // can tell it from other failures. No event follows, since nothing was stored.
  EXPECT_EQ(vanished.body, R"({"missing":true,"message":"library file: entity not found"})");
  EXPECT_TRUE(vanished.events.empty());
  // The exercise from the file, the one from the tab and the two copies; the failed attempts left
  // no record.
  EXPECT_EQ(ok("library_exercises")["exercises"].size(), 4u);
}

TEST_F(LibraryCommands, ProgressLogsRoutinesProgressionsAndTunings) {
  Json exercise = custom_exercise("Scales");
  const std::string id = exercise["id"];
  // The highest tempo carries the rating "bad", so the best good tempo is 90 and not 120. The
  // first element spells out std::pair so that the type of the whole list can be deduced from it.
  for (auto [bpm, rating] : {std::pair{80, "good"}, {90, "good"}, {120, "bad"}})
    ok("library_add_progress_entry", {{"id", id}, {"bpm", bpm}, {"rating", rating}, {"seconds", 0}});
  Json listed = ok("library_exercises")["exercises"][0];
  EXPECT_EQ(listed["bestGoodBpm"], 90);
  EXPECT_EQ(ok("library_exercise_progress", {{"id", id}}).size(), 3u);
  // Checks which member is written first, and so the order within the answer.
  EXPECT_EQ(ok("library_progress_entries")[0].begin().key(), "exerciseId");
  // Here "played" is an array of kind and value; the next call uses an object with its kind in
  // second place. Both forms are accepted.
  ok("library_log_practice", {{"played", {"scale", "  Dorian "}}, {"startedAt", 1000}, {"seconds", 3}});
  ok("library_log_practice", {{"played", {{"id", id}, {"kind", "exercise"}}}, {"startedAt", 2000}, {"seconds", 60}});
  Json logs = ok("library_practice_logs", {{"from", 1000}});
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0]["name"], "Dorian");
  // The log call gave only the exercise's id, so this name was looked up from the exercise.
  EXPECT_EQ(logs[1]["name"], "Scales");
  // The lower bound is inclusive: 1000 finds the log that started at 1000, 1001 finds only the one
  // from 2000.
  EXPECT_EQ(ok("library_practice_logs", {{"from", 1001}}).size(), 1u);
  ok("library_clear_progress", {{"id", id}});
  EXPECT_TRUE(ok("library_exercise_progress", {{"id", id}}).empty());

  // One step is an object and the other an array of id and minutes. They also sit on the two
  // limits, 1 and 60, just inside the refused 0 and 61.
  Json routine = ok("library_create_routine", {{"name", "  Daily\t"}, {"steps", {{{"exerciseId", id}, {"minutes", 1}}, {id, 60}}}});
  EXPECT_EQ(routine["name"], "Daily");
  Json copy = ok("library_duplicate_routine", {{"id", routine["id"]}});
  EXPECT_EQ(copy["name"], "Daily copy");
  EXPECT_EQ(copy["steps"].size(), 2u);
  // Each of the two routines holds the exercise twice. The count is 2 and not 4, so it counts
  // routines and not steps.
  EXPECT_EQ(ok("library_exercises")["exercises"][0]["routineCount"], 2);
  ok("library_mark_routine_run", {{"id", routine["id"]}});
  Json routines = ok("library_routines");
  // The copy is listed before the original, and running the original does not move it to the
  // front. Only the routine named in the call gets a time.
  EXPECT_FALSE(routines[1]["lastRunAt"].is_null());
  EXPECT_TRUE(routines[0]["lastRunAt"].is_null());

  Json progression = ok("library_create_progression",
                        {{"name", "Loop"}, {"chords", {{{"chord", " C:major "}, {"start", 0}, {"length", 3840}, {"frets", {nullptr, 3, 2, 0, 1, 0}}}}}, {"bars", 1}});
  // Unlike the names, the chord's text is kept with the spaces around it.
  EXPECT_EQ(progression["chords"][0]["chord"], " C:major ");
  // The member is present with a null value although the request left it out.
  EXPECT_EQ(ok("library_progressions")[0]["chords"][0]["bass"], nullptr);

  Json tuning = ok("library_create_tuning", {{"fields", {" Low ", "bass", {28, 33, 38}, 2, true}}});
  EXPECT_EQ(tuning["id"].get<std::string>().size(), 43u);
  // Shows which field the fourth value of the array form fills.
  EXPECT_EQ(tuning["short"], 2);
  // The new name differs from the tuning's own only in case, which must not be refused as a name
  // already taken.
  ok("library_update_tuning", {{"id", tuning["id"]}, {"fields", {{"name", "LOW"}, {"instrument", "bass"}, {"strings", {28, 33, 38}}, {"flats", false}}}});
  EXPECT_EQ(ok("library_tunings")[0]["name"], "LOW");
  // No stored tuning has this id. The call succeeds all the same and the stored tuning stays.
  ok("library_delete_tuning", {{"id", "standardE"}});
  EXPECT_EQ(ok("library_tunings").size(), 1u);
}

}  // namespace
}  // namespace chordova::app::library_service

namespace chordova::app::library_service {
namespace {

TEST_F(LibraryCommands, LongExerciseListsKeepTheirOrderAndFailWithTheirBrokenRow) {
  // The recursive query counts from 1 to 1500 and makes a row of each number. Creation times rise
  // with the number, so the order of the listing is known in advance. Even rows hold custom
  // content and odd rows a scale, which puts two kinds of content side by side throughout the
  // list.
  store::testing::run_sql(service_.folder() / "library.sqlite", R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)
    INSERT INTO exercises (id, name, target_bpm, content, created_at, current_bpm, practice)
      SELECT printf('ex-%04d', i), 'Exercise ' || i, 100,
             CASE i % 2 WHEN 0 THEN '{"type":"custom"}'
                        ELSE '{"type":"scale","tuning":"standardE","root":9,"pattern":"minorPentatonic"}' END,
             1700000000000 + i, 100, '{"round":90}'
      FROM n;
  )sql");
  Json list = ok("library_exercises")["exercises"];
  ASSERT_EQ(list.size(), 1500u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Newest first, so index 0 is ex-1500 and index 1499 is ex-0001. A fatal check stops at the
    // first misplaced row instead of reporting up to 1500 of them.
    ASSERT_EQ(list[i]["id"], fmt::format("ex-{:04d}", 1500 - i));
    ASSERT_EQ(list[i]["practice"]["round"], 90);
  }
  // Index 1 is ex-1499, an odd number and so a scale. Its stored content only names the tuning;
  // the six strings are added when the list is answered.
  EXPECT_EQ(list[1]["content"]["strings"], Json({40, 45, 50, 55, 59, 64}));

  // Breaks one row far from both ends of the list: ex-0200 would stand at index 1300.
  store::testing::run_sql(service_.folder() / "library.sqlite",
                          "UPDATE exercises SET practice = '{\"round\":90,\"round\":60}' WHERE id = 'ex-0200'");
  auto broken = service_.call("library_exercises");
  // One unreadable row fails the whole listing with that row's error. It is neither skipped nor
  // does the answer stop short with the rows before it.
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.text(), "library database: duplicate field `round`");
  // A listing changes nothing, so even its failure is not announced.
  EXPECT_TRUE(broken.events.empty());
}

}  // namespace
}  // namespace chordova::app::library_service
