// File work of the library: plain-name checks, new files staged under a
// hidden name until their row commits, and removal that moves a file aside
// first so that a failed commit can put it back; both are settled at the
// next open when the process stopped in between.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/file_write.h"
#include "library/library_error.h"

namespace chordova::library {

// Exactly one ordinary path component: not empty, no separator, not "." or
// "..".
bool is_plain_file_name(std::string_view name);

// The entry's file name, with bytes that are not UTF-8 replaced by U+FFFD.
std::string read_dir_entry_name(const std::filesystem::directory_entry& entry);

// Creates `folder` with its parents (mode 0777 before the umask).
Status create_folder_tree(const std::filesystem::path& folder);

// Copies everything from `in` to `out` through a fixed 8 KiB buffer,
// retrying after signals.
std::error_code copy_all_bytes(int in, int out);

// A new library file, written whole under a hidden name that carries `key`
// before the row that names it commits, and given its final name only
// after. A stop in between leaves the hidden name alone in the folder, and
// `finish_staged_files` settles it at the next open: so a crash never leaves
// a file that no row names under an ordinary name.
class StagedFile {
 public:
  StagedFile() = default;
  // Fills a new hidden file in `folder` (mode 0666), synced; nothing is left
  // on failure.
  static Result<StagedFile> write(const std::filesystem::path& folder, std::string_view key,
                                  const base::FileFiller& fill);
  // The same with the bytes of `source`.
  static Result<StagedFile> copy(const std::filesystem::path& folder, std::string_view key,
                                 const std::filesystem::path& source);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  StagedFile& operator=(StagedFile&& other) noexcept;
  // Removes the hidden file unless it took its name.
  ~StagedFile();

  // Gives the file `name` in its folder unless that name is taken (EEXIST).
  // The folder is not synced: one `base::sync_folder` after the last name.
  std::error_code take_name(std::string_view name);

 private:
  std::filesystem::path folder_;
  std::filesystem::path hidden_;
};

// Settles the hidden files that a stop left in `folder`: one whose row
// committed takes the name the row gives; one that no row names is removed.
// `final_name` answers the row's file name for a hidden file's key, none when
// no row names it, or an error when it could not tell (the file stays for
// the next open). Only names of the hidden writer's own form are touched.
void finish_staged_files(const std::filesystem::path& folder,
                         const std::function<Result<std::optional<std::string>>(const std::string&)>& final_name);

// Points in putting a new file in place where a test may stop the work the
// way a crash would: the hidden file written, the row committed.
enum class FileStep { Written, Committed };
void reach_file_step(FileStep step);
// `hook` runs at every step from now on (an empty one ends that); tests
// stop the work with it.
void set_file_step_hook(std::function<void(FileStep)> hook);

// A file renamed to a hidden name in its folder while a delete commits.
// After a crash the hidden name is still there: `recover_set_aside_files`
// puts back those whose row survived and removes the others.
class FileAside {
 public:
  // Moves `folder/name` aside; absent when there is no such file.
  static Result<std::optional<FileAside>> move(const std::filesystem::path& folder, std::string_view name);

  FileAside(FileAside&& other) noexcept;
  FileAside(const FileAside&) = delete;
  FileAside& operator=(const FileAside&) = delete;
  FileAside& operator=(FileAside&& other) noexcept;
  // Puts the file back unless `remove` ran.
  ~FileAside();

  // The delete committed: the file goes for good.
  void remove();

 private:
  FileAside(std::filesystem::path original, std::filesystem::path aside)
      : original_(std::move(original)), aside_(std::move(aside)) {}
  void put_back();
  std::filesystem::path original_;
  std::filesystem::path aside_;
  bool done_ = false;
};

// The original name of a set-aside file, when its hidden name carries it.
std::optional<std::string> set_aside_original(std::string_view entry_name);
// `still_referenced` answers absent when it could not tell (a database
// error): such a file stays set aside for the next open to try again.
void recover_set_aside_files(const std::filesystem::path& folder,
                             const std::function<std::optional<bool>(const std::string&)>& still_referenced);

}  // namespace chordova::library
