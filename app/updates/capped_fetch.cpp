/*
 * Opens blocking GETs and reads small feed documents under a size cap. get_capped sorts the answer
 * by status first, then collects blocks until the stream ends.
 */
#include "app/updates/capped_fetch.h"

#include <fmt/format.h>

namespace chordova::app::updates {

base::Expected<std::unique_ptr<HttpsStream>, std::string> http_get_blocking(
    const HttpsClient& client, const std::string& url, const std::optional<std::pair<std::string, std::string>>& header) {
  return client.open_get(url, header);
}

base::Expected<CappedAnswer, std::string> get_capped(const Feed& feed, const std::string& path) {
  auto response = http_get_blocking(*feed.client, feed.base + "/" + path);
  if (!response) return base::unexpected(response.error());
  HttpsStream& stream = **response;
  if (stream.status() == 404) return CappedAnswer(NotThere{});
  if (stream.status() != 200) return base::unexpected(fmt::format("the feed answered {}", stream.status()));
  const std::string over = fmt::format("the answer is over {} bytes", kCappedBytes);
  // A declared length allows refusal before reading; the count in the loop covers answers that
  // declare none. Exactly 65,536 bytes still pass.
  if (stream.length() && *stream.length() > kCappedBytes) return base::unexpected(over);
  std::string body;
  while (auto block = stream.next()) {
    body += *block;
    if (body.size() > kCappedBytes) return base::unexpected(over);
  }
  // The loop also ends when the stream fails, so a broken-off body is told from a complete one
  // here.
  if (!stream.error().empty()) return base::unexpected(stream.error());
  return CappedAnswer(std::move(body));
}

}  // namespace chordova::app::updates
