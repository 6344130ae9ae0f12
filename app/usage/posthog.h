// One analytics request: a JSON body posted to the capture service (or
// written into a debug folder), and the application and machine context both
// senders stamp on their events.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/usage/usage.h"
#include "base/strict_json.h"

namespace chordova::app::reports {
struct Reports;
}

namespace chordova::app {
class HttpsClient;
}

namespace chordova::app::usage {

struct RequestOutcome {
  enum class Kind { Sent, Refused, Failed } kind = Kind::Failed;
  std::uint16_t status = 0;  // Refused only
};

// How a status reads: 2xx sent; 408, 429 and everything outside 400-499
// failed; other 4xx refused.
RequestOutcome outcome_of_status(long status);

// Posts `body` to the target's address followed by `path` (15 s, no
// redirects), or writes it into `debug_name` under the debug folder.
RequestOutcome posthog_request(const base::Json& body, const AnalyticsTarget& target, std::string_view path,
                               std::string_view debug_name);

// The same for a body already written as JSON text, on `client` when given
// (a sender's run keeps its connection), else on a client of its own.
RequestOutcome posthog_request_text(const std::string& body, const AnalyticsTarget& target, std::string_view path,
                                    std::string_view debug_name, const std::shared_ptr<HttpsClient>& client = nullptr);

// The name of the system time zone, read once; none for "Etc/Unknown".
const std::optional<std::string>& system_time_zone();

struct UsageContext {
  std::string app_version;
  std::string os;
  std::string os_version;
  std::string model;
  std::string chip;
  std::string memory;
  std::optional<std::string> language;
  std::optional<std::string> timezone;
};

UsageContext usage_context(reports::Reports& reports);

// Adds "$process_person_profile" and "$set" to an event's properties.
void person_properties(const UsageContext& context, base::Json& properties);

// "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z" of milliseconds since the epoch.
std::string utc_millis_text(std::int64_t ms);

// The debug form's placeholder of a key: its first four characters and "…".
std::string key_placeholder(std::string_view key);

}  // namespace chordova::app::usage
