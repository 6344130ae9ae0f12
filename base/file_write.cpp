/*
 * Writes files so that a name shows either complete contents or none of the new ones. The bytes go
 * to a hidden file in the target's folder, are synced, and only then get the real name by a
 * rename, after which the folder is synced. write_file_whole replaces an existing file, while
 * create_file_whole refuses a taken name. The hidden-file functions offer the first steps singly,
 * leaving the rest to their caller.
 */
#include "base/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/uuid.h"

namespace chordova::base {
namespace {

// Must be called straight after the failure, before another call can overwrite errno.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// A bare file name has an empty parent, which cannot be opened as a folder; "." stands for it.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// A hidden temporary file beside `path`, created exclusively; -1 with errno set on failure.
int open_temporary(const std::filesystem::path& path, std::filesystem::path& temp) {
  const std::filesystem::path folder = folder_of(path);
  // A fresh name each try; O_EXCL makes sure no other writer shares it.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // "notes.json" gives a name like ".notes.json.1a2b3c4d.tmp", the form that hidden_file_target
    // takes apart, so the two must change together. It lies in the target's folder because a
    // rename cannot cross file systems.
    temp = folder / ("." + path.filename().string() + "." + new_uuid_v4().substr(0, 8) + ".tmp");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a taken name is worth another try; other failures return at once with errno intact.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Gives `temp` the name `path` unless that name is taken.
std::error_code rename_no_replace(const std::filesystem::path& temp, const std::filesystem::path& path) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // File systems without the flag: a hard link fails the same way on a taken name.
  if (::link(temp.c_str(), path.c_str()) != 0) return last_error();
  ::unlink(temp.c_str());
  return {};
}

}  // namespace

// On success `hidden` names a synced file that the caller must rename or remove. On failure the
// file is removed and `hidden` is empty.
std::error_code fill_hidden_file(const std::filesystem::path& path, const FileFiller& fill,
                                 std::filesystem::path& hidden) {
  int fd = open_temporary(path, hidden);
  if (fd < 0) {
    std::error_code ec = last_error();
    hidden.clear();
    return ec;
  }
  std::error_code ec = fill(fd);
  // The sync precedes the rename done later; otherwise a crash could leave the final name on
  // missing contents. The first error is the one kept, and the descriptor is closed either way.
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) {
    ::unlink(hidden.c_str());
    hidden.clear();
  }
  return ec;
}

std::optional<std::string> hidden_file_target(std::string_view entry_name) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr std::size_t kTag = 8;
  if (!entry_name.starts_with('.') || !entry_name.ends_with(kSuffix)) return std::nullopt;
  // ".notes.json.1a2b3c4d.tmp" leaves "notes.json.1a2b3c4d", 19 characters with the dot at index
  // 10, so the answer is the first ten. The least accepted is one character, a dot and the tag.
  std::string_view rest = entry_name.substr(1, entry_name.size() - 1 - kSuffix.size());
  if (rest.size() < kTag + 2 || rest[rest.size() - kTag - 1] != '.') return std::nullopt;
  for (char c : rest.substr(rest.size() - kTag))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return std::string(rest.substr(0, rest.size() - kTag - 1));
}

std::error_code sync_folder(const std::filesystem::path& folder) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return last_error();
  std::error_code ec;
  // Some file systems cannot sync a folder; their renames are as durable as they get.
  if (::fsync(dir) != 0 && errno != EINVAL) ec = last_error();
  ::close(dir);
  return ec;
}

std::error_code write_hidden_file(const std::filesystem::path& path, std::string_view bytes,
                                  std::filesystem::path& hidden) {
  return fill_hidden_file(path, [bytes](int fd) { return write_all_to(fd, bytes); }, hidden);
}

// A failure leaves the hidden file in place, and the folder is not synced; both are up to the
// caller.
std::error_code name_hidden_file(const std::filesystem::path& hidden, const std::filesystem::path& path) {
  return rename_no_replace(hidden, path);
}

std::error_code write_all_to(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // One write may take fewer bytes than asked, so the loop goes on with the rest; a signal
    // before the first byte only means trying again.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code write_file_whole(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp;
  if (std::error_code ec = write_hidden_file(path, bytes, temp)) return ec;
  // The rename swaps the file in one step, so a reader finds the old contents or the new, not a
  // mixture.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::error_code ec = last_error();
    ::unlink(temp.c_str());
    return ec;
  }
  // Make the rename itself durable.
  (void)sync_folder(folder_of(path));
  return {};
}

std::error_code create_file_whole(const std::filesystem::path& path, const FileFiller& fill) {
  std::filesystem::path temp;
  if (std::error_code ec = fill_hidden_file(path, fill, temp)) return ec;
  if (std::error_code ec = rename_no_replace(temp, path)) {
    ::unlink(temp.c_str());
    return ec;
  }
  // Unlike write_file_whole, a failed folder sync counts here: the new file is taken away again
  // and the error returned.
  if (std::error_code synced = sync_folder(folder_of(path))) {
    ::unlink(path.c_str());
    return synced;
  }
  return {};
}

}  // namespace chordova::base
