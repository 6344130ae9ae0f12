// The private folder of uploaded files: which names and folders are taken,
// where the bytes land, and what is left when an upload is refused.
#include "platform/host/upload_folder.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/test_temp_folder.h"

namespace chordova::platform {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", so a missing upload shows up as a text mismatch.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lists files and folders at every depth, in the directory's own order. A missing folder gives an
// empty list, not an exception.
std::vector<fs::path> entries_under(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator at(folder, ec), end; !ec && at != end; at.increment(ec))
    found.push_back(at->path());
  return found;
}

// The name is cut before it is judged, so "a/.." fails as ".." and "tabs/" as "". The NUL case
// needs its explicit length of 7, or the string would end after the "a".
TEST(UploadNames, KeepOnlyAnOrdinaryBaseName) {
  const struct {
    std::string sent;
    std::optional<std::string> kept;
  } cases[] = {
      {"Song.gp5", "Song.gp5"},
      {"../../etc/Song.gp5", "Song.gp5"},
      {"C:\\Tabs\\Song.gp5", "Song.gp5"},
      {".hidden.gp5", ".hidden.gp5"},
      {"Canon in D.gp5", "Canon in D.gp5"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"tabs/", std::nullopt},
      {std::string("a\0b.gp5", 7), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_base_name(c.sent), c.kept) << c.sent;
}

// Nothing is resolved or tidied: "Album/./Disc" is refused, not shortened. An empty folder is
// accepted and gives an empty path.
TEST(UploadNames, FoldersAreRelativePathsOfOrdinaryNames) {
  const struct {
    std::string sent;
    std::optional<fs::path> kept;
  } cases[] = {
      {"", fs::path()},
      {"Album", "Album"},
      {"Album/Disc 1", "Album/Disc 1"},
      {"/tmp", std::nullopt},
      {"../Album", std::nullopt},
      {"Album/../..", std::nullopt},
      {"Album//Disc", std::nullopt},
      {"Album/./Disc", std::nullopt},
      {"Album/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_relative_folder(c.sent), c.kept) << c.sent;
}

class UploadFolderTest : public ::testing::Test {
 protected:
  base::TestTempFolder temp_;
  // Two levels below the temporary folder, so prepare also has to make the "data" level above the
  // parent.
  fs::path parent() const { return temp_.path() / "data/.uploads"; }
};

TEST_F(UploadFolderTest, WritesEachFileWholeInAPrivateBatchAndRemovesTheRunAtTheEnd) {
  fs::path run;
  {
    // The inner scope ends the object's life before the last checks, which look at what its
    // destructor removed.
    UploadFolder uploads(parent());
    EXPECT_FALSE(fs::exists(parent())) << "nothing is made before the first file";
    // std::get throws if store answered with an error text, so an unexpected refusal fails the
    // test here.
    auto first = std::get<StoredUpload>(uploads.store({"../Song.gp5", "", "", "song"}));
    auto second = std::get<StoredUpload>(uploads.store({"Song.gp5", "", "", "another"}));
    // A copy, because the reference run_folder returns dies with the object and the path is needed
    // after the scope.
    run = uploads.run_folder();
    EXPECT_EQ(first.path, run / first.batch / "Song.gp5");
    EXPECT_EQ(first.root, run / first.batch);
    // Both uploads are named Song.gp5; an empty batch starts a new one each time, so they do not
    // collide.
    EXPECT_NE(first.batch, second.batch);
    EXPECT_EQ(read_text(first.path), "song");
    EXPECT_EQ(read_text(second.path), "another");
    for (const fs::path& folder : {parent(), run, first.root}) {
      struct stat facts {};
      ASSERT_EQ(::stat(folder.c_str(), &facts), 0);
      // The mask drops the file type bits that st_mode also holds.
      EXPECT_EQ(facts.st_mode & 0777, 0700u) << folder;
    }
    // Only the named file is left: no hidden temporary beside it.
    EXPECT_EQ(entries_under(first.root), std::vector<fs::path>{first.path});

    auto in_folder = std::get<StoredUpload>(uploads.store({"One.gp5", "Album/Disc 1", "", "one"}));
    auto alone = std::get<StoredUpload>(uploads.store({std::nullopt, "Empty", "", ""}));
    EXPECT_EQ(in_folder.path, in_folder.root / "Album/Disc 1/One.gp5");
    EXPECT_EQ(alone.path, alone.root / "Empty");
    EXPECT_TRUE(fs::is_directory(alone.path));
    // Joins the batch of One.gp5, where "Album" already exists, so this also checks that an
    // existing level is taken as it is.
    auto two = std::get<StoredUpload>(uploads.store({"Two.gp5", "Album", in_folder.batch, "two"}));
    EXPECT_EQ(two.path, in_folder.root / "Album/Two.gp5");
  }
  EXPECT_FALSE(fs::exists(run));
  // The parent stays, since it may hold the folders of other runs.
  EXPECT_TRUE(fs::exists(parent()));
}

TEST_F(UploadFolderTest, ARefusedUploadLeavesNothingAndKeepsWhatWasThere) {
  UploadFolder uploads(parent());
  auto kept = std::get<StoredUpload>(uploads.store({"Song.gp5", "Album", "", "first"}));
  // Taken after one good upload, so the run's folder already exists and any later difference comes
  // from the refused ones.
  const std::vector<fs::path> before = entries_under(parent());
  // The two batch cases give the same text from different steps: "../../.." fails the form check,
  // while the 20 hex digits pass it and then name no folder. The last case uses a real batch, so
  // it gets as far as the file itself.
  const struct {
    const char* what;
    Upload upload;
    std::string text;
  } cases[] = {
      {"no name", {std::nullopt, "", "", "x"}, "an upload needs a plain file name"},
      {"a way up", {"..", "", "", "x"}, "an upload needs a plain file name"},
      {"a climbing folder", {"a.gp5", "../..", "", "x"}, "an upload's folder must be a relative path of plain names"},
      {"a batch that is a path", {"a.gp5", "", "../../..", "x"}, "no such upload batch"},
      {"a batch never answered", {"a.gp5", "", "0123456789abcdef0123", "x"}, "no such upload batch"},
      {"a name sent twice", {"Song.gp5", "Album", kept.batch, "second"}, "a file of that name was sent in this batch already"},
  };
  for (const auto& c : cases) {
    auto stored = uploads.store(c.upload);
    ASSERT_TRUE(std::holds_alternative<std::string>(stored)) << c.what;
    EXPECT_EQ(std::get<std::string>(stored), c.text) << c.what;
  }
  EXPECT_EQ(entries_under(parent()), before);
  // The list of entries would not show an overwrite, so the text is compared as well.
  EXPECT_EQ(read_text(kept.path), "first");
}

TEST_F(UploadFolderTest, ClearsFoldersOfEndedRunsOnly) {
  // A process that has ended, and one that still runs (this test's parent).
  const pid_t ended = ::fork();
  // _exit leaves the child at once, without running the exit handlers it inherited from the test
  // program.
  if (ended == 0) ::_exit(0);
  // The child must also be waited for: until then it remains as a zombie, kill still finds its
  // number, and its folder would be kept.
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  // Holds a batch folder, so the removal has to take a folder that is not empty.
  const fs::path gone = parent() / ("run-" + std::to_string(ended)) / "0123456789abcdef0123";
  const fs::path live = parent() / ("run-" + std::to_string(::getppid())) / "0123456789abcdef0123";
  const fs::path other = parent() / "notes";
  for (const fs::path& folder : {gone, live, other}) fs::create_directories(folder);
  UploadFolder uploads(parent());
  // The clearing happens in the first store, not in the constructor.
  ASSERT_TRUE(std::holds_alternative<StoredUpload>(uploads.store({"Song.gp5", "", "", "x"})));
  // The parent of the batch path is the run-PID folder itself, which must be gone and not merely
  // emptied.
  EXPECT_FALSE(fs::exists(gone.parent_path()));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
}  // namespace chordova::platform
