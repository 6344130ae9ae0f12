// The shared catalogue client of the pack marketplace, built once at start:
// the service's versioned base address, the user agent and the HTTPS client,
// or the text every marketplace command answers when no client could be made.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "app/https_client.h"

namespace chordova::app::marketplace {

inline constexpr std::string_view kNoClient = "no HTTPS client could be made";

struct CatalogueClient {
  std::string base;        // "{address}/v1"
  std::string user_agent;  // "Chordova/{version} (Linux)"
  std::shared_ptr<HttpsClient> client;
};

struct Marketplace {
  std::string version;
  std::variant<CatalogueClient, std::string> client;
};

// "{}/v{}" of the address without its trailing slashes and API version 1.
std::string catalogue_base(std::string_view address);

std::shared_ptr<Marketplace> make_marketplace(const std::string& version);

}  // namespace chordova::app::marketplace
