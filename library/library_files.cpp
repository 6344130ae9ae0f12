/*
 * Puts files into the library folders and takes them out so that file and database row end up
 * agreeing. A new file is written under a hidden name, its row commits, and `take_name` then gives
 * it its real name. A delete renames the file aside, commits, and then calls `remove`. Until those
 * last calls the destructors undo the file work. After a stop, `finish_staged_files` and
 * `recover_set_aside_files` settle the hidden names by asking for the rows.
 */
#include "library/library_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/file_write.h"
#include "base/log.h"
#include "base/text.h"
#include "base/uuid.h"

namespace chordova::library {

namespace {

constexpr const char* kLogTarget = "chordova_lib::library";
constexpr std::string_view kAsidePrefix = ".deleting-";
constexpr std::size_t kUuidLength = 36;

}  // namespace

// A NUL would cut the name short in the system calls, which take C strings, so the file touched
// would not be the one named.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Replaced bytes are lost, so for a name that is not UTF-8 the result no longer opens the file.
std::string read_dir_entry_name(const std::filesystem::directory_entry& entry) {
  return base::decode_utf8_lossy(entry.path().filename().native());
}

// A folder that exists already is not an error.
Status create_folder_tree(const std::filesystem::path& folder) {
  std::error_code code;
  std::filesystem::create_directories(folder, code);
  if (code) return fail(LibraryError::file(code));
  return {};
}

namespace {

std::mutex step_hook_mutex;
std::function<void(FileStep)> step_hook;

base::Unexpected<LibraryError> failure_of(std::error_code code) { return fail(LibraryError::file(code)); }

}  // namespace

void set_file_step_hook(std::function<void(FileStep)> hook) {
  std::lock_guard<std::mutex> lock(step_hook_mutex);
  step_hook = std::move(hook);
}

void reach_file_step(FileStep step) {
  // The hook is copied under the lock and run after it is released, so a hook may call
  // `set_file_step_hook` itself without a deadlock.
  std::function<void(FileStep)> hook;
  {
    std::lock_guard<std::mutex> lock(step_hook_mutex);
    hook = step_hook;
  }
  if (hook) hook(step);
}

std::error_code copy_all_bytes(int in, int out) {
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::error_code(errno, std::generic_category());
    if (n == 0) return {};
    if (auto error = base::write_all_to(out, std::string_view(buffer, static_cast<std::size_t>(n)))) return error;
  }
}

Result<StagedFile> StagedFile::write(const std::filesystem::path& folder, std::string_view key,
                                     const base::FileFiller& fill) {
  StagedFile staged;
  staged.folder_ = folder;
  if (auto code = base::fill_hidden_file(folder / std::string(key), fill, staged.hidden_)) return failure_of(code);
  reach_file_step(FileStep::Written);
  return staged;
}

Result<StagedFile> StagedFile::copy(const std::filesystem::path& folder, std::string_view key,
                                    const std::filesystem::path& source) {
  int in;
  do {
    in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  } while (in < 0 && errno == EINTR);
  if (in < 0) return fail(LibraryError::file_errno(errno));
  // The descriptor is closed on success and failure alike, once `write` has finished with it.
  auto staged = write(folder, key, [in](int out) { return copy_all_bytes(in, out); });
  ::close(in);
  return staged;
}

// A moved-from path has no promised value, so `hidden_` is emptied explicitly. Otherwise two
// destructors could unlink the same file.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : folder_(std::move(other.folder_)), hidden_(std::exchange(other.hidden_, {})) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    // The file this object still held never got its name, so it goes before the other's paths
    // replace it.
    if (!hidden_.empty()) ::unlink(hidden_.c_str());
    folder_ = std::move(other.folder_);
    hidden_ = std::exchange(other.hidden_, {});
  }
  return *this;
}

StagedFile::~StagedFile() {
  if (!hidden_.empty()) ::unlink(hidden_.c_str());
}

