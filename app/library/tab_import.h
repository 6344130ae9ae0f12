// Importing a tab file into the library's Tabs folder under a name no other
// tab file uses (letter case ignored), and reading files for the interface.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "library/library.h"
#include "library/tabs.h"

namespace chordova::app::library_service {

namespace store = ::chordova::library;

// The last ordinary component of `path` ("a/b/" and "a/b/." give "b"), or
// none for "", "/", "." and a path ending in "..".
std::optional<std::string> source_file_name(std::string_view path);

// The first free candidate of the naming rule: the name itself, then
// "stem (n).ext" for n = 2, 3, ... `taken` holds lower-cased names.
std::string free_file_name(const std::string& name, const std::set<std::string>& taken);

// Opens `path` for reading without waiting on it (a pipe), and refuses
// anything but a regular file or a folder with "library file: not a file".
// A folder is opened and fails later with its read error.
store::Result<int> open_source(const std::filesystem::path& path);

struct ImportRequest {
  std::string path;
  std::string title;
  std::string artist;
  std::optional<std::string> folder_id;
};

// Imports one file under the library lock: checks it, copies it under a free
// name in the tab's folder and stores its row.
store::Result<store::Tab> import_tab(store::Library& library, const ImportRequest& request);

// The whole file at `path` for the interface, at most 104,857,600 bytes.
store::Result<std::string> read_file_for_interface(const std::filesystem::path& path);

}  // namespace chordova::app::library_service
