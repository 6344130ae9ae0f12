/*
 * Checks path resolving with a table of text cases, and the pack file reader with real files in a
 * temporary folder. The reader cases cover invalid UTF-8, a missing file, a folder, FIFOs, a
 * device and sizes on both sides of the limit. They rely on POSIX calls and on /dev/zero being
 * present.
 */
#include "packs/pack_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "packs/test_support.h"

namespace chordova::packs {
namespace {

using testing::write_file;

TEST(ResolvePackPath, KeepsPathsInsideThePack) {
  struct Case {
    const char* base;
    const char* path;
    const char* answer;  // null: refused
  } cases[] = {
      {"", "a/./b/../c.wav", "a/c.wav"},
      {"inst", "../s.wav", "s.wav"},
      {"inst", "../../s.wav", nullptr},
      {"inst", "/etc/passwd", nullptr},
      {"", "/s.wav", nullptr},
      {"", "", ""},
      {"", "..", nullptr},
      {"a", "b//c.wav", "a/b/c.wav"},
      {"inst/deep", "x/../../y.wav", "inst/y.wav"},
  };
  // In the last case x is pushed and popped, then the second ".." removes deep, which leaves
  // inst/y.wav.
  for (const Case& c : cases) {
    auto r = resolve_pack_path(c.base, c.path);
    if (c.answer) {
      ASSERT_TRUE(r) << c.base << " + " << c.path << ": " << r.error();
      EXPECT_EQ(*r, c.answer) << c.base << " + " << c.path;
    } else {
      ASSERT_FALSE(r) << c.base << " + " << c.path;
      // The reason quotes the path as written, without the base.
      EXPECT_EQ(r.error(), std::string("Outside the pack: ") + c.path);
    }
  }
}

TEST(ReadPackText, ReplacesInvalidUtf8AndKeepsMissingApart) {
  base::TestTempFolder dir;
  write_file(dir / "bad.sfz", "<region> sample=\xFF.wav");
  auto text = read_pack_text(dir / "bad.sfz");
  ASSERT_TRUE(text);
  // The byte 0xFF never occurs in valid UTF-8, so it becomes the three bytes of U+FFFD.
  EXPECT_EQ(*text, "<region> sample=\xEF\xBF\xBD.wav");

  auto missing = read_pack_text(dir / "none.sfz");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());

  std::filesystem::create_directory(dir / "folder.sfz");
  auto folder = read_pack_text(dir / "folder.sfz");
  ASSERT_FALSE(folder);
  // A folder exists, so it must not be reported as a missing file.
  EXPECT_FALSE(folder.error().not_found());
}

// None of these may block or fill memory: each is refused from the status of
// the opened descriptor.
TEST(ReadPackFile, RefusesWhatIsNotARegularFile) {
  base::TestTempFolder dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  // Opening follows links, so the FIFO behind this one is what gets judged.
  std::filesystem::create_symlink(dir / "fifo", dir / "to-fifo");
  for (const char* name : {"fifo", "zero", "to-fifo"}) {
    auto r = read_pack_file(dir / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, FileError::Kind::NotRegular) << name;
    EXPECT_EQ(r.error().text, "not a regular file");
  }
}

TEST(ReadPackFile, ReadsExactlyTheLimitAndRefusesOneByteMore) {
  base::TestTempFolder dir;
  // Sparse files: no disk is used for the zeros.
  for (auto [name, size] : {std::pair{"at-limit", kMaxPackFileBytes}, std::pair{"over", kMaxPackFileBytes + 1}}) {
    int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
  auto over = read_pack_file(dir / "over");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, FileError::Kind::TooLarge);
  EXPECT_EQ(over.error().text, "larger than 256 MB");
  // This size passes the status check; the buffer then grows to one byte past the limit, the next
  // read finds the end, and the extra byte is trimmed.
  auto at = read_pack_file(dir / "at-limit");
  ASSERT_TRUE(at) << at.error().text;
  EXPECT_EQ(at->size(), kMaxPackFileBytes);
}

}  // namespace
}  // namespace chordova::packs