std::error_code StagedFile::take_name(std::string_view name) {
  // Empty means that nothing was staged or that the name was given already.
  if (hidden_.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (auto code = base::name_hidden_file(hidden_, folder_ / std::string(name))) return code;
  // Cleared only on success: after a failure such as EEXIST the caller can try another name, and
  // the destructor still removes the file.
  hidden_.clear();
  return {};
}

void finish_staged_files(const std::filesystem::path& folder,
                         const std::function<Result<std::optional<std::string>>(const std::string&)>& final_name) {
  std::error_code code;
  // Collected first, because the second loop renames and unlinks entries of the folder being read.
  std::vector<std::pair<std::filesystem::path, std::string>> staged;
  for (const auto& entry : std::filesystem::directory_iterator(folder, code)) {
    const std::string name = entry.path().filename().native();
    // Files set aside by a delete belong to `recover_set_aside_files`.
    if (name.starts_with(kAsidePrefix)) continue;
    std::error_code type_code;
    // `is_regular_file` follows links, hence the separate symlink test.
    if (!entry.is_regular_file(type_code) || entry.is_symlink(type_code)) continue;
    if (auto key = base::hidden_file_target(name)) staged.emplace_back(entry.path(), *key);
  }
  bool named = false;
  for (const auto& [hidden, key] : staged) {
    auto row = final_name(key);
    if (!row) continue;
    // A name that is not one plain component could lead out of the folder, so it is treated like a
    // missing row.
    if (!*row || !is_plain_file_name(**row)) {
      ::unlink(hidden.c_str());
      continue;
    }
    std::filesystem::path target = folder / **row;
    // An empty error code means success.
    if (!base::name_hidden_file(hidden, target)) {
      base::log_warn(kLogTarget, "finished {} after an interrupted write", target.string());
      named = true;
      continue;
    }
    // Named already, as a link whose hidden half stayed: that half goes.
    struct stat hidden_info, target_info;
    // Same device and inode means two names for one file, so dropping the hidden one loses
    // nothing.
    if (::stat(hidden.c_str(), &hidden_info) == 0 && ::stat(target.c_str(), &target_info) == 0 &&
        hidden_info.st_dev == target_info.st_dev && hidden_info.st_ino == target_info.st_ino) {
      ::unlink(hidden.c_str());
    } else {
      base::log_warn(kLogTarget, "left {} in place: {} is taken", hidden.string(), target.string());
    }
  }
  // One sync covers all the names given above.
  if (named) (void)base::sync_folder(folder);
}

Result<std::optional<FileAside>> FileAside::move(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path original = folder / std::string(name);
  // The original name rides along when it fits, so that an interrupted
  // delete can be undone at the next open.
  std::string aside_name = std::string(kAsidePrefix) + base::new_uuid_v4();
  // The prefix and UUID take 10 + 36 = 46 bytes. With a NAME_MAX of 255, names of up to 208 bytes
  // fit after the dash.
  if (aside_name.size() + 1 + name.size() <= NAME_MAX) aside_name += "-" + std::string(name);
  std::filesystem::path aside = folder / aside_name;
  struct stat info;
  // `lstat` looks at a link itself, as `rename` does, so a dangling link still counts as a file to
  // move.
  if (::lstat(original.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<FileAside>();
    return fail(LibraryError::file_errno(errno));
  }
  // Removing a folder fails as it would without the move.
  if (S_ISDIR(info.st_mode)) return fail(LibraryError::file_errno(EISDIR));
  if (::rename(original.c_str(), aside.c_str()) != 0) {
    // The file vanished since the `lstat`, which answers the same as never having been there.
    if (errno == ENOENT) return std::optional<FileAside>();
    return fail(LibraryError::file_errno(errno));
  }
  return std::optional<FileAside>(FileAside(std::move(original), std::move(aside)));
}

std::optional<std::string> set_aside_original(std::string_view entry_name) {
  if (!entry_name.starts_with(kAsidePrefix)) return std::nullopt;
  // Index 46 holds the dash: the hidden prefix, 36 characters and "-song.gp" give back "song.gp".
  // An entry that ends at or before the dash carries no name.
  std::size_t dash = kAsidePrefix.size() + kUuidLength;
  if (entry_name.size() <= dash + 1 || entry_name[dash] != '-') return std::nullopt;
  return std::string(entry_name.substr(dash + 1));
}

void recover_set_aside_files(const std::filesystem::path& folder,
                             const std::function<std::optional<bool>(const std::string&)>& still_referenced) {
  std::error_code code;
  std::vector<std::filesystem::path> leftovers;
  for (const auto& entry : std::filesystem::directory_iterator(folder, code)) {
    if (entry.path().filename().native().starts_with(kAsidePrefix)) leftovers.push_back(entry.path());
  }
  for (const auto& aside : leftovers) {
    auto original = set_aside_original(aside.filename().native());
    // The row is asked about only when nothing stands under the original name, because `rename`
    // would replace it.
    if (original && is_plain_file_name(*original) && !std::filesystem::exists(folder / *original, code)) {
      std::optional<bool> referenced = still_referenced(*original);
      if (!referenced) continue;
      if (*referenced && ::rename(aside.c_str(), (folder / *original).c_str()) == 0) {
        base::log_warn(kLogTarget, "put back {} after an interrupted delete", (folder / *original).string());
        continue;
      }
    }
    ::unlink(aside.c_str());
  }
}

FileAside::FileAside(FileAside&& other) noexcept
    : original_(std::move(other.original_)), aside_(std::move(other.aside_)), done_(other.done_) {
  // Marks the moved-from object as done, so that its destructor does not rename the file back.
  other.done_ = true;
}

FileAside& FileAside::operator=(FileAside&& other) noexcept {
  if (this != &other) {
    // Settles the file held so far before its paths are overwritten.
    put_back();
    original_ = std::move(other.original_);
    aside_ = std::move(other.aside_);
    done_ = other.done_;
    other.done_ = true;
  }
  return *this;
}

FileAside::~FileAside() { put_back(); }

void FileAside::put_back() {
  if (done_) return;
  // Set before the rename, so it is tried only once. The destructor has no way to return a
  // failure, so it is logged.
  done_ = true;
  if (::rename(aside_.c_str(), original_.c_str()) != 0)
    base::log_error(kLogTarget, "could not put back {}: {}", original_.string(), std::strerror(errno));
}

void FileAside::remove() {
  // Set first: the row is gone, so a failed unlink must not bring the file back. A leftover keeps
  // its hidden name for `recover_set_aside_files`.
  done_ = true;
  if (::unlink(aside_.c_str()) != 0 && errno != ENOENT)
    base::log_warn(kLogTarget, "could not remove {}: {}", aside_.string(), std::strerror(errno));
}

}  // namespace chordova::library
