// The script the desktop host runs in the page to deliver one event. Name
// and payload go in as JSON string literals and the page parses the payload
// itself, so nothing an event carries can run as script.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace chordova::platform {

inline constexpr std::string_view kEventEntry = "__chordovaEvent";

// None when `payload` is not JSON text (an empty payload counts as null).
std::optional<std::string> event_script(std::string_view event, std::string_view payload);

// The headless host's text frame for one event: {"event":…,"payload":…}
// with the payload's text as the core wrote it, so its fields keep their
// order. None when `payload` is not JSON text.
std::optional<std::string> event_record(std::string_view event, std::string_view payload);

}  // namespace chordova::platform
