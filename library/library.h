// The open practice library: the connection to library.sqlite and the paths
// of the Tabs and Exercises folders beside it, plus the conventions every
// library operation shares (ids, times, the schema version).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "library/database.h"
#include "library/library_error.h"

namespace chordova::library {

inline constexpr std::uint32_t kSchemaVersion = 22;
inline constexpr const char* kDatabaseFileName = "library.sqlite";

struct Library {
  Connection connection;
  // Computed only; created by whoever first copies a file into them.
  std::filesystem::path tabs_folder;
  std::filesystem::path exercises_folder;
};

// Opens or creates library.sqlite in `data_folder` and migrates it to the
// current schema in one immediate transaction.
Result<Library> open_library(const std::filesystem::path& data_folder);

Result<std::uint32_t> read_schema_version(Connection& connection);
Status write_schema_version(Connection& connection);

// A version 7 UUID; ids made one after another sort in creation order.
std::string new_id();
// Milliseconds since the Unix epoch; 0 before the epoch.
std::int64_t now_ms();

}  // namespace chordova::library
