// Writing a file whole: a temporary file in the same folder, flushed, then
// renamed over the target, so a reader sees the old content or the new one.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace chordova::base {

std::error_code write_file_whole(const std::filesystem::path& path, std::string_view bytes);

// Fills a new file under a temporary name beside `path` with `fill` (given
// the open descriptor), syncs it, gives it the name `path` only when that name
// is free (EEXIST otherwise) and syncs the folder, so that after a crash the
// name holds the whole file or is absent. On any failure nothing is left.
using FileFiller = std::function<std::error_code(int fd)>;
std::error_code create_file_whole(const std::filesystem::path& path, const FileFiller& fill);

// The two halves of create_file_whole for a file written before its name is
// known: `bytes` in a new hidden file beside `path`, synced, answering the
// hidden file's path (empty, and nothing left, on failure); then the hidden file given
// its name when that name is free (EEXIST otherwise). Naming does not sync
// the folder: one sync_folder after the last name covers them all.
std::error_code write_hidden_file(const std::filesystem::path& path, std::string_view bytes,
                                  std::filesystem::path& hidden);
// The same, filled by `fill`.
std::error_code fill_hidden_file(const std::filesystem::path& path, const FileFiller& fill,
                                 std::filesystem::path& hidden);
std::error_code name_hidden_file(const std::filesystem::path& hidden, const std::filesystem::path& path);
std::error_code sync_folder(const std::filesystem::path& folder);

// The name a hidden file of these writers was written for: ".Song.gp5.1a2b3c4d.tmp"
// gives "Song.gp5"; none for any other name.
std::optional<std::string> hidden_file_target(std::string_view entry_name);

// Writes all bytes to `fd`, retrying after signals.
std::error_code write_all_to(int fd, std::string_view bytes);

}  // namespace chordova::base
