/*
 * Exercises how tabs are stored, listed, changed and deleted, each test against a real library
 * opened in its own temporary folder. Most tests insert a tab, change it through the tab
 * functions, then check the result either by reading it back or by raw SQL, which shows the stored
 * form. Deletion tests also watch the tabs folder, because a delete moves the file aside, commits
 * the row's removal, and has to undo the move if the commit fails. The last tests cover a delete
 * cut short between those steps, which the next open of the library settles from the rows that are
 * left.
 */
#include "library/tabs.h"

#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "library/library_files.h"
#include "library/test_library.h"

namespace chordova::library {
namespace {

using testing::TempFolder;

// The leading :: is needed: inside this namespace plain testing means the library's own helper
// namespace, not GoogleTest. The order of the fields matters too. The folder is made before the
// library opens in it, and it is destroyed after the library, so the database is closed before its
// files are removed.
class Tabs : public ::testing::Test {
 protected:
  Tabs() : library(testing::open_or_fail(folder.path())) {}

  // Stores a row only and makes no file, so tests that need the file write it themselves. It
  // returns the tab as it was passed in, not as stored. EXPECT is used because ASSERT can only be
  // used in functions that return void.
  Tab add(const std::string& title, const std::string& file_name = "song.gp5") {
    Tab tab;
    tab.id = new_id();
    tab.title = title;
    tab.artist = "Band";
    tab.file_name = file_name;
    tab.created_at = now_ms();
    tab.favorite = true;  // never stored by an insert
    // Differs from the default, so the read back in the first test shows that an insert stores
    // practice settings and does not merely leave the column defaults.
    tab.practice.count_in = true;
    EXPECT_TRUE(insert_tab(library.connection, tab));
    return tab;
  }

  // The number comes back as text, so callers compare it with "0" or "1". The table name goes
  // straight into the SQL.
  std::string count(const std::string& table) {
    return testing::query_one(library.connection, "SELECT count(*) FROM " + table);
  }

