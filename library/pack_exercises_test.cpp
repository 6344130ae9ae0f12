/*
 * Runs pack adds against a real library in a temporary folder and checks the answer, the rows and
 * the files on disk. Several tests make an add fail at different stages: a refused item, a row the
 * database rejects, a file name taken by someone else. Each of them then checks that no row,
 * folder or file of the pack is left behind. The listing and the file-name test are also checked
 * on their own.
 */
#include "library/pack_exercises.h"

#include <gtest/gtest.h>

#include "base/file_write.h"
#include "library/library_files.h"
#include "library/test_library.h"

namespace chordova::library {
namespace {

using testing::TempFolder;

// A tab that passes the checks as long as its key is a Guitar Pro name in the pack's order and its
// bytes fit the limit; refusal cases start from it.
PackItemToAdd item(const std::string& key, std::string bytes = "GP") {
  ExerciseFields fields;
  fields.name = "Lesson " + key;
  fields.targetBpm = 90;
  fields.content = TabContent{0, std::nullopt, {}};
  return PackItemToAdd{key, fields, std::move(bytes)};
}

class PackExercises : public ::testing::Test {
 protected:
  PackExercises() : library(testing::open_or_fail(folder.path())) {}

  PackToAdd pack(std::vector<PackItemToAdd> items, std::vector<std::string> order, std::uint32_t version = 1) {
    return PackToAdd{"pack-1", "Pack One", std::move(order), std::move(items), version};
  }
  std::vector<std::string> rows(const std::string& sql) { return testing::query_rows(library.connection, sql); }
  // Counts hidden staged files too, so zero proves that nothing was left half written. The folder
  // doesn't exist until an add gets as far as writing.
  std::size_t files() {
    if (!std::filesystem::exists(library.exercises_folder)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(library.exercises_folder), {}));
  }

  // Must stay above library: members are built in this order, and the library is opened at the
  // folder's path.
  TempFolder folder;
  Library library;
};

TEST_F(PackExercises, AddsMissingItemsIntoOneFolder) {
  auto added = add_pack_exercises(library, pack({item("A.gp5"), item("B.gp"), item("C.GPX")}, {"A.gp5", "B.gp", "C.GPX"}));
  ASSERT_TRUE(added) << library_error_display(added.error());
  EXPECT_EQ(added->added, 3u);
  EXPECT_EQ(rows("SELECT name FROM folders WHERE library = 'exercises'"), (std::vector<std::string>{"Pack One"}));
  // substr from position 38 skips the 36-character id and the dot, leaving the extension. The rows
  // come out as C, B, A because the add inserts a pack's items backwards.
  EXPECT_EQ(rows("SELECT pack_item, pack_place, pack_version, folder_id = '" + added->folder_id +
                 "', substr(file_name, 38) FROM exercises ORDER BY created_at, id"),
            (std::vector<std::string>{"C.GPX|3|1|1|gpx", "B.gp|2|1|1|gp", "A.gp5|1|1|1|gp5"}));
  EXPECT_EQ(files(), 3u);
  for (const auto& name : rows("SELECT file_name FROM exercises"))
    EXPECT_EQ(testing::read_file(library.exercises_folder / name), "GP");

  auto again = add_pack_exercises(library, pack({item("A.gp5"), item("B.gp"), item("C.GPX")}, {"A.gp5", "B.gp", "C.GPX"}));
  ASSERT_FALSE(again);
  EXPECT_EQ(library_error_display(again.error()), "the pack is in the library already");

  // A new version with one more item adds only that one, beside the others.
  auto newer = add_pack_exercises(
      library, pack({item("A.gp5"), item("B.gp"), item("C.GPX"), item("D.gp4")}, {"A.gp5", "B.gp", "C.GPX", "D.gp4"}, 2));
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->added, 1u);
  EXPECT_EQ(newer->folder_id, added->folder_id);
  // Item, place, colon, version: "D.gp44:2" is D.gp4 at place 4 from version 2, while the older
  // rows keep version 1.
  EXPECT_EQ(rows("SELECT pack_item || pack_place || ':' || pack_version FROM exercises ORDER BY pack_item"),
            (std::vector<std::string>{"A.gp51:1", "B.gp2:1", "C.GPX3:1", "D.gp44:2"}));

