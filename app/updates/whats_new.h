// The release notes owed, as start-up registers them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "app/updates/semver.h"
#include "base/guarded.h"

namespace chordova::app::updates {

struct NothingOwed {};
struct OwedFromStart {};
struct OwedAfter {
  SemVer seen;
};
using NotesOwed = std::variant<NothingOwed, OwedFromStart, OwedAfter>;

struct WhatsNew {
  WhatsNew(std::optional<std::filesystem::path> seen_file, SemVer running, NotesOwed owed)
      : seen_file(std::move(seen_file)), running(std::move(running)), owed(std::move(owed)) {}
  const std::optional<std::filesystem::path> seen_file;  // whats-new-seen.json
  const SemVer running;
  base::Guarded<NotesOwed> owed;
};

// Writes {"version": running} and a line feed to the seen file; a failure is
// logged as a warning.
void remember_seen_version(const WhatsNew& whats_new);

}  // namespace chordova::app::updates
