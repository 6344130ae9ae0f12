// The release notes owed since the last version seen, read from the update
// host's notes/index.json and notes/<version>.md.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/updates/capped_fetch.h"
#include "app/updates/semver.h"
#include "app/updates/whats_new.h"
#include "base/expected.h"
#include "base/strict_json.h"

namespace chordova::app::updates {

base::Expected<std::vector<SemVer>, std::string> read_notes_index(std::string_view body);
std::vector<SemVer> owed_versions(std::vector<SemVer> listed, const std::optional<SemVer>& since, const SemVer& running);
base::Expected<std::string, std::string> fetch_notes(const Feed& feed, const SemVer& version);
base::Json show_notes(const WhatsNew& state, const std::vector<std::pair<SemVer, std::string>>& shown);
void mark_notes_seen(WhatsNew& state);

// The commands' bodies: null, the notes, or the error text (logged).
base::Expected<base::Json, std::string> whats_new(WhatsNew& state, const Feed& feed);
base::Expected<base::Json, std::string> whats_new_running(const WhatsNew& state, const Feed& feed);

}  // namespace chordova::app::updates
