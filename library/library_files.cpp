#include "library/library_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string read_dir_entry_name(const std::filesystem::directory_entry& entry) {
  return base::decode_utf8_lossy(entry.path().filename().native());
}

Status create_folder_tree(const std::filesystem::path& folder) {
  std::error_code code;
  std::filesystem::create_directories(folder, code);
  if (code) return fail(LibraryError::file(code));
  return {};
}

Status copy_to_new_file(const std::filesystem::path& source, const std::filesystem::path& destination) {
  int in;
  do {
    in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  } while (in < 0 && errno == EINTR);
  if (in < 0) return fail(LibraryError::file_errno(errno));
  std::error_code code = base::create_file_whole(destination, [in](int out) -> std::error_code {
    std::vector<char> buffer(8192);
    for (;;) {
      ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::error_code(errno, std::generic_category());
      if (n == 0) return {};
      if (auto error = base::write_all_to(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
        return error;
    }
  });
  ::close(in);
  if (code) return fail(LibraryError::file(code));
  return {};
}

Result<std::optional<FileAside>> FileAside::move(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path original = folder / std::string(name);
  // The original name rides along when it fits, so that an interrupted
  // delete can be undone at the next open.
  std::string aside_name = std::string(kAsidePrefix) + base::new_uuid_v4();
  if (aside_name.size() + 1 + name.size() <= NAME_MAX) aside_name += "-" + std::string(name);
  std::filesystem::path aside = folder / aside_name;
  struct stat info;
  if (::lstat(original.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<FileAside>();
    return fail(LibraryError::file_errno(errno));
  }
  // Removing a folder fails as it would without the move.
  if (S_ISDIR(info.st_mode)) return fail(LibraryError::file_errno(EISDIR));
  if (::rename(original.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return std::optional<FileAside>();
    return fail(LibraryError::file_errno(errno));
  }
  return std::optional<FileAside>(FileAside(std::move(original), std::move(aside)));
}

std::optional<std::string> set_aside_original(std::string_view entry_name) {
  if (!entry_name.starts_with(kAsidePrefix)) return std::nullopt;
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
  other.done_ = true;
}

FileAside& FileAside::operator=(FileAside&& other) noexcept {
  if (this != &other) {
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
  done_ = true;
  if (::rename(aside_.c_str(), original_.c_str()) != 0)
    base::log_error(kLogTarget, "could not put back {}: {}", original_.string(), std::strerror(errno));
}

void FileAside::remove() {
  done_ = true;
  if (::unlink(aside_.c_str()) != 0 && errno != ENOENT)
    base::log_warn(kLogTarget, "could not remove {}: {}", aside_.string(), std::strerror(errno));
}

}  // namespace chordova::library
