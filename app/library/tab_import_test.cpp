/*
 * Checks the naming helpers directly, and the import and read commands through a real service. The
 * command tests share one path: a Service on its own temporary folder, a call that waits for its
 * answer, then checks of the answer, the events sent and what the Tabs folder and the tables hold.
 * open_library must come before library(), which reads the state it sets. Table cases print their
 * input when they fail.
 */
#include "app/library/tab_import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/library/test_service.h"
#include "base/text.h"

namespace chordova::app::library_service {
namespace {

using testing::Service;
namespace fs = std::filesystem;

// The blanks around the artist are deliberate: the import test expects "Band" back, so the value
// must be trimmed on the way in. No folderId is sent.
std::string import_body(const fs::path& path, const std::string& title = "Song") {
  return base::Json{{"path", path.string()}, {"title", title}, {"artist", " Band "}}.dump();
}

// Sorted because directory iteration has no fixed order. The error code makes a missing Tabs
// folder count as an empty list instead of throwing.
std::vector<std::string> tab_files(Service& service) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(service.library().tabs_folder, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TabImport, TheSourceNameIsTheLastOrdinaryComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
  };
  // The byte FF is never valid UTF-8, so the name comes back with U+FFFD, written as EF BF BD, in
  // its place.
  const Case cases[] = {
      {"/music/Song.gp5", "Song.gp5"}, {"a/b/", "b"},      {"a/b/.", "b"},       {"a//b", "b"},
      {"/", std::nullopt},             {"", std::nullopt}, {".", std::nullopt}, {"a/b/..", std::nullopt},
      {"a/\xff.gp5", "\xEF\xBF\xBD.gp5"},
  };
  for (const Case& c : cases) EXPECT_EQ(source_file_name(c.path), c.name) << c.path;
}

TEST(TabImport, TheNamingRuleIgnoresLetterCase) {
  struct Case {
    const char* name;
    std::set<std::string> taken;
    const char* chosen;
  };
  // A number already in the name is not counted on: "Song (2).gp5" becomes "Song (2) (2).gp5". A
  // leading dot starts no extension, so ".gp5" is all stem, while "take." keeps its last dot as
  // the extension. The Ä case needs lower-casing beyond ASCII.
  const Case cases[] = {
      {"Song.gp5", {}, "Song.gp5"},
      {"Song.gp5", {"song.gp5"}, "Song (2).gp5"},
      {"Song.gp5", {"song.gp5", "song (2).gp5"}, "Song (3).gp5"},
      {"Song (2).gp5", {"song (2).gp5"}, "Song (2) (2).gp5"},
      {"riff", {"riff"}, "riff (2)"},
      {".gp5", {".gp5"}, ".gp5 (2)"},
      {"take.", {"take."}, "take (2)."},
      {"ÄRGER.gp5", {base::to_lower_full("ärger.gp5")}, "ÄRGER (2).gp5"},
  };
  for (const Case& c : cases) EXPECT_EQ(free_file_name(c.name, c.taken), c.chosen) << c.name;
}

TEST(TabImport, CopiesIntoTabsUnderAFreeNameAndReadsBackTheSameBytes) {
  Service service;
  service.open_library();
  fs::path source = service.folder() / "Song.gp5";
  // The explicit length of 8 keeps the zero byte and what follows it; built from the bare literal,
  // the string would end after "GP5".
  store::testing::write_file(source, std::string("GP5\0data", 8));
  fs::create_directories(service.library().tabs_folder);
  // A leftover file without a tab still takes its name.
  store::testing::write_file(service.library().tabs_folder / "SONG.GP5", "old");

  auto first = service.call("library_import_tab", import_body(source, "  Song  "));
  ASSERT_TRUE(first.ok) << first.body;
  EXPECT_TRUE(first.changed());
  auto tab = first.json();
  EXPECT_EQ(tab["fileName"], "Song (2).gp5");
  EXPECT_EQ(tab["title"], "Song");
  EXPECT_EQ(tab["artist"], "Band");
  // SONG.GP5 blocks the plain name and the first import took (2), so the same source now gets (3).
  EXPECT_EQ(service.call("library_import_tab", import_body(source)).json()["fileName"], "Song (3).gp5");
  // The order is by byte value, which puts the capital O of "SONG" before the small o of "Song".
  EXPECT_EQ(tab_files(service), (std::vector<std::string>{"SONG.GP5", "Song (2).gp5", "Song (3).gp5"}));

  auto read = service.call("library_read_tab", base::Json{{"id", tab["id"]}}.dump());
  EXPECT_TRUE(read.bytes);
  EXPECT_EQ(read.body, std::string("GP5\0data", 8));
  // Three files but two tabs: the leftover takes up a name without becoming a row.
  EXPECT_EQ(service.call("library_tabs").json()["tabs"].size(), 2u);
}

TEST(TabImport, FailedAttemptsLeaveNoFileAndStillAnnounce) {
  Service service;
  service.open_library();
  fs::path fifo = service.folder() / "pipe.gp5";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::path folder = service.folder() / "Album.gp5";
  fs::create_directories(folder);
  // This id is real but belongs to the exercises collection, so a tab must not be filed under it.
  auto exercises_folder = service.call("library_create_folder", R"({"collection":"exercises","name":"E"})").json();

  struct Case {
    std::string body;
    std::string answer;
  };
  // Song.gp5 is never created in this test, so the first answer also shows that a blank title is
  // reported ahead of a missing file.
  const Case cases[] = {
      {import_body(service.folder() / "Song.gp5", " \t "), "a name can't be blank"},
      {base::Json{{"path", "/x.gp5"}, {"title", "T"}, {"artist", ""}, {"folderId", exercises_folder["id"]}}.dump(),
       "the folder is not in this library"},
      {import_body("/"), "library file: not a file"},
      {import_body("/music/.."), "library file: not a file"},
      {import_body(service.folder() / "missing.gp5"), "library file: No such file or directory (os error 2)"},
      // A pipe would hold the lock until a writer came; a device would fill the disk.
      {import_body(fifo), "library file: not a file"},
      {import_body("/dev/zero"), "library file: not a file"},
      {import_body(folder), "library file: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    auto outcome = service.call("library_import_tab", c.body);
    EXPECT_FALSE(outcome.ok) << c.body;
    EXPECT_EQ(outcome.text(), c.answer) << c.body;
    // The interface is told of a change even though the import failed and left nothing behind.
    EXPECT_TRUE(outcome.changed()) << c.body;
    EXPECT_TRUE(tab_files(service).empty()) << c.body;
  }
  EXPECT_EQ(store::testing::query_one(service.library().connection, "SELECT count(*) FROM tabs"), "0");
  // This body lacks the artist, and unlike the complete requests above it sends no event at all.
  EXPECT_EQ(service.call("library_import_tab", R"({"path":"/x","title":"T"})").events.size(), 0u);
}

TEST(TabImport, ReadingRefusesFoldersPipesAndFilesOverTheLimit) {
  Service service;
  service.open_library();
  fs::path exact = service.folder() / "exact.gp5";
  fs::path over = service.folder() / "over.gp5";
  // truncate needs an existing file, so the comma expression writes an empty one first and then
  // yields its path. Growing it this way gives the exact length without writing 100 MB of data;
  // the second file is one byte longer, just past the limit.
  ASSERT_EQ(::truncate((store::testing::write_file(exact, ""), exact).c_str(), store::kMaxFileBytes), 0);
  ASSERT_EQ(::truncate((store::testing::write_file(over, ""), over).c_str(), store::kMaxFileBytes + 1), 0);
  fs::path link = service.folder() / "link.gp5";
  fs::path small = service.folder() / "small.gp5";
  store::testing::write_file(small, "tiny");
  fs::create_symlink(small, link);
  fs::path fifo = service.folder() / "pipe.gp5";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  auto read = [&](const fs::path& path) {
    return service.call("library_read_file", base::Json{{"path", path.string()}}.dump());
  };
  auto whole = read(exact);
  EXPECT_TRUE(whole.bytes);
  EXPECT_EQ(whole.body.size(), store::kMaxFileBytes);
  EXPECT_EQ(read(over).text(), "it\u2019s over 100 MB, larger than any Guitar Pro file");
  // The link is followed to its target, whose bytes are returned.
  EXPECT_EQ(read(link).body, "tiny");
  EXPECT_EQ(read(service.folder()).text(), "it\u2019s a folder, not a file");
  // A pipe gets the folder's wording. No writer ever opens it, so a read that waited for one would
  // hang the test here.
  EXPECT_EQ(read(fifo).text(), "it\u2019s a folder, not a file");
  EXPECT_EQ(read(service.folder() / "none").text(), "library file: No such file or directory (os error 2)");
}

TEST(TabImport, ReadingALibraryFileAnswersAReadError) {
  Service service;
  service.open_library();
  fs::path source = service.folder() / "Song.gp5";
  store::testing::write_file(source, "bytes");
  auto tab = service.call("library_import_tab", import_body(source)).json();
  // Removing the file behind the library's back leaves the tab's row in place. The id is then
  // still found and the open fails, which gives a different message from an unknown id.
  fs::remove(service.library().tabs_folder / tab["fileName"].get<std::string>());
  struct Case {
    std::string command;
    std::string id;
    std::string error;
  };
  // The middle text contains a closing parenthesis followed by a quote, which would end a plain
  // raw string early, hence the x delimiter.
  const Case cases[] = {
      {"library_read_tab", "no-such-tab", R"({"missing":true,"message":"library file: entity not found"})"},
      {"library_read_tab", tab["id"],
       R"x({"missing":true,"message":"library file: No such file or directory (os error 2)"})x"},
      {"library_read_exercise", "no-such-exercise", R"({"missing":true,"message":"library file: entity not found"})"},
  };
  for (const Case& c : cases) {
    auto outcome = service.call(c.command, base::Json{{"id", c.id}}.dump());
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.body, c.error) << c.command << " " << c.id;
    // Reading changes nothing, so even a failed read announces nothing.
    EXPECT_TRUE(outcome.events.empty());
  }
}

}  // namespace
}  // namespace chordova::app::library_service
