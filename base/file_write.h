// Writing a file whole: a temporary file in the same folder, flushed, then
// renamed over the target, so a reader sees the old content or the new one.
#pragma once

#include <filesystem>
#include <functional>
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

// Writes all bytes to `fd`, retrying after signals.
std::error_code write_all_to(int fd, std::string_view bytes);

}  // namespace chordova::base
