/*
 * Stores uploads as parent/run-PID/batch/folder/name. store checks the request's names before
 * touching the disk, has prepare make the run's folder and clear those of ended processes, then
 * picks or makes the batch and its subfolders. The bytes go to a hidden file first, which gets its
 * final name only once written. The mutex covers prepare and the destructor, not the writing
 * itself.
 */
#include "platform/host/upload_folder.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/file_write.h"
#include "base/uuid.h"

namespace chordova::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRunPrefix = "run-";
// Must equal the number of digits base::random_hex returns, or an id given out for a new batch
// would be refused when it comes back.
constexpr std::size_t kBatchDigits = 20;

// Does not look for "/": both callers have already cut the text there. A NUL is refused because
// system calls would end the name at it.
bool ordinary_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string_view::npos;
}

// A folder only the user may enter; an existing one must be a real folder of
// the user's, not a link to elsewhere.
std::optional<std::string> make_private_folder(const fs::path& path) {
  // An existing folder is no error yet; the checks below decide whether it may be used. mkdir
  // makes one level only, so the parent must exist.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return "the upload folder " + path.string() + " cannot be made: " + std::generic_category().message(errno);
  struct stat facts {};
  // lstat looks at a link itself, not at its target, so a link to a folder fails the test.
  if (::lstat(path.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode) || facts.st_uid != ::geteuid())
    return "the upload folder " + path.string() + " is not a folder of this user";
  // An existing folder with mode 0755 has 0055 left under this mask and is tightened to 0700.
  if ((facts.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0)
    return "the upload folder " + path.string() + " cannot be made private";
  return std::nullopt;
}

bool valid_batch(std::string_view batch) {
  if (batch.size() != kBatchDigits) return false;
  for (char c : batch)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Folders of earlier runs whose process is gone.
void remove_ended_runs(const fs::path& parent) {
  std::error_code ec;
  for (fs::directory_iterator at(parent, ec), end; !ec && at != end; at.increment(ec)) {
    const fs::directory_entry& entry = *at;
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kRunPrefix)) continue;
    char* digits_end = nullptr;
    const long pid = std::strtol(name.c_str() + kRunPrefix.size(), &digits_end, 10);
    // "run-" parses as 0 and "run-12x" stops at the x, so both are passed over. The sign matters
    // too: kill takes zero and negative numbers as process groups.
    if (pid <= 0 || *digits_end != '\0' || pid == ::getpid()) continue;
    // Signal 0 delivers nothing and only asks whether the process exists. Another error, such as
    // EPERM for another user's process, means it does, so its folder stays.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace

std::optional<std::string> upload_base_name(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (!ordinary_name(name)) return std::nullopt;
  return std::string(name);
}

std::optional<fs::path> upload_relative_folder(std::string_view folder) {
  fs::path relative;
  // The batch folder itself, which differs from a refusal; the loop below would refuse the empty
  // part.
  if (folder.empty()) return relative;
  // "Album/Disc 1" gives "Album", then "Disc 1" with no further slash. "/tmp" starts with an empty
  // part and "Album/" ends with one, so both are refused.
  while (true) {
    const std::size_t cut = folder.find('/');
    const std::string_view part = folder.substr(0, cut);
    if (!ordinary_name(part)) return std::nullopt;
    relative /= std::string(part);
    if (cut == std::string_view::npos) return relative;
    folder.remove_prefix(cut + 1);
  }
}

// run_folder_ is built from the member, since the parameter has been moved from by then; this
// needs parent_ declared before run_folder_.
UploadFolder::UploadFolder(fs::path parent)
    : parent_(std::move(parent)), run_folder_(parent_ / (std::string(kRunPrefix) + std::to_string(::getpid()))) {}

UploadFolder::~UploadFolder() {
  std::lock_guard lock(prepare_mutex_);
  if (!prepared_) return;
  std::error_code ignored;
  fs::remove_all(run_folder_, ignored);
}

std::optional<std::string> UploadFolder::prepare() {
  std::lock_guard lock(prepare_mutex_);
  if (prepared_) return std::nullopt;
  std::error_code ec;
  // The error is not looked at here: if the folders above are missing, making parent_ fails next
  // and reports it.
  fs::create_directories(parent_.parent_path(), ec);
  if (auto error = make_private_folder(parent_)) return error;
  // Comes after the check of parent_, so nothing is deleted through a link or in another user's
  // folder.
  remove_ended_runs(parent_);
  if (auto error = make_private_folder(run_folder_)) return error;
  prepared_ = true;
  return std::nullopt;
}

std::variant<StoredUpload, std::string> UploadFolder::store(const Upload& upload) {
  // Checked before anything is made: a refused upload leaves nothing.
  std::optional<std::string> name = upload.name ? upload_base_name(*upload.name) : std::nullopt;
  // Only an absent name counts. A name that was sent but refused, such as "..", is an error even
  // with a folder.
  const bool folder_alone = !upload.name && !upload.folder.empty();
  if (!name && !folder_alone) return std::string("an upload needs a plain file name");
  std::optional<fs::path> inside = upload_relative_folder(upload.folder);
  if (!inside) return std::string("an upload's folder must be a relative path of plain names");
  if (!upload.batch.empty() && !valid_batch(upload.batch)) return std::string("no such upload batch");
  if (auto error = prepare()) return *error;

  StoredUpload stored;
  if (upload.batch.empty()) {
    std::optional<std::string> fresh = base::random_hex();
    if (!fresh) return std::string("no random bytes for an upload batch");
    stored.batch = *fresh;
    stored.root = run_folder_ / stored.batch;
    if (auto error = make_private_folder(stored.root)) return *error;
  } else {
    // Only batches of this run are found: the id names nothing outside it.
    stored.batch = upload.batch;
    stored.root = run_folder_ / stored.batch;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(stored.root, ec))) return std::string("no such upload batch");
  }

  fs::path folder = stored.root;
  // Made level by level, so each one gets the private mode and the link check. Levels left by an
  // earlier upload of the batch are accepted.
  for (const fs::path& part : *inside) {
    folder /= part;
    if (auto error = make_private_folder(folder)) {
      std::error_code ignored;
      // Only a batch begun by this call is removed; an older one holds files already answered for.
      if (upload.batch.empty()) fs::remove_all(stored.root, ignored);
      return *error;
    }
  }
  if (folder_alone) {
    stored.path = folder;
    return stored;
  }
  stored.path = folder / *name;
  fs::path hidden;
  std::error_code ec = base::write_hidden_file(stored.path, upload.bytes, hidden);
  if (!ec) ec = base::name_hidden_file(hidden, stored.path);
  if (ec) {
    // Either step may fail with the temporary file still there.
    if (!hidden.empty()) ::unlink(hidden.c_str());
    std::error_code ignored;
    if (upload.batch.empty()) fs::remove_all(stored.root, ignored);
    if (ec == std::errc::file_exists) return std::string("a file of that name was sent in this batch already");
    return "the upload could not be written: " + ec.message();
  }
  return stored;
}

}  // namespace chordova::platform
