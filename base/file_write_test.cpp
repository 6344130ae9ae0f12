#include "base/file_write.h"

#include <gtest/gtest.h>

#include "base/test_temp_folder.h"

namespace chordova::base {
namespace {

namespace fs = std::filesystem;

std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(WriteFileWhole, ReplacesTheFileAndLeavesNoTemporary) {
  TestTempFolder folder;
  auto path = folder / "state.json";
  ASSERT_FALSE(write_file_whole(path, "old"));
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
  EXPECT_EQ(entries(folder.path()), 1u);
  EXPECT_TRUE(write_file_whole(folder / "no-such-folder" / "f", "x"));
}

}  // namespace
}  // namespace chordova::base
