/*
 * Exercises the whole life of an exercise record: checking its fields, building it, storing it
 * with or without a copied file, reading it back, changing it and deleting it. Tests that need
 * storage share a fixture that opens a library in a temporary folder; the pure checks run without
 * one. Records usually go from fields() through new_exercise() into insert_exercise() or
 * store_new_exercise(), then are read back and compared whole. Raw SQL comes in where a test needs
 * stored text the builders would not produce, rows in neighbouring tables, or the exact text of a
 * column.
 */
#include "library/exercises.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "library/library_files.h"
#include "library/test_library.h"

namespace chordova::library {
namespace {

using testing::TempFolder;

// The name and instructions carry surrounding whitespace on purpose, so records built from these
// fields also pass through trimming; NewExercise expects "Exercise" and "slowly" back.
ExerciseFields fields(ExerciseContent content, std::uint32_t target = 100) {
  ExerciseFields f;
  f.name = "  Exercise  ";
  f.instructions = "\tslowly\n";
  f.targetBpm = target;
  f.content = std::move(content);
  return f;
}

TabContent tab_content(std::optional<BarRange> bars = std::nullopt) { return TabContent{0, bars, {}}; }

class Exercises : public ::testing::Test {
 protected:
  Exercises() : library(testing::open_or_fail(folder.path())) {}

  // Returns the record as built, not as read back, so a test can compare the two. The checks are
  // EXPECT because gtest's ASSERT macros return without a value and do not compile in a function
  // that returns one.
  Exercise add(ExerciseContent content) {
    auto e = new_exercise(fields(std::move(content)), std::nullopt);
    EXPECT_TRUE(e);
    EXPECT_TRUE(insert_exercise(library.connection, *e));
    return *e;
  }

  // The count comes back as text, so callers compare it with strings such as "2", and adding two
  // counts joins their digits.
  std::string count(const std::string& table) {
    return testing::query_one(library.connection, "SELECT count(*) FROM " + table);
  }

