#include "fontvoice/binary_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace chordova::fontvoice {
namespace {

// Reads of every size, small ones out of the read-ahead and large ones past
// it, hand out the file's bytes in order and count them off; past the end
// the source answers the end of the data.
TEST(FdSource, ReadsAheadAndHandsOutTheFileInOrder) {
  char path[] = "/tmp/fdsource_test.XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::vector<unsigned char> file(3 * FdSource::kBufferBytes + 123);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<unsigned char>((i * 7919) >> 3);
  ASSERT_EQ(::write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);

  FdSource source(fd);
  const size_t sizes[] = {2, 4, 1, FdSource::kBufferBytes, 3, FdSource::kBufferBytes + 5, 20, 0, 1000, 2};
  size_t at = 0;
  for (size_t size : sizes) {
    std::vector<unsigned char> out(size);
    ASSERT_FALSE(source.read(out).has_value()) << "a read of " << size << " at " << at;
    ASSERT_TRUE(std::equal(out.begin(), out.end(), file.begin() + static_cast<std::ptrdiff_t>(at)))
        << "a read of " << size << " at " << at;
    at += size;
    ASSERT_EQ(source.remaining(), file.size() - at);
  }
  std::vector<unsigned char> rest(file.size() - at);
  EXPECT_FALSE(source.read(rest).has_value());
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), file.begin() + static_cast<std::ptrdiff_t>(at)));
  unsigned char more[2];
  EXPECT_EQ(source.read(more), "failed to fill whole buffer: the file ended early");
  ::close(fd);
  ::unlink(path);
}

}  // namespace
}  // namespace chordova::fontvoice
