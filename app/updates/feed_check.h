// One update check: marker, feed address, the updater's check, download and
// install, each outcome handed to run_update_check.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/updates/update_check.h"

namespace chordova::app::updates {

struct FeedSettings {
  std::optional<std::filesystem::path> config_folder;    // holds update-checked.json
  std::optional<std::filesystem::path> versions_folder;  // <data folder>/versions
  std::string host_base;                                 // https://host, no trailing slash
  std::string pubkey;
  std::string running_version;
  std::uint64_t package_cap = 1024ull * 1024 * 1024;
};

// Blocks for the whole check; runs on a blocking worker.
void check_update_feed(Updates& updates, const FeedSettings& settings);

// The update host and the updater's key of this build (or of the test
// servers file, for a program run from a test build's tree).
std::string update_host_base();
std::string updater_pubkey();

}  // namespace chordova::app::updates
