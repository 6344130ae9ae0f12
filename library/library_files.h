// File work of the library: plain-name checks, files created exclusively
// and removed again when writing fails, and removal that moves a file aside
// first so that a failed commit can put it back.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "library/library_error.h"

namespace chordova::library {

// Exactly one ordinary path component: not empty, no separator, not "." or
// "..".
bool is_plain_file_name(std::string_view name);

// The entry's file name, with bytes that are not UTF-8 replaced by U+FFFD.
std::string read_dir_entry_name(const std::filesystem::directory_entry& entry);

// Creates `folder` with its parents (mode 0777 before the umask).
Status create_folder_tree(const std::filesystem::path& folder);

// Copies `source` into a new file `destination` (mode 0666; "File exists"
// when the name is taken). The bytes go to a temporary name first and are
// synced, renamed and the folder synced, so a row committed afterwards never
// names a partial or empty file; nothing is left on failure.
Status copy_to_new_file(const std::filesystem::path& source, const std::filesystem::path& destination);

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
