// The one gate before an event is recorded: consent, then the catalogue;
// free texts cut to 200 characters, song texts and device names cleaned of
// the player's words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/usage/catalogue.h"
#include "app/usage/sharing.h"
#include "app/usage/usage.h"
#include "base/expected.h"
#include "base/strict_json.h"

namespace chordova::app::usage {

inline constexpr std::size_t kTextChars = 200;

// Not empty, not beginning with "-", only "a"-"z", "0"-"9" and "-".
bool is_catalogue_id(std::string_view text);

// The accepted properties of an event, or the refusal's text.
base::Expected<base::Json, std::string> check_event_properties(const UsageCatalogue& catalogue, std::string_view name,
                                                               const base::Json& properties,
                                                               const std::vector<std::string>& words);

// Records the event when the player agrees and the catalogue names it; logs
// a refusal; drops it silently without consent.
void check_usage_event(Usage& usage, Sharing& sharing, std::string_view name, const base::Json& properties,
                       const std::optional<std::string>& screen);

// The same against a given catalogue and word list.
void check_usage_event(Usage& usage, Sharing& sharing, std::string_view name, const base::Json& properties,
                       const std::optional<std::string>& screen, const UsageCatalogue& catalogue,
                       const std::vector<std::string>& words);

}  // namespace chordova::app::usage
