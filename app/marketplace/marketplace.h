// The shared catalogue client of the pack marketplace, built once at start:
// the app version, and the fetcher of catalogue files over HTTPS (versioned
// base address, user agent, client) or the text every marketplace command
// answers when no client could be made.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "app/https_client.h"
#include "marketplace/fetcher.h"

namespace chordova::app::marketplace {

using chordova::marketplace::CatalogueFetcher;
using chordova::marketplace::FetchFailure;
using chordova::marketplace::FetchPurpose;

inline constexpr std::string_view kNoClient = "no HTTPS client could be made";

class CatalogueClient : public CatalogueFetcher {
 public:
  CatalogueClient(std::string base, std::string user_agent, std::shared_ptr<HttpsClient> client)
      : base(std::move(base)), user_agent(std::move(user_agent)), client(std::move(client)) {}

  base::Expected<std::string, FetchFailure> fetch_catalogue_file(std::string_view path, std::uint64_t limit,
                                                                  FetchPurpose purpose) const override;

  std::string base;        // "{address}/v1"
  std::string user_agent;  // "Chordova/{version} (Linux)"
  std::shared_ptr<HttpsClient> client;
};

struct Marketplace {
  std::string version;
  std::variant<std::string, CatalogueClient> client;  // the failure text, or the fetcher
};

// "{}/v{}" of the address without its trailing slashes and API version 1.
std::string catalogue_base(std::string_view address);

// The address of a catalogue path: its components walked as a file path
// ("." skipped, ".." dropping the last), each percent-encoded but for
// A-Z a-z 0-9 - . _ ~, then the purpose's query. Nothing for a path that
// leaves the catalogue or names nothing.
std::optional<std::string> catalogue_address(std::string_view base, std::string_view path, FetchPurpose purpose);

// The configured service address: the test servers' "marketplace" in test
// trees, else the build setting.
std::string marketplace_address();

std::shared_ptr<Marketplace> make_marketplace(const std::string& version);

}  // namespace chordova::app::marketplace
