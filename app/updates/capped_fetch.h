// Blocking GETs for blocking workers: the general one, read block by block,
// and the capped reader of small documents on the update host.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/https_client.h"
#include "base/expected.h"

namespace chordova::app::updates {

inline constexpr std::size_t kCappedBytes = 65'536;

struct Feed {
  std::string base;  // https://host, no trailing slash
  std::shared_ptr<HttpsClient> client;
};

// The URL is used as it is; the answer comes once the head has arrived.
base::Expected<std::unique_ptr<HttpsStream>, std::string> http_get_blocking(
    const HttpsClient& client, const std::string& url,
    const std::optional<std::pair<std::string, std::string>>& header = std::nullopt);

struct NotThere {};
// The body (at most 65,536 bytes), not there (404), or an error text.
using CappedAnswer = std::variant<std::string, NotThere>;
base::Expected<CappedAnswer, std::string> get_capped(const Feed& feed, const std::string& path);

}  // namespace chordova::app::updates
