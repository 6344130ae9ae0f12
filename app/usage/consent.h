// Changing the consent: the new answer stored in Sharing and sharing.json,
// what a refusal clears, the session a switch-on starts, and the record of
// the last start following along.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/usage/sharing.h"
#include "app/usage/usage.h"
#include "base/strict_json.h"

namespace chordova::app::reports {
struct ErrorReports;
}

namespace chordova::app::usage {

// sharing.json: {"asked","errorReports","usageStatistics","id"} compact, no line feed.
std::string sharing_file_text(const Answer& answer);

// The answer the interface sees: {available, asked, errorReports, usageStatistics}.
base::Json serialize_sharing_state(const Answer& answer);

// 16 random bytes as 32 lower-case hexadecimal digits; empty when the source fails.
std::string new_consent_id();

// Empties the waiting usage events: through the queue while it runs, else
// by removing the folder.
void clear_waiting_usage_events(Usage& usage);

struct ConsentContext {
  Sharing& sharing;
  reports::ErrorReports& error_reports;
  Usage& usage;
  std::optional<std::filesystem::path> config_folder;
  std::string version;
  std::function<void()> start_session_events;
};

// The whole change; answers the new state.
base::Json sharing_answer(ConsentContext& context, std::optional<bool> error_reports,
                          std::optional<bool> usage_statistics);

}  // namespace chordova::app::usage