  TempFolder folder;
  Library library;
};

TEST_F(Tabs, InsertedTabReadsBackWithDefaults) {
  Tab tab = add("Song");
  auto read = get_tab(library.connection, tab.id);
  ASSERT_TRUE(read);
  ASSERT_TRUE(*read);
  // Whole tabs are compared, so a field that insert or read drops fails here; favorite is the one
  // accepted difference.
  Tab expected = tab;
  expected.favorite = false;
  EXPECT_EQ(**read, expected);
  EXPECT_EQ((*read)->practice.click_volume, 100u);
  // An unknown id is a successful read holding no tab, not an error.
  auto none = get_tab(library.connection, "nothing");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(Tabs, EveryChangeRoundTrips) {
  Tab tab = add("Song");
  auto folder_row = library.connection.execute_batch("INSERT INTO folders VALUES ('f', 'tabs', 'F', '', 1)");
  ASSERT_TRUE(folder_row);
  // Every setting differs from its default, so one that isn't saved shows up. The volumes are
  // given out of track order, and 110 is accepted for both kinds of volume, while 111 is refused
  // in RefusalsChangeNothing.
  PracticeSettings settings{80, true, true, true, std::pair{3u, 9u}, 110, {{2, 50}, {0, 110}}};
  Retuning retuning{1, {38, 45, 50, 55, 59, 64}, 2, -12};
  ASSERT_TRUE(save_tab_playback(library.connection, tab.id, settings));
  // The outer spaces must survive: notes are stored untrimmed.
  ASSERT_TRUE(set_tab_notes(library.connection, tab.id, "  play it slow  "));
  ASSERT_TRUE(set_tab_favorite(library.connection, tab.id, true));
  ASSERT_TRUE(set_tab_shown_track(library.connection, tab.id, 4));
  ASSERT_TRUE(move_tab(library.connection, tab.id, std::string("f")));
  ASSERT_TRUE(set_tab_retuning(library.connection, tab.id, retuning));
  ASSERT_TRUE(set_track_sound(library.connection, tab.id, {1, TrackSoundKind::Bass, std::nullopt}));
  // Saved after track 1 though its number is lower, so the expected order below shows that sounds
  // are read by track, not by time of saving.
  ASSERT_TRUE(set_track_sound(library.connection, tab.id, {0, std::nullopt, 30}));

  auto read = get_tab(library.connection, tab.id);
  ASSERT_TRUE(read && *read);
  const Tab& t = **read;
  PracticeSettings expected_settings = settings;
  expected_settings.track_volumes = {{0, 110}, {2, 50}};  // read in track order
  EXPECT_EQ(t.practice, expected_settings);
  EXPECT_EQ(t.notes, "  play it slow  ");
  EXPECT_TRUE(t.favorite);
  EXPECT_EQ(t.shown_track, 4u);
  EXPECT_EQ(t.folder_id, std::optional<std::string>("f"));
  EXPECT_EQ(t.retuning, retuning);
  EXPECT_EQ(t.track_sounds, (std::vector<TrackSound>{{0, std::nullopt, 30}, {1, TrackSoundKind::Bass, std::nullopt}}));
  // Pins the exact stored text, including key order and the lack of spaces, since existing
  // databases hold retunings in this form.
  EXPECT_EQ(testing::query_one(library.connection, "SELECT retuning FROM tabs"),
            R"({"track":1,"strings":[38,45,50,55,59,64],"capo":2,"shift":-12})");
  EXPECT_EQ(tab_into_parts(t), retuning);

  ASSERT_TRUE(set_tab_retuning(library.connection, tab.id, std::nullopt));
  // The helper prints "NULL" only for an SQL null, so clearing must empty the column and not store
  // the JSON text null.
  EXPECT_EQ(testing::query_one(library.connection, "SELECT retuning FROM tabs"), "NULL");
  ASSERT_TRUE(move_tab(library.connection, tab.id, std::nullopt));
  EXPECT_EQ(testing::query_one(library.connection, "SELECT folder_id FROM tabs"), "NULL");
}

// One tab has only a volume and the other only a sound, so rows attached to the wrong tab, or to
// both, are noticed.
TEST_F(Tabs, ListingAttachesTrackRowsToEachTab) {
  Tab a = add("A"), b = add("B");
  ASSERT_TRUE(save_tab_playback(library.connection, b.id, PracticeSettings{100, false, false, false, {}, 100, {{1, 20}}}));
  ASSERT_TRUE(set_track_sound(library.connection, a.id, {3, TrackSoundKind::Clean, std::nullopt}));
  auto tabs = list_tabs(library.connection);
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->size(), 2u);
  EXPECT_EQ((*tabs)[0].id, b.id);  // newest first
  EXPECT_EQ((*tabs)[0].practice.track_volumes, (std::vector<TrackVolume>{{1, 20}}));
  EXPECT_TRUE((*tabs)[0].track_sounds.empty());
  EXPECT_EQ((*tabs)[1].track_sounds, (std::vector<TrackSound>{{3, TrackSoundKind::Clean, std::nullopt}}));
}

// Ids that mostly fall as the listing goes (newest first), with jumps both
// ways, ties in time, and tabs without rows of either kind: each tab gets
// exactly its own rows.
TEST_F(Tabs, ListingFindsEachTabsTrackRowsWhateverTheOrderOfIds) {
  constexpr int kTabs = 60;
  std::string sql = "BEGIN;";
  std::map<std::string, std::pair<std::vector<TrackVolume>, std::vector<TrackSound>>> expected;
  for (int i = 0; i < kTabs; ++i) {
    // For example i = 1, 2, 3 gives t037, t014, t051, so the order of ids and the order of
    // creation disagree.
    std::string id = fmt::format("t{:03}", (i * 37) % kTabs);  // 37 is prime to 60: every id once, scattered
    // Tab 7 gets time 6, the same as tab 6, and tab 14 ties with tab 13. Tab 0 gets -1 and ties
    // with none.
    int created = i % 7 == 0 ? i - 1 : i;                       // some ties in time
    sql += fmt::format("INSERT INTO tabs (id, title, file_name, created_at) VALUES ('{}', 'T', 'f', {});", id, created);
    // Makes the entry even when no rows follow, so a tab without any is expected to have two empty
    // lists. References into a std::map stay valid as it grows.
    auto& [volumes, sounds] = expected[id];
    // Gives 0 to 3 volumes. Together with the sound on every third tab this yields all mixes: i =
    // 3 has three volumes and a sound, i = 12 only a sound, i = 5 only a volume, i = 4 nothing.
    for (std::uint32_t track = 0; track < static_cast<std::uint32_t>(i % 4); ++track) {
      volumes.push_back({track, 10 + track});
      sql += fmt::format("INSERT INTO tab_track_volumes VALUES ('{}', {}, {});", id, track, 10 + track);
    }
    if (i % 3 == 0) {
      sounds.push_back({2, std::nullopt, static_cast<std::uint8_t>(i)});
      sql += fmt::format("INSERT INTO tab_track_sounds (tab_id, track, program) VALUES ('{}', 2, {});", id, i);
    }
  }
  // One transaction for all the inserts spares a commit for each statement.
  ASSERT_TRUE(library.connection.execute_batch(sql + "COMMIT;"));
  auto tabs = list_tabs(library.connection);
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->size(), static_cast<std::size_t>(kTabs));
  // Looks tabs up by id rather than by position, as tabs with equal times have no order this test
  // relies on.
  for (const Tab& tab : *tabs) {
    EXPECT_EQ(tab.practice.track_volumes, expected[tab.id].first) << tab.id;
    EXPECT_EQ(tab.track_sounds, expected[tab.id].second) << tab.id;
  }
}

TEST_F(Tabs, RefusalsChangeNothing) {
  Tab tab = add("Song");
  ASSERT_TRUE(save_tab_playback(library.connection, tab.id, PracticeSettings{90, true, false, false, {}, 100, {{1, 50}}}));
  // Snapshot of the whole tab row plus its volumes; track 1 at 50 percent appears as "150".
  // Comparing it at the end catches a refused call that wrote part of its data.
  std::string before = testing::query_one(library.connection, "SELECT * FROM tabs") +
                       testing::query_one(library.connection, "SELECT group_concat(track || percent) FROM tab_track_volumes");
  struct Case {
    const char* what;
    PracticeSettings settings;
  };
  // Each case breaks one rule and leaves the rest acceptable, so no other check can cause the
  // refusal. In the last case the two entries for track 2 are not neighbours, which a check of
  // adjacent entries alone would miss.
  const Case cases[] = {
      {"speed 4", {4, false, false, false, {}, 100, {}}},
      {"speed 101", {101, false, false, false, {}, 100, {}}},
      {"click volume 111", {100, false, false, false, {}, 111, {}}},
      {"track volume 111", {100, false, false, false, {}, 100, {{0, 111}}}},
      {"loop bars 8 to 5", {100, false, false, true, std::pair{8u, 5u}, 100, {}}},
      {"loop on without bars", {100, false, false, true, {}, 100, {}}},
      {"two volumes for track 2", {100, false, false, false, {}, 100, {{2, 10}, {1, 10}, {2, 20}}}},
  };
  for (const Case& c : cases) {
    Status status = save_tab_playback(library.connection, tab.id, c.settings);
    ASSERT_FALSE(status) << c.what;
    EXPECT_EQ(library_error_display(status.error()), "practice settings out of range") << c.what;
  }
  std::string long_notes;
  // Each of these characters takes two bytes in UTF-8; 10001 of them is one over the limit.
  for (int i = 0; i < 10001; ++i) long_notes += "\xC3\xA9";
  auto too_long = set_tab_notes(library.connection, tab.id, long_notes);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(library_error_display(too_long.error()), "notes can be up to 10000 characters long");
  // The first names both a sound and a program, of which a track may have only one; the second has
  // a program of 128.
  for (TrackSound bad : {TrackSound{0, TrackSoundKind::Bass, 3}, TrackSound{0, std::nullopt, 128}}) {
    Status status = set_track_sound(library.connection, tab.id, bad);
    ASSERT_FALSE(status);
    EXPECT_EQ(library_error_display(status.error()), "a track's sound out of range");
  }
  // In turn: two strings, eleven strings, a string at 11, one at 85, a capo of 13 and a shift of
  // 13. The parentheses in the second make eleven strings of 40; braces would make two strings, 11
  // and 40.
  for (Retuning bad : {Retuning{0, {40, 45}, 0, 0}, Retuning{0, std::vector<std::uint8_t>(11, 40), 0, 0},
                       Retuning{0, {11, 45, 50}, 0, 0}, Retuning{0, {85, 45, 50}, 0, 0},
                       Retuning{0, {40, 45, 50}, 13, 0}, Retuning{0, {40, 45, 50}, 0, 13}}) {
    Status status = set_tab_retuning(library.connection, tab.id, bad);
    ASSERT_FALSE(status);
    EXPECT_EQ(library_error_display(status.error()), "a tuning to play in out of range");
  }
  std::string after = testing::query_one(library.connection, "SELECT * FROM tabs") +
                      testing::query_one(library.connection, "SELECT group_concat(track || percent) FROM tab_track_volumes");
  EXPECT_EQ(after, before);
  EXPECT_EQ(count("tab_track_sounds"), "0");
}

TEST_F(Tabs, NotesCountCharactersNotBytes) {
  Tab tab = add("Song");
  std::string notes;
  // Three bytes each, so the accepted text is 30000 bytes long but exactly 10000 characters.
  for (int i = 0; i < 10000; ++i) notes += "\xE2\x99\xAA";
  ASSERT_TRUE(set_tab_notes(library.connection, tab.id, notes));
  EXPECT_EQ((*get_tab(library.connection, tab.id))->notes, notes);
}

// Saving to an unknown id succeeds without effect. The volumes must not be written as orphan rows,
// and the transaction must be closed on this path too, which is what the autocommit check shows.
TEST_F(Tabs, PlaybackOfAMissingTabWritesNothing) {
  ASSERT_TRUE(save_tab_playback(library.connection, "nothing", PracticeSettings{100, false, false, false, {}, 100, {{1, 5}}}));
  EXPECT_EQ(count("tab_track_volumes"), "0");
  EXPECT_TRUE(library.connection.is_autocommit());
  ASSERT_TRUE(set_track_sound(library.connection, "nothing", {0, std::nullopt, 1}));
  EXPECT_EQ(count("tab_track_sounds"), "0");
}

// The given list replaces the stored one as a whole, so an empty list means no volumes, not "leave
// them as they are".
TEST_F(Tabs, EmptyVolumeListClearsTheVolumes) {
  Tab tab = add("Song");
  ASSERT_TRUE(save_tab_playback(library.connection, tab.id, PracticeSettings{100, false, false, false, {}, 100, {{1, 5}}}));
  ASSERT_TRUE(save_tab_playback(library.connection, tab.id, PracticeSettings{100, false, false, false, {}, 100, {}}));
  EXPECT_EQ(count("tab_track_volumes"), "0");
}

// The second save must also clear the old sound: a leftover Bass beside program 30 would be a pair
// that set_track_sound itself refuses.
TEST_F(Tabs, TrackSoundReplacesTheTracksRow) {
  Tab tab = add("Song");
  ASSERT_TRUE(set_track_sound(library.connection, tab.id, {2, TrackSoundKind::Bass, std::nullopt}));
  ASSERT_TRUE(set_track_sound(library.connection, tab.id, {2, std::nullopt, 30}));
  EXPECT_EQ(testing::query_rows(library.connection, "SELECT track, sound, program FROM tab_track_sounds"),
            (std::vector<std::string>{"2|NULL|30"}));
}

TEST_F(Tabs, StoredValuesThatDoNotFitFailTheRead) {
  Tab tab = add("Song");
  struct Case {
    const char* sql;
    const char* message_part;
  };
  // 4294967296 is 2^32, one more than a 32-bit unsigned track number can hold. It must fail the
  // read rather than wrap to track 0.
  const Case cases[] = {
      {"UPDATE tabs SET speed_percent = -1", "Integer -1 out of range"},
      {"UPDATE tabs SET shown_track = 4294967296", "out of range"},
      {"UPDATE tabs SET retuning = '{\"track\":0}'", "missing field `strings`"},
  };
  for (const Case& c : cases) {
    // Undoes each bad value before the next case; otherwise the first one would keep failing the
    // read and hide the others. ROLLBACK TO leaves the savepoint open, so RELEASE has to follow.
    ASSERT_TRUE(library.connection.execute_batch("SAVEPOINT s"));
    ASSERT_TRUE(library.connection.execute_batch(c.sql));
    auto read = get_tab(library.connection, tab.id);
    ASSERT_FALSE(read) << c.sql;
    EXPECT_EQ(read.error().kind, LibraryErrorKind::Database);
    EXPECT_NE(read.error().message.find(c.message_part), std::string::npos) << read.error().message;
    ASSERT_TRUE(library.connection.execute_batch("ROLLBACK TO s; RELEASE s"));
  }
  // Starts from a valid row, since the table's checks are switched off only for the update that
  // follows.
  ASSERT_TRUE(library.connection.execute_batch(
      "INSERT INTO tab_track_sounds (tab_id, track, program) VALUES ('" + tab.id + "', 0, 3)"));
  // A stored name that is not one of the four reads as no sound.
  ASSERT_TRUE(library.connection.execute_batch("PRAGMA ignore_check_constraints = 1; UPDATE tab_track_sounds SET "
                                               "sound = 'acoustic', program = NULL; PRAGMA ignore_check_constraints = 0"));
  EXPECT_EQ((*get_tab(library.connection, tab.id))->track_sounds, (std::vector<TrackSound>{{0, std::nullopt, std::nullopt}}));
  // Half a loop reads as no loop and does not fail the read, unlike the out-of-range values above.
  ASSERT_TRUE(library.connection.execute_batch("UPDATE tabs SET loop_first_bar = 3, loop_last_bar = NULL"));
  EXPECT_EQ((*get_tab(library.connection, tab.id))->practice.loop_bars, std::nullopt);
}

TEST_F(Tabs, FilePathNeedsOnePlainName) {
  Tab plain = add("Plain", "song.gp5");
  // No file has been written, so the path depends on the stored name alone, not on the file being
  // there.
  auto path = tab_file_path(library, plain.id);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, library.tabs_folder / "song.gp5");
  // Names that would lead out of the folder, into a subfolder, or to no file at all. They give the
  // same kind of error as a missing file.
  for (const char* bad : {"../x", "a/b", "/etc/passwd", ".", "..", ""}) {
    Tab tab = add("Bad", bad);
    auto refused = tab_file_path(library, tab.id);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(library_error_display(refused.error()), "library file: entity not found");
  }
  auto missing = tab_file_path(library, "nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found);
}

TEST_F(Tabs, DeleteRemovesRowTrackRowsAndFile) {
  Tab tab = add("Song", "song.gp5");
  // create_directories returns true only if it made something, so this also shows that opening a
  // library does not create the tabs folder.
  ASSERT_TRUE(std::filesystem::create_directories(library.tabs_folder));
  testing::write_file(library.tabs_folder / "song.gp5", "GP");
  ASSERT_TRUE(save_tab_playback(library.connection, tab.id, PracticeSettings{100, false, false, false, {}, 100, {{1, 5}}}));
  ASSERT_TRUE(library.connection.execute_batch("INSERT INTO practice_logs VALUES ('l', NULL, 'Song', 1, 1, 'tab', '" +
                                               tab.id + "')"));
  ASSERT_TRUE(delete_tab(library, tab.id));
  EXPECT_EQ(count("tabs"), "0");
  EXPECT_EQ(count("tab_track_volumes"), "0");
  // The practice log outlives its tab: name and kind stay, and only the link becomes null, shown
  // here as "-".
  EXPECT_EQ(testing::query_one(library.connection, "SELECT name || kind || coalesce(tab_id, '-') FROM practice_logs"),
            "Songtab-");
  // Empty also means that no set-aside copy is left behind.
  EXPECT_TRUE(std::filesystem::is_empty(library.tabs_folder));
  EXPECT_TRUE(delete_tab(library, tab.id));  // gone already: nothing to do
}

TEST_F(Tabs, DeleteWithoutItsFileOrWithAFolderPart) {
  // No file was ever written for this tab; a file that is already missing must not block the
  // removal of its row.
  Tab gone = add("Gone", "gone.gp5");
  ASSERT_TRUE(delete_tab(library, gone.id));
  EXPECT_EQ(count("tabs"), "0");

  std::filesystem::create_directories(library.tabs_folder);
  testing::write_file(folder.path() / "outside.gp5", "keep");
  // The name points at a real file outside the tabs folder. The row has to go while that file
  // stays untouched.
  Tab escaping = add("Escaping", "../outside.gp5");
  ASSERT_TRUE(delete_tab(library, escaping.id));
  EXPECT_EQ(count("tabs"), "0");
  EXPECT_EQ(testing::read_file(folder.path() / "outside.gp5"), "keep");
}

TEST_F(Tabs, FailedFileRemovalKeepsTheTab) {
  // A name too long for the file system cannot be moved aside (nor removed).
  Tab tab = add("Song", std::string(300, 'a') + ".gp5");
  // Without the folder the system would report a missing path instead of the long name, and a
  // missing file does not stop a delete.
  std::filesystem::create_directories(library.tabs_folder);
  Status status = delete_tab(library, tab.id);
  ASSERT_FALSE(status);
  EXPECT_EQ(library_error_display(status.error()), "library file: File name too long (os error 36)");
  EXPECT_EQ(count("tabs"), "1");
  EXPECT_TRUE(library.connection.is_autocommit());
}

TEST_F(Tabs, FailedCommitPutsTheFileBack) {
  Tab tab = add("Song", "song.gp5");
  std::filesystem::create_directories(library.tabs_folder);
  testing::write_file(library.tabs_folder / "song.gp5", "GP");
  // A deferred foreign key that the delete breaks makes the commit fail.
  ASSERT_TRUE(library.connection.execute_batch(
      "CREATE TABLE pins (tab_id TEXT REFERENCES tabs (id) DEFERRABLE INITIALLY DEFERRED);"
      "INSERT INTO pins VALUES ('" + tab.id + "')"));
  Status status = delete_tab(library, tab.id);
  ASSERT_FALSE(status);
  EXPECT_EQ(library_error_display(status.error()), "library database: FOREIGN KEY constraint failed");
  EXPECT_TRUE(library.connection.is_autocommit());
  EXPECT_EQ(count("tabs"), "1");
  EXPECT_EQ(testing::read_file(library.tabs_folder / "song.gp5"), "GP");
  // Just one entry: the file is back under its own name with no copy under a set-aside name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(library.tabs_folder), {}), 1);
}

}  // namespace
}  // namespace chordova::library

