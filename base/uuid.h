// Random identifiers in their lower-case hyphenated text form.
#pragma once

#include <string>

namespace chordova::base {

std::string new_uuid_v4();

// Time-ordered: later calls sort after earlier ones, also within one
// millisecond and after the clock stepped back.
std::string new_uuid_v7();

}  // namespace chordova::base
