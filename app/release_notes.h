// Whether release notes are owed, settled once at start from
// whats-new-seen.json and the update checker's update-checked.json.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/updates/whats_new.h"

namespace chordova::app {

// Logs its warnings and writes the seen file where the rules say.
std::shared_ptr<updates::WhatsNew> settle_release_notes(const std::optional<std::filesystem::path>& data_folder,
                                                        const std::string& running_version);

}  // namespace chordova::app
