/*
 * These tests run the whole-file writers against real temporary folders and judge them by return
 * codes, file contents and the number of entries left behind. The program defines its own fsync,
 * which, while a shared log is switched on, notes the path behind the descriptor and whether a
 * watched name existed at that moment, then does the real sync. One test switches the log on
 * around a single create call and reads the order of syncing and naming from it. The hidden-file
 * tests take the two halves apart: writing, then naming, and reading the target back from a hidden
 * name.
 */
#include "base/file_write.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/test_temp_folder.h"

// Every fsync of this test program passes through here, so a test can see
// what was synced and what the folder held at that moment.
namespace {
// The mutex guards the other fields: fsync fills them on whichever thread calls it, while the test
// sets and reads them.
struct SyncLog {
  std::mutex mutex;
  bool on = false;
  std::filesystem::path watched;  // a name whose presence is noted at each sync
  std::vector<std::pair<std::string, bool>> synced;
};
// Built on first use, so an fsync made before main still finds a constructed log.
SyncLog& sync_log() {
  static SyncLog log;
  return log;
}
}  // namespace

// A definition in the program itself is found before the C library's, so the writers' calls land
// here without any change to them.
extern "C" int fsync(int fd) {
  SyncLog& log = sync_log();
  {
    std::lock_guard lock(log.mutex);
    if (log.on) {
      std::error_code ec;
      // A descriptor carries no name, but its /proc link reads as the path the file has right now:
      // the hidden name before the file is named, the final one after.
      auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
      log.synced.emplace_back(target.string(), std::filesystem::exists(log.watched, ec));
    }
  }
  // The kernel is called directly, because calling fsync by name would come back into this
  // function. The lock is already released here.
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace chordova::base {
namespace {

namespace fs = std::filesystem;

// Counts hidden entries too, as the iterator skips only "." and "..", so a leftover temporary
// raises the number.
std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(WriteFileWhole, ReplacesTheFileAndLeavesNoTemporary) {
  TestTempFolder folder;
  auto path = folder / "state.json";
  ASSERT_FALSE(write_file_whole(path, "old"));
  // The length is given because a plain literal would end at the zero byte: 3 + 1 + 5 = 9 bytes.
  ASSERT_FALSE(write_file_whole(path, std::string("new\0bytes", 9)));
  EXPECT_EQ(read_whole_file(path), std::string("new\0bytes", 9));
  ASSERT_FALSE(write_file_whole(path, ""));
  EXPECT_EQ(read_whole_file(path), "");
  EXPECT_EQ(entries(folder.path()), 1u);
}

TEST(WriteFileWhole, FailureKeepsTheOldContentAndRemovesTheTemporary) {
  TestTempFolder folder;
  auto path = folder / "target";
  fs::create_directory(path);  // a folder cannot be replaced by a file
  write_test_file(path / "inside", "kept");
  std::error_code ec = write_file_whole(path, "new");
  EXPECT_TRUE(ec);
  EXPECT_EQ(read_whole_file(path / "inside"), "kept");
  // The one entry is the folder "target" itself; a temporary left behind would make two.
  EXPECT_EQ(entries(folder.path()), 1u);
  EXPECT_TRUE(write_file_whole(folder / "no-such-folder" / "f", "x"));
}

std::error_code fill_with(int fd, std::string_view bytes) { return write_all_to(fd, bytes); }

TEST(CreateFileWhole, SyncsTheFileBeforeItsNameAppearsAndTheFolderAfter) {
  TestTempFolder folder;
  const auto path = folder / "lesson.gp5";
  {
    // This scope must end before create_file_whole runs: fsync takes the same mutex, and holding
    // it across the call would deadlock.
    std::lock_guard lock(sync_log().mutex);
    sync_log().on = true;
    sync_log().watched = path;
    sync_log().synced.clear();
  }
  std::error_code ec = create_file_whole(path, [](int fd) { return fill_with(fd, "guitar pro"); });
  std::vector<std::pair<std::string, bool>> synced;
  {
    std::lock_guard lock(sync_log().mutex);
    sync_log().on = false;
    synced = sync_log().synced;
  }
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(read_whole_file(path), "guitar pro");
  // Stops the test here on any other count, since the checks below index both records.
  ASSERT_EQ(synced.size(), 2u);
  // First the data, under a hidden temporary name beside the target, before the target exists.
  const std::filesystem::path first(synced[0].first);
  EXPECT_EQ(first.parent_path(), folder.path());
  EXPECT_TRUE(first.filename().string().starts_with(".lesson.gp5.")) << first;
  EXPECT_FALSE(synced[0].second);
  // Then the folder, once the name is there.
  EXPECT_EQ(std::filesystem::path(synced[1].first), folder.path());
  EXPECT_TRUE(synced[1].second);
  EXPECT_EQ(entries(folder.path()), 1u);
}

TEST(CreateFileWhole, ATakenNameOrAFailingFillLeavesNothingNew) {
  TestTempFolder folder;
  const auto path = folder / "taken";
  write_test_file(path, "first");
  std::error_code ec = create_file_whole(path, [](int fd) { return fill_with(fd, "second"); });
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_EQ(read_whole_file(path), "first");
  // The filler fails before the file gets its name, and its own error comes back to the caller.
  ec = create_file_whole(folder / "other", [](int) { return std::make_error_code(std::errc::io_error); });
  EXPECT_EQ(ec, std::errc::io_error);
  EXPECT_EQ(entries(folder.path()), 1u);
  EXPECT_TRUE(create_file_whole(folder / "no-such-folder" / "f", [](int) { return std::error_code(); }));
}

TEST(HiddenFile, WrittenSyncedThenNamedOnlyOnAFreeName) {
  TestTempFolder folder;
  fs::path hidden;
  EXPECT_TRUE(write_hidden_file(folder / "no-such-folder" / "f", "bytes", hidden));
  EXPECT_TRUE(hidden.empty());
  EXPECT_EQ(entries(folder.path()), 0u);

  ASSERT_FALSE(write_hidden_file(folder / "a", "bytes", hidden));
  EXPECT_EQ(hidden.parent_path(), folder.path());
  EXPECT_EQ(hidden.filename().string().front(), '.');
  EXPECT_EQ(read_whole_file(hidden), "bytes");
  // The name is taken only after the hidden file was written for it, so it is the naming step that
  // meets the clash.
  write_test_file(folder / "a", "first");
  // A taken name keeps both files: the caller decides what goes.
  EXPECT_EQ(name_hidden_file(hidden, folder / "a"), std::errc::file_exists);
  EXPECT_EQ(read_whole_file(folder / "a"), "first");
  EXPECT_TRUE(fs::exists(hidden));
  // A refused naming leaves the hidden file usable: the same one can still be given another free
  // name.
  ASSERT_FALSE(name_hidden_file(hidden, folder / "b"));
  EXPECT_EQ(read_whole_file(folder / "b"), "bytes");
  EXPECT_FALSE(fs::exists(hidden));
  EXPECT_EQ(entries(folder.path()), 2u);
}

}  // namespace
}  // namespace chordova::base

namespace chordova::base {
namespace {

// The target named by a hidden file is what crash recovery acts on: only
// the writers' own form may give one.
TEST(HiddenFile, TheTargetIsReadOnlyFromTheWritersOwnNames) {
  TestTempFolder folder;
  fs::path hidden;
  ASSERT_FALSE(write_hidden_file(folder / "Song (2).gp5", "bytes", hidden));
  EXPECT_EQ(hidden_file_target(hidden.filename().string()), "Song (2).gp5");
  struct Case {
    const char* name;
    std::optional<std::string> target;
  };
  // Each refused name breaks one part of the form: no target between the dots, capital hex digits,
  // seven digits instead of eight, no leading dot, no dot before the digits, no ending at all, and
  // text after ".tmp".
  const Case cases[] = {
      {".a.gp.0123abcd.tmp", "a.gp"}, {"..0123abcd.tmp", std::nullopt},    {".a.gp.0123ABCD.tmp", std::nullopt},
      {".a.gp.0123abc.tmp", std::nullopt}, {"a.gp.0123abcd.tmp", std::nullopt}, {".a.gp0123abcd.tmp", std::nullopt},
      {".notes", std::nullopt},         {".a.gp.0123abcd.tmpx", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hidden_file_target(c.name), c.target) << c.name;
}

}  // namespace
}  // namespace chordova::base
