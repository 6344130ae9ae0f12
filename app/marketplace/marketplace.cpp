/*
 * Fetches catalogue files over HTTPS with a size cap. A relative path is walked and encoded into
 * an address below a versioned base, then requested, and every way it can go wrong comes back as a
 * failure value instead of a body. The shared state is built by make_marketplace, which stores
 * either a ready client or the text saying that none could be made, so callers must check which
 * one the variant holds.
 */
#include "app/marketplace/marketplace.h"

#include <cstdlib>

#include <fmt/format.h>

#include "app/marketplace/build_settings.h"
#include "app/updates/capped_fetch.h"
#include "app/usage/usage.h"
#include "marketplace/reading_rules.h"

namespace chordova::app::marketplace {
namespace {

using chordova::marketplace::FetchKind;

// Works on bytes, not characters: "é" in UTF-8 becomes "%C3%A9". A percent sign is escaped too, so
// a component that is already encoded gets encoded twice, "%20" turning into "%2520".
std::string percent_encoded(std::string_view component) {
  std::string out;
  for (unsigned char c : component) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

FetchFailure failure(FetchKind kind, std::string_view path, std::string_view text) {
  return {kind, fmt::format("{}: {}", path, text)};
}

}  // namespace

std::string catalogue_base(std::string_view address) {
  while (address.ends_with('/')) address.remove_suffix(1);
  return fmt::format("{}/v{}", address, 1);
}

// For example "a/./b/../c d" keeps "a" and "c d" and gives base + "/a/c%20d".
std::optional<std::string> catalogue_address(std::string_view base, std::string_view path, FetchPurpose purpose) {
  if (path.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> kept;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // Checked at each step, not on the final result: "a/../../a" is refused although it would
      // end inside again.
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    kept.push_back(component);
  }
  if (kept.empty()) return std::nullopt;
  std::string address(base);
  // Encoding also covers "?" and "#", so a component cannot start a query of its own ahead of the
  // one added below.
  for (std::string_view component : kept) address += "/" + percent_encoded(component);
  if (purpose == FetchPurpose::Listen) address += "?listen";
  if (purpose == FetchPurpose::Add) address += "?add";
  return address;
}

base::Expected<std::string, FetchFailure> CatalogueClient::fetch_catalogue_file(std::string_view path,
                                                                                 std::uint64_t limit,
                                                                                 FetchPurpose purpose) const {
  // 1 to 3: the walk and the address; nothing is sent for a path outside.
  auto address = catalogue_address(base, path, purpose);
  if (!address) return base::unexpected(FetchFailure{FetchKind::Refused, fmt::format("outside the catalogue: {}", path)});
  // 4: one header, the user agent.
  auto response = updates::http_get_blocking(*client, *address, std::pair<std::string, std::string>("User-Agent", user_agent));
  if (!response) return base::unexpected(failure(FetchKind::Unreachable, path, response.error()));
  HttpsStream& stream = **response;
  // 5: by status; only a 200's body is read.
  const long status = stream.status();
  if (status == 404) return base::unexpected(failure(FetchKind::NotThere, path, "not there"));
  if (status >= 500 && status <= 599)
    return base::unexpected(failure(FetchKind::Unreachable, path, fmt::format("answered {}", status)));
  // Whatever is left, such as 204 or 403, counts as Refused.
  if (status != 200) return base::unexpected(failure(FetchKind::Refused, path, fmt::format("answered {}", status)));
  // A declared length over the limit ends the fetch before any of the body is read or memory
  // reserved for it.
  if (stream.length() && *stream.length() > limit) return base::unexpected(chordova::marketplace::too_large_error(path, limit));
  std::string body;
  if (stream.length()) body.reserve(*stream.length());
  while (auto block = stream.next()) {
    body += *block;
    // The length may be absent, so the bytes received are counted as well; the body passes the
    // limit by at most one block.
    if (body.size() > limit) return base::unexpected(chordova::marketplace::too_large_error(path, limit));
  }
  // The loop ends both at the end of the body and on a broken transfer. Without this check a
  // cut-off file would be returned as a whole one.
  if (!stream.error().empty()) return base::unexpected(failure(FetchKind::Unreachable, path, stream.error()));
  return body;
}

std::string marketplace_address() { return usage::test_server_text("marketplace").value_or(kMarketplaceAddress); }

std::shared_ptr<Marketplace> make_marketplace(const std::string& version) {
  // No other catalogue source exists in this build: the variable is read and let be.
  (void)std::getenv("CHORDOVA_MARKETPLACE");
  auto marketplace = std::make_shared<Marketplace>();
  marketplace->version = version;
  if (auto client = build_https_client(30)) {
    marketplace->client.emplace<CatalogueClient>(catalogue_base(marketplace_address()),
                                                 fmt::format("Chordova/{} ({})", version, "Linux"), std::move(client));
  } else {
    marketplace->client = std::string(kNoClient);
  }
  return marketplace;
}

}  // namespace chordova::app::marketplace
