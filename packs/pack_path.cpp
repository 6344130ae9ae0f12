/*
 * Turns paths written in a pack into normalised pack-relative ones, and reads files whole under
 * one size limit. The two halves do not call each other: resolving is pure text work that knows
 * nothing of links or of the pack's folder, so a caller has to join the answer to that folder
 * before reading. The vector and ReadBuffer readers share one template, and the text reader
 * decodes what the vector reader returns. Failures come back as values, with a missing file kept
 * apart from other errors.
 */
#include "packs/pack_path.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/text.h"

namespace chordova::packs {

namespace {

std::string system_text(int error) {
  char buffer[256];
  // The GNU strerror_r answers a pointer that may not be the buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  // The text may lie in the local buffer, so it is copied into the result before returning.
  return fmt::format("{} (os error {})", text, error);
}

// Only ENOENT counts as missing; a refused permission, for example, becomes Other.
FileError os_error(int error) {
  return {error == ENOENT ? FileError::Kind::NotFound : FileError::Kind::Other, system_text(error)};
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  // A copy would close the same descriptor twice.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string larger_than_text() { return fmt::format("larger than {} MB", kMaxPackFileBytes / (1024 * 1024)); }

base::Expected<std::string, std::string> resolve_pack_path(std::string_view base, std::string_view path) {
  auto refuse = [&] { return base::unexpected(fmt::format("Outside the pack: {}", path)); };
  // An absolute path replaces the base, and its root refuses it.
  if (!path.empty() && path.front() == '/') return refuse();
  // Both texts share this stack, so ".." in `path` can remove a folder of `base`: "inst" with
  // "../s.wav" pushes inst, pops it and leaves "s.wav".
  std::vector<std::string_view> built;
  auto walk = [&](std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('/', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view part = text.substr(start, end - start);
      start = end + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        // Refused at once, so a path that climbs out and comes back, such as "../p/a.wav" at the
        // top, is refused too.
        if (built.empty()) return false;
        built.pop_back();
        continue;
      }
      built.push_back(part);
    }
    return true;
  };
  if (!base.empty() && base.front() == '/') return refuse();
  if (!walk(base) || !walk(path)) return refuse();
  std::string out;
  for (std::string_view part : built) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

namespace {

template <class Bytes>
base::Expected<void, FileError> read_whole(const std::filesystem::path& file, Bytes& bytes) {
  using base::unexpected;
  bytes.clear();
  int fd;
  do {
    fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unexpected(os_error(errno));
  Descriptor descriptor(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return unexpected(os_error(errno));
  if (!S_ISREG(status.st_mode)) return unexpected(FileError{FileError::Kind::NotRegular, "not a regular file"});
  if (static_cast<std::uint64_t>(status.st_size) > kMaxPackFileBytes) {
    return unexpected(FileError{FileError::Kind::TooLarge, larger_than_text()});
  }
  bytes.resize(static_cast<std::size_t>(status.st_size));
  std::size_t used = 0;
  // The reported size is only a first guess. A full buffer must grow before the next read, since a
  // read of zero bytes would look like the end of the file: an empty file gets 4096 bytes, and one
  // exactly at the limit gets a single extra byte.
  for (;;) {
    // One byte past the limit tells a file that grew beyond it.
    if (used == bytes.size()) {
      if (bytes.size() > kMaxPackFileBytes) return unexpected(FileError{FileError::Kind::TooLarge, larger_than_text()});
      bytes.resize(std::min<std::size_t>(kMaxPackFileBytes + 1, std::max<std::size_t>(bytes.size() * 2, 4096)));
    }
    ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_error(errno));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > kMaxPackFileBytes) return unexpected(FileError{FileError::Kind::TooLarge, larger_than_text()});
  // Drops the unused tail left by growing.
  bytes.resize(used);
  return {};
}

}  // namespace

base::Expected<void, FileError> read_pack_file_into(const std::filesystem::path& file, ReadBuffer& bytes) {
  return read_whole(file, bytes);
}

base::Expected<std::vector<std::uint8_t>, FileError> read_pack_file(const std::filesystem::path& file) {
  std::vector<std::uint8_t> bytes;
  if (auto r = read_whole(file, bytes); !r) return base::unexpected(r.error());
  return bytes;
}

base::Expected<std::string, FileError> read_pack_text(const std::filesystem::path& file) {
  auto bytes = read_pack_file(file);
  if (!bytes) return base::unexpected(bytes.error());
  return base::decode_utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace chordova::packs
