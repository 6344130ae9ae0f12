/*
 * Builds the two text forms of an event, checking the payload as JSON first, so a bad payload
 * yields none rather than broken output.
 */
#include "platform/host/event_script.h"

#include <nlohmann/json.hpp>

namespace chordova::platform {

std::optional<std::string> event_script(std::string_view event, std::string_view payload) {
  const std::string text = payload.empty() ? "null" : std::string(payload);
  if (!nlohmann::json::accept(text)) return std::nullopt;
  // With the replace handler, bytes that are not UTF-8 become U+FFFD; the default handler would
  // make dump throw.
  const auto replace = nlohmann::json::error_handler_t::replace;
  const std::string entry = "window." + std::string(kEventEntry);
  // Event e with payload 1 gives window.__chordovaEvent&&window.__chordovaEvent("e","1"); the &&
  // skips a page that has not defined the entry.
  return entry + "&&" + entry + "(" + nlohmann::json(std::string(event)).dump(-1, ' ', false, replace) + "," +
         nlohmann::json(text).dump(-1, ' ', false, replace) + ")";
}

std::optional<std::string> event_record(std::string_view event, std::string_view payload) {
  const std::string text = payload.empty() ? "null" : std::string(payload);
  if (!nlohmann::json::accept(text)) return std::nullopt;
  const auto replace = nlohmann::json::error_handler_t::replace;
  return "{\"event\":" + nlohmann::json(std::string(event)).dump(-1, ' ', false, replace) + ",\"payload\":" + text + "}";
}

}  // namespace chordova::platform
