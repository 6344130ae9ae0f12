// Tab-text encoding: guesses the encoding of old Guitar Pro texts from their
// bytes and names it as the interface's decoder does (WHATWG names).
#pragma once

#include <string>
#include <string_view>

#include "app/dispatcher.h"

namespace chordova::app {

inline constexpr std::string_view kNotRawBytes = "the sample is not raw bytes";

// ISO-2022-JP and valid UTF-8 (empty included) are told first; otherwise the
// detector's guess, "windows-1252" when it has none.
std::string tab_text_encoding(std::string_view bytes);

// uchardet's name → the WHATWG name ("UHC" → "EUC-KR"); empty when WHATWG
// has no such encoding.
std::string whatwg_encoding_name(std::string_view detector_name);

void install_tab_text_encoding(Dispatcher& dispatcher);

}  // namespace chordova::app
