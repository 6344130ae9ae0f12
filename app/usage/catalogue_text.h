// The usage catalogue built into the program (generated at build time).
#pragma once

#include <string_view>

namespace chordova::app::usage {
extern const std::string_view kUsageCatalogueText;
}  // namespace chordova::app::usage
