// Paths inside a sound pack: the textual rule that keeps a written path inside
// its pack, and the one bounded reader through which every pack file is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/uninitialised_allocator.h"
#include "base/expected.h"

namespace chordova::packs {

// A pack file read whole may hold at most this many bytes (256 MiB).
inline constexpr std::uint64_t kMaxPackFileBytes = 268'435'456;

struct FileError {
  enum class Kind { NotFound, TooLarge, NotRegular, Other };
  Kind kind = Kind::Other;
  std::string text;

  bool not_found() const noexcept { return kind == Kind::NotFound; }
};

// Joins `path` to the pack-relative folder `base` and normalises it without
// looking at the disk; a root, or ".." above the pack, answers
// "Outside the pack: {path}". Components are separated by "/".
base::Expected<std::string, std::string> resolve_pack_path(std::string_view base, std::string_view path);

// Reads a whole file of at most kMaxPackFileBytes. The file is opened without
// blocking and judged by the status of the open descriptor, so a FIFO, a
// device or a link to one is refused ("not a regular file") instead of hanging
// or filling memory, and a file that grows while read is still bounded.
base::Expected<std::vector<std::uint8_t>, FileError> read_pack_file(const std::filesystem::path& file);

// A read buffer is filled by read() at once: it is not zeroed first.
using ReadBuffer = std::vector<std::uint8_t, base::UninitialisedAllocator<std::uint8_t>>;

// The same into `bytes`, whose storage is reused from file to file.
base::Expected<void, FileError> read_pack_file_into(const std::filesystem::path& file, ReadBuffer& bytes);

// As read_pack_file, decoded as UTF-8 with invalid sequences replaced by U+FFFD.
base::Expected<std::string, FileError> read_pack_text(const std::filesystem::path& file);

// The text of a refused size: "larger than 256 MB".
std::string larger_than_text();

}  // namespace chordova::packs
