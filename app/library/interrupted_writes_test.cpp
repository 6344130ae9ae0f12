// New tab and exercise files when the process stops between writing the
// file, committing its row and naming the file: the next open of the
// library leaves the rows and the folders in agreement.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "app/library/tab_import.h"
#include "library/exercises.h"
#include "library/library_files.h"
#include "library/pack_exercises.h"
#include "library/test_library.h"

namespace chordova::app::library_service {
namespace {

namespace fs = std::filesystem;
using store::FileStep;

// The smallest exercise the store accepts in these tests; only the name varies between callers.
store::ExerciseFields tab_fields(const std::string& name) {
  store::ExerciseFields fields;
  fields.name = name;
  fields.targetBpm = 90;
  fields.content = store::TabContent{0, std::nullopt, {}};
  return fields;
}

// Runs `operation` on the library in a child process that ends abruptly,
// as a kill would end it, when it reaches `stop`; answers its exit status
// (0 when it stopped there).
int run_until_stopped(const fs::path& folder, FileStep stop, const std::function<void(store::Library&)>& operation) {
  // Forking gives the child its own copy of memory, so the hook set there doesn't reach the test
  // process. Nothing is open in the parent at this point, as the first library has already been
  // closed.
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    auto library = store::open_library(folder);
    // Each ending has its own status, so a failed case shows its cause: 2 when the library did not
    // open, 1 when the operation finished without reaching the step, 0 when it stopped there.
    if (!library) ::_exit(2);
    // _exit skips destructors and exit handlers, so the library gets no chance to tidy up, just as
    // after a kill.
    store::set_file_step_hook([stop](FileStep step) {
      if (step == stop) ::_exit(0);
    });
    operation(*library);
    ::_exit(1);
  }
  int status = 0;
  // A child ended by a signal also gives -1, so a crash can't pass for the planned stop.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// With the error code given, a folder that can't be read yields an empty set instead of an
// exception.
std::set<std::string> entries_of(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code code;
  for (const auto& entry : fs::directory_iterator(folder, code)) names.insert(entry.path().filename().string());
  return names;
}

// The table name is joined into the text because SQL parameters can't stand for identifiers. Rows
// without a file are left out, as they have no counterpart in the folder.
std::set<std::string> stored_names(store::Library& library, const std::string& table) {
  auto rows = store::testing::query_rows(library.connection,
                                         "SELECT file_name FROM " + table + " WHERE file_name IS NOT NULL");
  return {rows.begin(), rows.end()};
}

// Each case stops a child at one step, opens the library again and compares rows with files. A
// stop at Written must leave neither row nor new file; a stop at Committed must leave both.
TEST(InterruptedWrites, TheNextOpenNamesCommittedFilesAndRemovesTheRest) {
  struct Case {
    const char* what;
    FileStep stop;
    std::function<void(store::Library&, const fs::path&)> operation;
    const char* table;
    std::size_t rows;
    const char* next_tab;
  };
  const std::function<void(store::Library&, const fs::path&)> import = [](store::Library& l, const fs::path& source) {
    (void)import_tab(l, ImportRequest{source.string(), "Song", "", std::nullopt});
  };
  const std::function<void(store::Library&, const fs::path&)> create = [](store::Library& l, const fs::path& source) {
    auto exercise = store::new_exercise(tab_fields("Riff"), std::nullopt);
    if (exercise) (void)store::store_new_exercise(l, *exercise, source);
  };
  // Adds three items in one call, to show that a pack is kept or dropped as a whole.
  const std::function<void(store::Library&, const fs::path&)> pack = [](store::Library& l, const fs::path&) {
    std::vector<store::PackItemToAdd> items;
    for (const char* key : {"A.gp5", "B.gp5", "C.gp5"}) items.push_back({key, tab_fields(key), "pack bytes"});
    (void)store::add_pack_exercises(l, {"pack-1", "Pack", {"A.gp5", "B.gp5", "C.gp5"}, std::move(items), 1});
  };
  // A pack stopped at its first Committed step already has 3 rows, and at Written it has 0. Only
  // the committed tab import makes the next import "Song (2).gp5"; exercises keep their files
  // elsewhere, so "Song.gp5" is still free for a tab.
  const Case cases[] = {
      {"tab written", FileStep::Written, import, "tabs", 0, "Song.gp5"},
      {"tab committed", FileStep::Committed, import, "tabs", 1, "Song (2).gp5"},
      {"exercise written", FileStep::Written, create, "exercises", 0, "Song.gp5"},
      {"exercise committed", FileStep::Committed, create, "exercises", 1, "Song.gp5"},
      {"pack written", FileStep::Written, pack, "exercises", 0, "Song.gp5"},
      {"pack committed", FileStep::Committed, pack, "exercises", 3, "Song.gp5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store::testing::TempFolder folder;
    const fs::path source = folder.path() / "Song.gp5";
    store::testing::write_file(source, "tab bytes");
    {
      // The player's own files in the library's folders are never touched.
      store::Library first = store::testing::open_or_fail(folder.path());
      // One ordinary name and one hidden name go into both folders, so that a cleanup that removed
      // too much would show.
      for (const fs::path& own : {first.tabs_folder, first.exercises_folder}) {
        fs::create_directories(own);
        store::testing::write_file(own / "Mine.gp5", "mine");
        store::testing::write_file(own / ".notes", "notes");
      }
    }
    ASSERT_EQ(run_until_stopped(folder.path(), c.stop, [&](store::Library& l) { c.operation(l, source); }), 0);

    // This open is the step under test: it has to settle whatever the child left behind.
    store::Library library = store::testing::open_or_fail(folder.path());
    const fs::path& files = std::string(c.table) == "tabs" ? library.tabs_folder : library.exercises_folder;
    std::set<std::string> stored = stored_names(library, c.table);
    EXPECT_EQ(stored.size(), c.rows);
    std::set<std::string> expected = stored;
    expected.insert({"Mine.gp5", ".notes"});
    // Comparing whole sets catches both faults at once, a leftover file without a row and a row
    // whose file is gone.
    EXPECT_EQ(entries_of(files), expected);
    for (const auto& name : stored)
      EXPECT_NE(store::testing::read_file(files / name).find("bytes"), std::string::npos) << name;
    EXPECT_EQ(store::testing::read_file(files / "Mine.gp5"), "mine");

    // A later import takes the first name that no tab holds.
    auto again = import_tab(library, ImportRequest{source.string(), "Song", "", std::nullopt});
    ASSERT_TRUE(again) << store::library_error_display(again.error());
    EXPECT_EQ(again->file_name, c.next_tab);
  }
}

// A file that appears from outside under the chosen name after the folder
// was listed keeps its name and bytes; the tab takes the next free name.
TEST(InterruptedWrites, ANameTakenFromOutsideMeanwhileMovesTheTabToTheNextFreeName) {
  store::testing::TempFolder folder;
  const fs::path source = folder.path() / "Song.gp5";
  store::testing::write_file(source, "tab bytes");
  store::Library library = store::testing::open_or_fail(folder.path());
  // The hook acts after the row is committed but before the file gets its final name, so
  // "Song.gp5" is taken just when the import wants it.
  store::set_file_step_hook([&](FileStep step) {
    if (step == FileStep::Committed) store::testing::write_file(library.tabs_folder / "Song.gp5", "outside");
  });
  auto tab = import_tab(library, ImportRequest{source.string(), "Song", "", std::nullopt});
  // The hook is shared by the process and refers to the local `library`, so it must be cleared
  // before this test ends.
  store::set_file_step_hook(nullptr);
  ASSERT_TRUE(tab) << store::library_error_display(tab.error());
  EXPECT_EQ(tab->file_name, "Song (2).gp5");
  // The committed row must have been changed as well, or it would still point to the outside file.
  EXPECT_EQ(stored_names(library, "tabs"), std::set<std::string>{"Song (2).gp5"});
  EXPECT_EQ(entries_of(library.tabs_folder), (std::set<std::string>{"Song (2).gp5", "Song.gp5"}));
  EXPECT_EQ(store::testing::read_file(library.tabs_folder / "Song.gp5"), "outside");
  EXPECT_EQ(store::testing::read_file(library.tabs_folder / "Song (2).gp5"), "tab bytes");
}

}  // namespace
}  // namespace chordova::app::library_service
