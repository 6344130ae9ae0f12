#include "app/marketplace/marketplace.h"

#include <fmt/format.h>

#include "app/marketplace/build_settings.h"

namespace chordova::app::marketplace {

std::string catalogue_base(std::string_view address) {
  while (address.ends_with('/')) address.remove_suffix(1);
  return fmt::format("{}/v{}", address, 1);
}

std::shared_ptr<Marketplace> make_marketplace(const std::string& version) {
  auto marketplace = std::make_shared<Marketplace>();
  marketplace->version = version;
  if (auto client = build_https_client(30)) {
    marketplace->client = CatalogueClient{catalogue_base(kMarketplaceAddress),
                                          fmt::format("Chordova/{} ({})", version, "Linux"), std::move(client)};
  } else {
    marketplace->client = std::string(kNoClient);
  }
  return marketplace;
}

}  // namespace chordova::app::marketplace
