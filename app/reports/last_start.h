// The record of the current run's start in last-start.json: when it began,
// the interface language, the version (only while usage statistics are
// agreed) and whether it ended through the exit steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace chordova::app::reports {

struct LastStart {
  std::uint64_t at = 0;  // ms since the epoch
  std::optional<std::string> language;
  std::optional<std::string> version;
  bool ended = false;
};

base::Expected<LastStart, std::string> parse_last_start(std::string_view text);
std::string last_start_json(const LastStart& record);

// None for a missing, unreadable or invalid file; logs nothing.
std::optional<LastStart> read_last_start(const std::filesystem::path& data_folder);
// Creates the folder; failures are ignored.
void write_last_start(const std::filesystem::path& data_folder, const LastStart& record);
// Writes `ended` true into a record that names a version; nothing otherwise.
void mark_start_ended(const std::filesystem::path& data_folder);
// The record's language; nothing without a record.
void set_last_start_language(const std::filesystem::path& data_folder, const std::string& tag);
// The record's version while usage statistics are agreed (none otherwise),
// `ended` kept only while they are; nothing without a record.
void set_last_start_consent(const std::filesystem::path& data_folder, bool usage_statistics,
                            const std::string& version);

}  // namespace chordova::app::reports