namespace chordova::library {
namespace {

TEST(InterruptedDelete, NextOpenPutsBackFilesWhoseRowsSurvived) {
  testing::TempFolder folder;
  {
    // The inner scope closes this library before the leftovers are planted, so that the second
    // open finds them as a fresh start would.
    Library library = testing::open_or_fail(folder.path());
    ASSERT_TRUE(library.connection.execute_batch(
        "INSERT INTO tabs (id, title, file_name, created_at) VALUES ('t', 'Kept', 'kept.gp5', 1);"
        "INSERT INTO exercises (id, name, target_bpm, content, created_at, file_name) VALUES "
        "('e', 'Kept', 100, '{\"type\":\"custom\"}', 1, 'e.gp5')"));
  }
  // As a crash between moving the files aside and the commit leaves them.
  auto tabs = folder.path() / "Tabs";
  auto exercises = folder.path() / "Exercises";
  std::filesystem::create_directories(tabs);
  std::filesystem::create_directories(exercises);
  const std::string uuid = "0b6f3c1e-8f52-4d8e-9c1a-2f4a5b6c7d8e";
  // A set-aside name is the prefix, a UUID, then the original name. kept.gp5 still has a row and
  // is put back. gone.gp5 has none, and the third file carries no original name to look up, so
  // both are removed.
  testing::write_file(tabs / (".deleting-" + uuid + "-kept.gp5"), "kept");
  testing::write_file(tabs / (".deleting-" + uuid + "-gone.gp5"), "gone");
  testing::write_file(tabs / ".deleting-unnamed", "old");
  testing::write_file(exercises / (".deleting-" + uuid + "-e.gp5"), "exercise");
  Library library = testing::open_or_fail(folder.path());
  EXPECT_EQ(testing::read_file(tabs / "kept.gp5"), "kept");
  EXPECT_EQ(testing::read_file(exercises / "e.gp5"), "exercise");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tabs), {}), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(exercises), {}), 1);
  EXPECT_TRUE(tab_file_path(library, "t"));
}

TEST(InterruptedDelete, FileStaysAsideWhenItsRowCannotBeLookedUp) {
  testing::TempFolder folder;
  const std::string aside = ".deleting-0b6f3c1e-8f52-4d8e-9c1a-2f4a5b6c7d8e-song.gp5";
  testing::write_file(folder.path() / aside, "GP");
  // An empty answer means the lookup failed, which is not the same as "no such row". Deleting on
  // it could lose a file whose tab still exists, so the file waits for a later run.
  recover_set_aside_files(folder.path(), [](const std::string&) { return std::optional<bool>(); });
  EXPECT_EQ(testing::read_file(folder.path() / aside), "GP");
  recover_set_aside_files(folder.path(),
                          [](const std::string& name) { return std::optional<bool>(name == "song.gp5"); });
  EXPECT_EQ(testing::read_file(folder.path() / "song.gp5"), "GP");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / aside));
}

}  // namespace
}  // namespace chordova::library
