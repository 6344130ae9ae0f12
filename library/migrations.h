// The ordered schema steps that take a library from version 0 (a new file)
// to the current version. Step n takes a library from version n - 1 to n.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "library/database.h"

namespace chordova::library {

struct Migration {
  // Either a batch of statements separated by semicolons...
  const char* sql = nullptr;
  // ...or a function run inside the open transaction.
  Status (*function)(Connection&) = nullptr;
};

std::span<const Migration> migrations();

// Runs steps from_version + 1 to to_version, in order, in the caller's
// transaction; the first failure ends the run.
Status run_migrations(Connection& connection, std::uint32_t from_version, std::uint32_t to_version = 22);

// Chord identifiers of the old form ("x/Bbm7/chords-db") become
// "root:name" ("Bb:minor7"); others are absent.
std::optional<std::string> new_chord_name(std::string_view old_name);
Status migrate_chord_names(Connection& connection);

}  // namespace chordova::library
