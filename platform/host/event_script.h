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

}  // namespace chordova::platform
