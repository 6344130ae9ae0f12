/*
 * Runs the folder walk and the path sorting against real files in temporary folders. Results pass
 * through a helper that sorts them, because the walk answers in the file system's order, which the
 * tests cannot rely on. One test forks a child without root rights to meet a folder that cannot be
 * opened, and gets its result back through a pipe.
 */
#include "app/library/folder_listing.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/test_temp_folder.h"

namespace chordova::app::library_service {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders as well, so a test can name a nested file in one call.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  base::write_test_file(path, "x");
}

// Unwraps a listing for comparison. A failed listing is reported through EXPECT, which does not
// stop the test, so an empty list is returned to let it go on.
std::vector<FolderFile> files_of(const base::Expected<FolderListing, std::string>& listing) {
  EXPECT_TRUE(listing.has_value()) << (listing ? "" : listing.error());
  if (!listing || !std::holds_alternative<std::vector<FolderFile>>(listing->files)) return {};
  auto files = std::get<std::vector<FolderFile>>(listing->files);
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.parts < b.parts; });
  return files;
}

TEST(FolderListing, ListsMatchingRegularFilesBelowTheChosenFolder) {
  base::TestTempFolder root;
  const fs::path& r = root.path();
  touch(r / "Rock/Live/Song.GP5");
  touch(r / "song.gp5");
  touch(r / "notes.txt");
  touch(r / ".hidden.gp5");
  touch(r / ".git/x.gp5");
  // A folder whose name looks like a wanted file: it has to be walked, not listed.
  touch(r / "Album.gp5/Track.gp4");
  touch(r / "elsewhere/Far.gp5");
  // Neither link may add anything: link.gp5 would list song.gp5 twice, and walking "linked" would
  // list Far.gp5 twice.
  fs::create_symlink(r / "song.gp5", r / "link.gp5");
  fs::create_directory_symlink(r / "elsewhere", r / "linked");

  auto files = files_of(list_folder_files(r.string(), {"gp5", "gp4"}, 500));
  // In sorted order, where capitals come before small letters by byte value, so "Rock" precedes
  // "elsewhere".
  std::vector<FolderFile> expected = {
      {(r / "Album.gp5/Track.gp4").string(), {"Album.gp5", "Track.gp4"}},
      {(r / "Rock/Live/Song.GP5").string(), {"Rock", "Live", "Song.GP5"}},
      {(r / "elsewhere/Far.gp5").string(), {"elsewhere", "Far.gp5"}},
      {(r / "song.gp5").string(), {"song.gp5"}},
  };
  EXPECT_EQ(files, expected);
  // A link to a folder is walked when it is the chosen path itself.
  EXPECT_EQ(files_of(list_folder_files((r / "linked").string(), {"gp5"}, 5)).size(), 1u);
  EXPECT_TRUE(files_of(list_folder_files(r.string(), {}, 5)).empty());
}

TEST(FolderListing, StopsAtTheLimitAndAnswersTooMany) {
  base::TestTempFolder root;
  for (int i = 0; i < 3; ++i) touch(root / ("f" + std::to_string(i) + ".gp5"));
  EXPECT_EQ(files_of(list_folder_files(root.path().string(), {"gp5"}, 3)).size(), 3u);
  // Three files exist, so 0 and 2 are both exceeded, while the limit of 3 above is exactly met.
  for (std::uint64_t limit : {0u, 2u}) {
    auto listing = list_folder_files(root.path().string(), {"gp5"}, limit);
    ASSERT_TRUE(listing.has_value());
    EXPECT_TRUE(std::holds_alternative<TooMany>(listing->files)) << limit;
  }
  // Files that do not match do not count, so even a limit of 0 gives a plain empty list.
  EXPECT_TRUE(files_of(list_folder_files(root.path().string(), {"gp3"}, 0)).empty());
}

TEST(FolderListing, DeepTreesAreWalkedWithFewFoldersOpen) {
  base::TestTempFolder root;
  fs::path deep = root.path();
  std::vector<std::string> parts;
  // 25 nested folders are more than the walk keeps open, so outer ones are read ahead and closed.
  // The two files in each show whether entries read ahead are still listed: 25 * 2 = 50.
  for (int depth = 0; depth < 25; ++depth) {
    deep /= "d" + std::to_string(depth);
    parts.push_back("d" + std::to_string(depth));
    touch(deep / "a.gp5");
    touch(deep / "b.gp5");
  }
  auto files = files_of(list_folder_files(root.path().string(), {"gp5"}, 1000));
  EXPECT_EQ(files.size(), 50u);
  parts.push_back("a.gp5");
  // At each depth "a.gp5" and "b.gp5" sort before the next "d" folder, so the last entry is the
  // deepest b.gp5, with 25 folders and a name: 26 parts.
  EXPECT_EQ(files.back().parts.size(), parts.size());
}

TEST(FolderListing, OnlyTheChosenFolderFails) {
  base::TestTempFolder root;
  touch(root / "file.gp5");
  EXPECT_EQ(list_folder_files((root / "missing").string(), {"gp5"}, 5).error(),
            "IO error for operation on " + (root / "missing").string() + ": No such file or directory (os error 2)");
  // Choosing a file instead of a folder is no failure.
  EXPECT_TRUE(files_of(list_folder_files((root / "file.gp5").string(), {"gp5"}, 5)).empty());
  touch(root / "locked/inside.gp5");
  // The child may run as another user, who must still be able to read the root folder.
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root / "locked").c_str(), 0), 0);
  // Root reads every folder: the walk runs in a child that is nobody.
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(answer[0]);
    // Groups and group id go before the user id, because giving up root first would take away the
    // right to change them. Exit code 2 tells that this step failed.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto listing = list_folder_files(root.path().string(), {"gp5"}, 5);
    std::string seen = !listing ? listing.error()
                                : std::to_string(std::get<std::vector<FolderFile>>(listing->files).size()) + " " +
                                      std::to_string(listing->unreadable);
    // The child leaves through _exit, so it does not run the destructors and would-be cleanup that
    // belong to the parent, such as removing the temporary folder.
    ssize_t wrote = ::write(answer[1], seen.data(), seen.size());
    ::_exit(wrote == static_cast<ssize_t>(seen.size()) ? 0 : 3);
  }
  ::close(answer[1]);
  std::string seen;
  char buffer[256];
  // The read reaches its end once no process holds the write end, which is why the parent closed
  // its own copy first.
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  ::close(answer[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod((root / "locked").c_str(), 0755);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // One file listed, file.gp5, and one entry passed by, the locked folder.
  EXPECT_EQ(seen, "1 1");
}

TEST(PathKinds, FollowLinksAndCallTheRestOther) {
  base::TestTempFolder root;
  touch(root / "f");
  fs::create_directory_symlink(root.path(), root / "link");
  // The missing path and the device both come out as "other"; the link is judged by the folder it
  // points to.
  EXPECT_EQ(path_kinds({(root / "f").string(), root.path().string(), (root / "none").string(), (root / "link").string(),
                        "/dev/null"}),
            (std::vector<std::string>{"file", "folder", "other", "folder", "other"}));
  EXPECT_TRUE(path_kinds({}).empty());
}

}  // namespace
}  // namespace chordova::app::library_service