  auto listed = list_pack_exercises(library.connection);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<PackItems>{{"pack-1", {"A.gp5", "B.gp", "C.GPX", "D.gp4"}}}));
}

// A.gp5 is held but its folder is cleared, so the second add finds no folder to join and makes
// another. A.gp5 isn't moved into it.
TEST_F(PackExercises, ItemsOutOfFoldersGetANewFolder) {
  ASSERT_TRUE(add_pack_exercises(library, pack({item("A.gp5")}, {"A.gp5", "B.gp5"})));
  ASSERT_TRUE(library.connection.execute_batch("UPDATE exercises SET folder_id = NULL"));
  auto added = add_pack_exercises(library, pack({item("A.gp5"), item("B.gp5")}, {"A.gp5", "B.gp5"}));
  ASSERT_TRUE(added);
  EXPECT_EQ(rows("SELECT count(*) FROM folders"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(rows("SELECT pack_item FROM exercises WHERE folder_id = '" + added->folder_id + "'"),
            (std::vector<std::string>{"B.gp5"}));
}

TEST_F(PackExercises, RefusalsLeaveNothingBehind) {
  PackItemToAdd chords = item("Chords.gp5");
  chords.fields.content = ChordChangeContent{{"C:major"}};
  PackItemToAdd blank = item("Blank.gp5");
  blank.fields.name = "  ";
  struct Case {
    const char* what;
    PackToAdd pack;
    const char* error;
  };
  // Where a case has two items, the bad one stands last and is checked first, since items are
  // taken backwards. The empty pack is refused like a complete one: nothing is missing from it.
  const Case cases[] = {
      {"no items", PackToAdd{"p", "T", {}, {}, 1}, "the pack is in the library already"},
      {"a chord change", PackToAdd{"p", "T", {"A.gp5", "Chords.gp5"}, {item("A.gp5"), chords}, 1},
       "an exercise out of range"},
      {"not a Guitar Pro name", PackToAdd{"p", "T", {"lesson.txt"}, {item("lesson.txt")}, 1}, "an exercise out of range"},
      {"a dot first", PackToAdd{"p", "T", {".gp5"}, {item(".gp5")}, 1}, "an exercise out of range"},
      {"missing from the order", PackToAdd{"p", "T", {"A.gp5"}, {item("A.gp5"), item("B.gp5")}, 1},
       "an exercise out of range"},
      {"too large", PackToAdd{"p", "T", {"A.gp5"}, {item("A.gp5", std::string(kMaxFileBytes + 1, 'x'))}, 1},
       "it\u2019s over 100 MB, larger than any Guitar Pro file"},
      {"blank name", PackToAdd{"p", "T", {"Blank.gp5"}, {blank}, 1}, "a name can't be blank"},
  };
  for (const Case& c : cases) {
    auto added = add_pack_exercises(library, c.pack);
    ASSERT_FALSE(added) << c.what;
    EXPECT_EQ(library_error_display(added.error()), c.error) << c.what;
  }
  EXPECT_EQ(rows("SELECT (SELECT count(*) FROM exercises) + (SELECT count(*) FROM folders)"),
            (std::vector<std::string>{"0"}));
  EXPECT_EQ(files(), 0u);
}

// Exactly the limit passes, since the check refuses only sizes above it; the "too large" case is
// one byte more.
TEST_F(PackExercises, LargestFileIsWritten) {
  auto added = add_pack_exercises(library, pack({item("Big.gp5", std::string(kMaxFileBytes, 'x'))}, {"Big.gp5"}));
  ASSERT_TRUE(added);
  EXPECT_EQ(std::filesystem::file_size(library.exercises_folder / rows("SELECT file_name FROM exercises")[0]),
            kMaxFileBytes);
}

TEST_F(PackExercises, FailedInsertRemovesTheWrittenFiles) {
  // The items go in as C, B, A, so the folder and C are already inserted when B is refused. ABORT
  // undoes just the failing statement; the rest goes because the transaction is never committed.
  ASSERT_TRUE(library.connection.execute_batch(
      "CREATE TRIGGER refuse AFTER INSERT ON exercises WHEN NEW.pack_item = 'B.gp5' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto added = add_pack_exercises(library, pack({item("A.gp5"), item("B.gp5"), item("C.gp5")}, {"A.gp5", "B.gp5", "C.gp5"}));
  ASSERT_FALSE(added);
  EXPECT_EQ(library_error_display(added.error()), "library database: refused");
  EXPECT_EQ(rows("SELECT (SELECT count(*) FROM exercises) + (SELECT count(*) FROM folders)"),
            (std::vector<std::string>{"0"}));
  EXPECT_EQ(files(), 0u);
  EXPECT_TRUE(library.connection.is_autocommit());
}

// A name taken from outside after the rows committed: the rows and the
// folder made for them go again, and so do the files already named.
TEST_F(PackExercises, AFileThatCannotTakeItsNameTakesBackTheWholePack) {
  std::string taken;
  // Runs between the commit and the naming: it works out a hidden file's final name and puts
  // another file there. Directory order isn't fixed, so the blocked file may be the first to be
  // named or the last.
  set_file_step_hook([&](FileStep step) {
    if (step != FileStep::Committed) return;
    for (const auto& entry : std::filesystem::directory_iterator(library.exercises_folder)) {
      auto target = base::hidden_file_target(entry.path().filename().string());
      if (target && taken.empty()) taken = *target;
    }
    testing::write_file(library.exercises_folder / taken, "outside");
  });
  auto added = add_pack_exercises(library, pack({item("A.gp5"), item("B.gp5"), item("C.gp5")}, {"A.gp5", "B.gp5", "C.gp5"}));
  // Cleared before the assertions, which return early on failure and would leave a hook pointing
  // at dead locals.
  set_file_step_hook(nullptr);
  ASSERT_FALSE(added);
  EXPECT_EQ(library_error_display(added.error()), "library file: File exists (os error 17)");
  EXPECT_EQ(rows("SELECT (SELECT count(*) FROM exercises) + (SELECT count(*) FROM folders)"),
            (std::vector<std::string>{"0"}));
  // Only the outside file remains, its content intact: taking a name fails rather than overwrites.
  EXPECT_EQ(files(), 1u);
  EXPECT_EQ(testing::read_file(library.exercises_folder / taken), "outside");
}

TEST_F(PackExercises, ListingGroupsByPack) {
  ASSERT_TRUE(library.connection.execute_batch(
      R"(INSERT INTO exercises (id, name, target_bpm, content, created_at, pack_id, pack_version, pack_item) VALUES
         ('1', 'x', 90, '{}', 1, 'p2', 1, 'b'), ('2', 'x', 90, '{}', 1, 'p1', 1, 'x'),
         ('3', 'x', 90, '{}', 1, 'p2', 1, 'a'), ('4', 'x', 90, '{}', 1, 'p2', 2, 'a'))"));
  // Item a of p2 is stored for versions 1 and 2 yet listed once, and the groups come out sorted
  // though inserted mixed.
  auto listed = list_pack_exercises(library.connection);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<PackItems>{{"p1", {"x"}}, {"p2", {"a", "b"}}}));
}

TEST(GuitarProExtension, Names) {
  struct Case {
    const char* name;
    const char* extension;
  };
  // A null extension means the name is refused. "x.gp4/" covers the dropped trailing separator,
  // ".gp5" a leading dot that starts no extension.
  const Case cases[] = {{"song.gp", "gp"},   {"a/b/Song.GPX", "gpx"}, {"Lesson.GP5", "gp5"}, {"x.gp3", "gp3"},
                        {"x.gp4/", "gp4"},   {"song.gp6", nullptr},   {"song.", nullptr},    {".gp5", nullptr},
                        {"gp5", nullptr},    {"..", nullptr},         {"", nullptr},         {"a.gp5.txt", nullptr}};
  for (const Case& c : cases) {
    auto extension = guitar_pro_extension(c.name);
    if (c.extension) {
      EXPECT_EQ(extension, std::optional<std::string>(c.extension)) << c.name;
    } else {
      EXPECT_EQ(extension, std::nullopt) << c.name;
    }
  }
}

}  // namespace
}  // namespace chordova::library
