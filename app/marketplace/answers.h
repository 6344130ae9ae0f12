// The marketplace commands' answers as the interface reads them.
#pragma once

#include "base/strict_json.h"
#include "marketplace/catalogue.h"
#include "marketplace/pack_files.h"

namespace chordova::app::marketplace {

using base::Json;

Json catalogue_json(const chordova::marketplace::Catalogue& catalogue);
Json card_json(const chordova::marketplace::Card& card);
Json line_json(const chordova::marketplace::PackLine& line);
Json pack_page_json(const chordova::marketplace::PackPage& page);
Json kind_page_json(const std::vector<chordova::marketplace::KindBlock>& blocks);

}  // namespace chordova::app::marketplace
