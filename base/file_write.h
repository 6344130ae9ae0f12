// Writing a file whole: a temporary file in the same folder, flushed, then
// renamed over the target, so a reader sees the old content or the new one.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace chordova::base {

std::error_code write_file_whole(const std::filesystem::path& path, std::string_view bytes);

}  // namespace chordova::base
