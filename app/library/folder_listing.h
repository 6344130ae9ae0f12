// Listing a chosen folder's files for a folder import, and sorting dropped
// paths into files and folders.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/expected.h"

namespace chordova::app::library_service {

struct FolderFile {
  std::string path;
  std::vector<std::string> parts;
  bool operator==(const FolderFile&) const = default;
};

struct TooMany {
  bool operator==(const TooMany&) const = default;
};

using FolderFiles = std::variant<std::vector<FolderFile>, TooMany>;

struct FolderListing {
  FolderFiles files;
  std::uint64_t unreadable = 0;  // entries passed by because they could not be read
};

// Walks below `path` depth first in the file system's order, following no
// link but `path` itself, passing by names that begin with "." (and all
// inside such folders), listing regular files whose extension is one of
// `extensions` (A to Z in either case). Only the chosen folder itself fails:
// "IO error for operation on {}: {}".
base::Expected<FolderListing, std::string> list_folder_files(const std::string& path,
                                                             const std::vector<std::string>& extensions,
                                                             std::uint64_t limit);

// "file", "folder" or "other" for each path, following links.
std::vector<std::string> path_kinds(const std::vector<std::string>& paths);

}  // namespace chordova::app::library_service
