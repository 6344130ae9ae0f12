// Takes the user's name out of paths in texts that are logged or leave the
// machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace chordova::base {

// The home folder (when given) becomes "~" where no name character follows it;
// the name after "/Users/", "\Users\" and "/home/" becomes "…", except
// "Shared" after "/Users/" and "Public" after "\Users\".
std::string anonymize_path(std::string_view text, const std::optional<std::string>& home);

// A letter or digit (Unicode alphabetic or numeric), "-", "." or "_".
bool is_name_character(char32_t c);

}  // namespace chordova::base