  // Must stay declared before the library: members are built in declaration order and the
  // constructor opens the library at this folder's path. Destruction runs the other way, so the
  // library goes before its folder.
  TempFolder folder;
  Library library;
};

TEST(ExerciseFieldsCheck, RefusesByRule) {
  struct Case {
    const char* what;
    ExerciseFields fields;
    const char* error;  // nullptr: passes
  };
  // Takes the fields by value and hands back the changed copy, which lets a table row adjust one
  // field inside a single expression.
  auto with = [](ExerciseFields f, auto change) {
    change(f);
    return f;
  };
  // Each appended character is two bytes in UTF-8, so this holds 10000 characters in 20000 bytes.
  // Its acceptance below shows that the instructions limit counts characters, not bytes.
  std::string ten_thousand;
  for (int i = 0; i < 10000; ++i) ten_thousand += "\xC3\xA9";
  // Limits are tried on both sides: 29 and 301 fail where 30 and 300 pass, seven chords fail where
  // six pass, root 12 fails where 11 passes. The first row has a blank name, a target of 10 and no
  // chords, and must report only the name. The 10000 character row also has three spaces around
  // its text, so length is measured after trimming.
  const Case cases[] = {
      {"blank name wins over other faults", with(fields(ChordChangeContent{}, 10), [](auto& f) { f.name = " \n "; }),
       "a name can't be blank"},
      {"target 29", fields(CustomContent{}, 29), "an exercise out of range"},
      {"target 301", fields(CustomContent{}, 301), "an exercise out of range"},
      {"target 30", fields(CustomContent{}, 30), nullptr},
      {"target 300", fields(CustomContent{}, 300), nullptr},
      {"no chords", fields(ChordChangeContent{}), "an exercise out of range"},
      {"seven chords", fields(ChordChangeContent{{"a", "b", "c", "d", "e", "f", "g"}}), "an exercise out of range"},
      {"six chords", fields(ChordChangeContent{{"a", "b", "c", "d", "e", "f"}}), nullptr},
      {"blank chord", fields(ChordChangeContent{{"C:major", "  "}}), "an exercise out of range"},
      {"scale root 12", fields(ScaleContent{"standardE", {}, 12, "ionian"}), "an exercise out of range"},
      {"unknown scale", fields(ScaleContent{"standardE", {}, 0, "s:0-2-4"}), "an exercise out of range"},
      {"old scale id", fields(ScaleContent{"standardE", {}, 11, "ionian"}), nullptr},
      {"bars 1 to 1", fields(tab_content(BarRange{1, 1})), nullptr},
      {"bar 0", fields(tab_content(BarRange{0, 3})), "an exercise out of range"},
      {"bars reversed", fields(tab_content(BarRange{5, 4})), "an exercise out of range"},
      {"along holds the track", fields(TabContent{1, std::nullopt, {2, 1}}), "an exercise out of range"},
      {"along repeats", fields(TabContent{1, std::nullopt, {2, 2}}), "an exercise out of range"},
      {"10000 characters", with(fields(CustomContent{}), [&](auto& f) { f.instructions = "  " + ten_thousand + " "; }),
       nullptr},
      {"10001 characters", with(fields(CustomContent{}), [&](auto& f) { f.instructions = ten_thousand + "x"; }),
       "an exercise out of range"},
  };
  for (const Case& c : cases) {
    auto checked = check_exercise_fields(c.fields);
    if (c.error) {
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(library_error_display(checked.error()), c.error) << c.what;
    } else {
      EXPECT_TRUE(checked) << c.what;
    }
  }
}

TEST(NewExercise, BuildsTheRecord) {
  struct Case {
    ExerciseContent content;
    // The ramp values expected from the target and the content. Start is 80 for targets 100 and
    // 200 but 60 for target 60, so it does not begin above the target. Every is the length of the
    // bar range, 10 - 3 + 1 = 8 for bars 3 to 10, and 4 for the rows without bars.
    std::uint32_t target, start, every;
  };
  const Case cases[] = {
      {tab_content(BarRange{3, 10}), 100, 80, 8},
      {ChordChangeContent{{"C:major"}}, 100, 80, 4},
      {CustomContent{}, 60, 60, 4},
      {CustomContent{}, 200, 80, 4},
  };
  for (const Case& c : cases) {
    auto e = new_exercise(fields(c.content, c.target), std::nullopt);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "Exercise");
    EXPECT_EQ(e->instructions, "slowly");
    // The current tempo of a new record equals its target, even where the ramp starts lower.
    EXPECT_EQ(e->current_bpm, c.target);
    EXPECT_EQ(e->practice.ramp.start, c.start);
    EXPECT_EQ(e->practice.ramp.every, c.every);
    EXPECT_FALSE(e->favorite || e->file_name || e->retuning || e->last_played_at || e->best_good_bpm);
    EXPECT_EQ(e->routine_count, 0u);
    // The creation time is taken from the clock inside new_exercise, so it can only be compared
    // within a tolerance, here 5000 on either side of now.
    EXPECT_NEAR(static_cast<double>(e->created_at), static_cast<double>(now_ms()), 5000);
  }
  ExerciseFields bad_practice = fields(tab_content());
  // Starts from valid defaults and spoils only the sound name, so the refusal can come from
  // nothing else. It shows that a practice supplied by the caller is checked as well.
  bad_practice.practice = default_exercise_practice(100, 4);
  bad_practice.practice->metronome.sound = "punk-skate-beat";
  auto refused = new_exercise(bad_practice, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(library_error_display(refused.error()), "an exercise out of range");
}

TEST_F(Exercises, EveryKindRoundTripsWithItsStoredText) {
  // Given without strings; the comparison further down expects the built record to hold those of
  // standardE already.
  Exercise scale = add(ScaleContent{"standardE", std::nullopt, 9, "s:0-3-5-7-10"});
  Exercise chords = add(ChordChangeContent{{"C:major", "G:major"}});
  Exercise custom = add(CustomContent{});
  auto pack_fields = fields(TabContent{2, BarRange{5, 12}, {0}});
  auto packed = new_exercise(pack_fields, ExercisePackOrigin{"pack-1", 3, "Lesson.gp5", 2});
  ASSERT_TRUE(packed);
  // Set after building, because new_exercise leaves these fields empty. The insert must therefore
  // write what the record holds and not fall back on column defaults.
  packed->retuning = Retuning{2, {38, 45, 50, 55, 59, 64}, 0, 0};
  packed->file_name = "x.gp5";
  packed->favorite = true;
  ASSERT_TRUE(insert_exercise(library.connection, *packed));

  // The defaulted equality compares every field, so a column that is written but not read, or the
  // reverse, fails here once its value differs from the default.
  for (const Exercise* e : {&scale, &chords, &custom, &*packed}) {
    auto read = get_exercise(library.connection, e->id);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, *e);
  }
  EXPECT_EQ(scale.content, (ExerciseContent{ScaleContent{"standardE", std::vector<std::uint8_t>{40, 45, 50, 55, 59, 64},
                                                          9, "s:0-3-5-7-10"}}));
  // Pins the stored JSON byte for byte, key order included. A round trip alone would still pass if
  // writer and reader changed together, yet rows already stored would then stop matching.
  EXPECT_EQ(testing::query_one(library.connection, "SELECT content FROM exercises WHERE id = '" + packed->id + "'"),
            R"({"type":"tab","track":2,"bars":{"first":5,"last":12},"along":[0]})");
  EXPECT_EQ(testing::query_one(library.connection,
                               "SELECT pack_id, pack_version, pack_item, pack_place, retuning FROM exercises WHERE id = '" +
                                   packed->id + "'"),
            R"(pack-1|3|Lesson.gp5|2|{"track":2,"strings":[38,45,50,55,59,64],"capo":0,"shift":0})");
  EXPECT_EQ(testing::query_one(library.connection, "SELECT practice FROM exercises WHERE id = '" + custom.id + "'"),
            R"({"countIn":true,"accents":[true,false,false,false],"subdivision":"none",)"
            R"("ramp":{"on":false,"start":80,"target":100,"increase":4,"every":4},"round":60,)"
            R"("metronome":{"sound":"click","volume":100},"trackSounds":[],"trackVolumes":[]})");
}

TEST_F(Exercises, ScaleStringsComeFromTheShippedTuningWhenMissing) {
  // Written as raw SQL because new_exercise would fill in the strings before storing, and the
  // filling has to be seen on reading. Row b names a tuning that is not shipped: it must still
  // read, with its strings left absent.
  ASSERT_TRUE(library.connection.execute_batch(
      R"(INSERT INTO exercises (id, name, target_bpm, content, created_at) VALUES
         ('a', 'A', 100, '{"type":"scale","tuning":"standardE","root":0,"pattern":"ionian"}', 1),
         ('b', 'B', 100, '{"type":"scale","tuning":"custom-x","root":0,"pattern":"ionian"}', 2))"));
  auto a = get_exercise(library.connection, "a");
  auto b = get_exercise(library.connection, "b");
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_EQ(std::get<ScaleContent>((*a)->content).strings, (std::vector<std::uint8_t>{40, 45, 50, 55, 59, 64}));
  EXPECT_EQ(std::get<ScaleContent>((*b)->content).strings, std::nullopt);
}

TEST_F(Exercises, ListIsNewestFirstWithComputedColumns) {
  Exercise older = add(CustomContent{});
  Exercise newer = add(CustomContent{});
  // The older exercise has good entries at 90 and 100 and a bad one at 120, so its best good tempo
  // is 100. It has three steps, two of them in r1, yet the routine count is 2 because routines are
  // counted and not steps.
  ASSERT_TRUE(library.connection.execute_batch(
      "INSERT INTO progress_entries VALUES ('g1', '" + older.id + "', 1, 90, 'good', 60), ('g2', '" + older.id +
      "', 2, 120, 'bad', 60), ('g3', '" + older.id + "', 3, 100, 'good', 60);"
      "INSERT INTO routines (id, name, created_at) VALUES ('r1', 'R1', 1), ('r2', 'R2', 2);"
      "INSERT INTO routine_steps VALUES ('s1', 'r1', 0, '" + older.id + "', 5), ('s2', 'r1', 1, '" + older.id +
      "', 5), ('s3', 'r2', 0, '" + older.id + "', 5)"));
  auto list = list_exercises(library.connection);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // Two records built back to back can share a creation time, so the newest-first order has to
  // hold for equal times too.
  EXPECT_EQ((*list)[0].id, newer.id);
  EXPECT_EQ((*list)[0].best_good_bpm, std::nullopt);
  EXPECT_EQ((*list)[1].best_good_bpm, 100u);
  EXPECT_EQ((*list)[1].routine_count, 2u);
}

TEST_F(Exercises, UnreadableJsonFailsTheWholeList) {
  add(CustomContent{});
  // The round is a string where a number is expected. One such row beside a readable one makes the
  // whole call fail; it is not skipped, and no partial list comes back.
  ASSERT_TRUE(library.connection.execute_batch(
      R"(INSERT INTO exercises (id, name, target_bpm, content, practice, created_at) VALUES
         ('bad', 'Bad', 100, '{"type":"custom"}', '{"round":"60"}', 1))"));
  auto list = list_exercises(library.connection);
  ASSERT_FALSE(list);
  EXPECT_EQ(library_error_display(list.error()),
            "library database: invalid type: string \"60\", expected u32");
}

TEST_F(Exercises, SettersCheckBeforeWriting) {
  Exercise tab = add(tab_content());
  Exercise chords = add(ChordChangeContent{{"C:major"}});
  // Both limits are stored first. The refused 29 and 301 that follow must leave them alone, which
  // the read at the end confirms by finding 300 and 30.
  ASSERT_TRUE(set_exercise_target_bpm(library.connection, tab.id, 300));
  ASSERT_TRUE(set_exercise_current_bpm(library.connection, tab.id, 30));
  for (std::uint32_t bpm : {29u, 301u}) {
    EXPECT_FALSE(set_exercise_target_bpm(library.connection, tab.id, bpm));
    EXPECT_FALSE(set_exercise_current_bpm(library.connection, tab.id, bpm));
  }
  ASSERT_TRUE(set_exercise_favorite(library.connection, tab.id, true));
  ASSERT_TRUE(mark_exercise_played(library.connection, tab.id));
  ASSERT_TRUE(library.connection.execute_batch("INSERT INTO folders VALUES ('f', 'exercises', 'F', '', 1)"));
  ASSERT_TRUE(move_exercise(library.connection, tab.id, std::string("f")));
  // The refusal comes from SQLite's foreign key constraint, which holds only while foreign keys
  // are switched on for the connection.
  Status no_folder = move_exercise(library.connection, tab.id, std::string("nowhere"));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(library_error_display(no_folder.error()), "library database: FOREIGN KEY constraint failed");

  ExercisePractice with_volume = default_exercise_practice(100, 4);
  // Track volumes are accepted for the tab exercise and refused for the chord change one, so the
  // check depends on the stored content of the row. With an unknown id there is no such content,
  // and the call succeeds without writing.
  with_volume.trackVolumes = {{1, 50}};
  ASSERT_TRUE(set_exercise_practice(library.connection, tab.id, with_volume));
  Status refused = set_exercise_practice(library.connection, chords.id, with_volume);
  ASSERT_FALSE(refused);
  EXPECT_EQ(library_error_display(refused.error()), "an exercise out of range");
  EXPECT_TRUE(set_exercise_practice(library.connection, "nothing", with_volume));

  Retuning retuning{0, {38, 45, 50, 55, 59, 64}, 0, 0};
  ASSERT_TRUE(set_exercise_retuning(library.connection, tab.id, retuning));
  Status on_chords = set_exercise_retuning(library.connection, chords.id, retuning);
  ASSERT_FALSE(on_chords);
  EXPECT_EQ(library_error_display(on_chords.error()), "a tuning to play in out of range");
  // Clearing a retuning is allowed even on an exercise that can't hold one.
  EXPECT_TRUE(set_exercise_retuning(library.connection, chords.id, std::nullopt));
  EXPECT_TRUE(set_exercise_retuning(library.connection, "nothing", retuning));
  // The value itself is checked whether or not the row exists: a valid retuning for this unknown
  // id passed just above, while this one fails.
  EXPECT_FALSE(set_exercise_retuning(library.connection, "nothing", Retuning{0, {1, 2, 3}, 0, 0}));

  auto read = get_exercise(library.connection, tab.id);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->target_bpm, 300u);
  EXPECT_EQ((*read)->current_bpm, 30u);
  EXPECT_TRUE((*read)->favorite);
  EXPECT_TRUE((*read)->last_played_at);
  EXPECT_EQ((*read)->folder_id, std::optional<std::string>("f"));
  EXPECT_EQ((*read)->practice, with_volume);
  EXPECT_EQ((*read)->retuning, retuning);
  // The refused practice must leave the old one in place. The row count then shows that calls with
  // an unknown id created nothing.
  EXPECT_EQ((*get_exercise(library.connection, chords.id))->practice, chords.practice);
  EXPECT_EQ(count("exercises"), "2");
}

TEST_F(Exercises, UpdateKeepsPracticeAndFile) {
  Exercise e = add(CustomContent{});
  // Lowers the target from 100 to 90. The current tempo is expected to stay at 100, above the new
  // target, since an update neither touches nor clamps it.
  ASSERT_TRUE(update_exercise(library.connection, e.id, "Renamed", "", 90, R"({"type":"custom"})", std::nullopt));
  auto read = get_exercise(library.connection, e.id);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->name, "Renamed");
  EXPECT_EQ((*read)->target_bpm, 90u);
  EXPECT_EQ((*read)->current_bpm, 100u);
  EXPECT_EQ((*read)->practice, e.practice);
}

TEST(ExerciseFileName, TakesTheSourceExtension) {
  struct Case {
    const char* source;
    const char* name;
  };
  // Only the part after the last dot counts, so archive.tar.gz gives gz. A leading dot starts a
  // name and not an extension, and a path ending in a slash or in two dots has no extension to
  // take.
  const Case cases[] = {{"/music/Song.gp5", "X.gp5"}, {"archive.tar.gz", "X.gz"}, {".hidden", "X"},
                        {"noext", "X"},               {"/music/", "X"},          {"dir/..", "X"}};
  for (const Case& c : cases) EXPECT_EQ(exercise_file_name("X", c.source), c.name) << c.source;
}

TEST_F(Exercises, FilesAreCopiedNewAndGoWithTheRow) {
  testing::write_file(folder.path() / "Song.gp5", std::string(20000, 'g'));
  auto e = new_exercise(fields(tab_content()), std::nullopt);
  ASSERT_TRUE(e);
  ASSERT_TRUE(store_new_exercise(library, *e, folder.path() / "Song.gp5"));
  EXPECT_EQ(e->file_name, e->id + ".gp5");
  auto path = exercise_file_path(library, e->id);
  ASSERT_TRUE(path);
  EXPECT_EQ(testing::read_file(*path), std::string(20000, 'g'));

  // A file already lying under the new exercise's name stays; the exercise
  // is not stored and no hidden copy is left.
  auto other = new_exercise(fields(tab_content()), std::nullopt);
  ASSERT_TRUE(other);
  testing::write_file(library.exercises_folder / (other->id + ".gp5"), "mine");
  Status clash = store_new_exercise(library, *other, folder.path() / "Song.gp5");
  ASSERT_FALSE(clash);
  EXPECT_EQ(library_error_display(clash.error()), "library file: File exists (os error 17)");
  EXPECT_EQ(testing::read_file(library.exercises_folder / (other->id + ".gp5")), "mine");
  EXPECT_EQ(count("exercises"), "1");
  // The two entries are the first exercise's copy and the file that was already there; a leftover
  // hidden copy would make three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(library.exercises_folder), {}), 2);
  // Cleared away so that the folder is empty after the delete only if the exercise's own file went
  // with its row.
  std::filesystem::remove(library.exercises_folder / (other->id + ".gp5"));

  ASSERT_TRUE(library.connection.execute_batch(
      "INSERT INTO progress_entries VALUES ('g', '" + e->id + "', 1, 90, 'good', 60);"
      "INSERT INTO routines (id, name, created_at) VALUES ('r', 'R', 1);"
      "INSERT INTO routine_steps VALUES ('s', 'r', 0, '" + e->id + "', 5);"
      "INSERT INTO practice_logs VALUES ('l', '" + e->id + "', 'Exercise', 1, 60, 'exercise', NULL)"));
  ASSERT_TRUE(delete_exercise(library, e->id));
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_TRUE(std::filesystem::is_empty(library.exercises_folder));
  // Three counts of "0" joined as text, so each table must be empty. The practice log is left out
  // because its row must outlive the exercise: it keeps the name and loses only the id, shown as
  // "-".
  EXPECT_EQ(count("exercises") + count("progress_entries") + count("routine_steps"), "000");
  EXPECT_EQ(testing::query_one(library.connection, "SELECT name || coalesce(exercise_id, '-') FROM practice_logs"),
            "Exercise-");
}

// The copy reads from a pipe that the test feeds: while the copy is half
// done, the exercise's own name must not exist yet (a row committed after a
// power cut would otherwise name a partial file).
TEST_F(Exercises, CopiedFileTakesItsNameOnlyWhenWhole) {
  const auto pipe = folder.path() / "source.gp5";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Made up front so the polling loop has a folder to list from its first pass.
  ASSERT_TRUE(create_folder_tree(library.exercises_folder));
  auto e = new_exercise(fields(tab_content()), std::nullopt);
  ASSERT_TRUE(e);
  e->id = "e-1";
  // Begins as a failure, so only the result assigned by the copying thread can turn it into
  // success.
  Status copied = fail(LibraryError::file_not_found());
  // Needs its own thread: opening a pipe for reading blocks until a writer opens it, and the open
  // for writing below waits for the reader in the same way.
  std::thread copier([&] { copied = store_new_exercise(library, *e, pipe); });
  const int feed = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  const std::string half(4096, 'a');
  ASSERT_EQ(::write(feed, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  // Wait until the first half has reached a file in the folder.
  bool arrived = false;
  // Polls for a regular file of exactly 4096 bytes, under whatever name it has, since the hidden
  // name is not part of the contract. The deadline turns a copy that never arrives into a failed
  // check instead of an endless loop.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !arrived && std::chrono::steady_clock::now() < until;) {
    std::error_code code;
    for (const auto& entry : std::filesystem::directory_iterator(library.exercises_folder, code)) {
      if (entry.is_regular_file(code) && entry.file_size(code) == half.size()) arrived = true;
    }
    if (!arrived) std::this_thread::yield();
  }
  EXPECT_TRUE(arrived);
  EXPECT_FALSE(std::filesystem::exists(library.exercises_folder / "e-1.gp5"));
  // The reader sees the end of the pipe only when its writer closes, so the close has to come
  // before the join or the copy would never finish. The join in turn must come before the result
  // and the record are read.
  ASSERT_EQ(::write(feed, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  ::close(feed);
  copier.join();
  ASSERT_TRUE(copied) << library_error_display(copied.error());
  EXPECT_EQ(e->file_name, "e-1.gp5");
  EXPECT_EQ(testing::read_file(library.exercises_folder / "e-1.gp5"), half + half);
  // One file in total means the hidden copy was renamed and not duplicated. Directories are not
  // counted.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(library.exercises_folder)) files += !entry.is_directory();
  EXPECT_EQ(files, 1u);
}

TEST_F(Exercises, FailedInsertRemovesTheCopiedFile) {
  testing::write_file(folder.path() / "Song.gp5", "gp");
  Exercise first = add(CustomContent{});
  Exercise clash = first;  // same id: the insert fails
  Status status = store_new_exercise(library, clash, folder.path() / "Song.gp5");
  ASSERT_FALSE(status);
  EXPECT_EQ(library_error_display(status.error()), "library database: UNIQUE constraint failed: exercises.id");
  EXPECT_TRUE(std::filesystem::is_empty(library.exercises_folder));
  // A fresh id rules out the clash above, leaving the missing source as the only cause. The error
  // is flagged as not found, and the count shows that no row was stored.
  Exercise never = first;
  never.id = "y";
  Status missing = store_new_exercise(library, never, folder.path() / "missing.gp5");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found);
  EXPECT_EQ(count("exercises"), "1");
}

TEST_F(Exercises, FilePathRefusals) {
  Exercise without_file = add(CustomContent{});
  std::filesystem::create_directories(library.exercises_folder / "folder.gp5");
  // Four kinds of unusable file name: one that climbs out of the folder, one with a subfolder, one
  // whose file is gone, and one that names a directory. Together with no file name and an unknown
  // id, they all give the same not found error.
  ASSERT_TRUE(library.connection.execute_batch(
      R"(INSERT INTO exercises (id, name, target_bpm, content, created_at, file_name) VALUES
         ('up', 'U', 100, '{"type":"custom"}', 1, '../x'), ('sub', 'S', 100, '{"type":"custom"}', 1, 'a/b'),
         ('gone', 'G', 100, '{"type":"custom"}', 1, 'gone.gp5'), ('dir', 'D', 100, '{"type":"custom"}', 1, 'folder.gp5'))"));
  for (const std::string& id : {without_file.id, std::string("up"), std::string("sub"), std::string("gone"),
                                std::string("dir"), std::string("nothing")}) {
    auto path = exercise_file_path(library, id);
    ASSERT_FALSE(path) << id;
    EXPECT_EQ(library_error_display(path.error()), "library file: entity not found") << id;
  }
  // Deleting rows whose files are gone or not plain names still deletes them.
  for (const char* id : {"up", "sub", "gone"}) EXPECT_TRUE(delete_exercise(library, id)) << id;
  // A directory under the file's name makes the removal fail, and then the row must stay. Of five
  // rows three were deleted above, so the count of 2 is this one and the exercise without a file.
  Status folder_named = delete_exercise(library, "dir");
  ASSERT_FALSE(folder_named);
  EXPECT_EQ(library_error_display(folder_named.error()), "library file: Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(library.exercises_folder / "folder.gp5"));
  EXPECT_EQ(count("exercises"), "2");
  EXPECT_TRUE(delete_exercise(library, "nothing"));
}

}  // namespace
}  // namespace chordova::library
