// Random identifiers in their lower-case hyphenated text form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace chordova::base {

std::string new_uuid_v4();

// 10 bytes of the system's random source as 20 lower-case hexadecimal
// digits; nothing when the random source fails.
std::optional<std::string> random_hex();

// Time-ordered: later calls sort after earlier ones, also within one
// millisecond and after the clock stepped back.
std::string new_uuid_v7();

// The version 7 text of a time in milliseconds and random hexadecimal digits:
// the low 48 bits of `ms`, "7", then the next 3, 4 and 12 digits of `hex`
// (characters that are not hex digits skipped, zeros once it runs out), the
// first of the 4 becoming the variant digit 8, 9, a or b.
std::string uuid_v7_text(std::int64_t ms, std::string_view hex);

// The state behind new_uuid_v7, for callers with a clock of their own. Within
// one millisecond, and when the clock steps back, the last time is kept and
// the random part counts up, so each id sorts after the one before. Not
// thread-safe.
class UuidV7Sequence {
 public:
  std::string next(std::int64_t now_ms);

 private:
  std::int64_t last_ms_ = -1;
  unsigned __int128 last_tail_ = 0;
};

}  // namespace chordova::base
