// A tuning to play one track of a tab in: open strings, capo and shift,
// stored as compact JSON in the `retuning` column of tabs and exercises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/database.h"
#include "library/json_values.h"

namespace chordova::library {

struct Retuning {
  std::uint32_t track = 0;
  std::vector<std::uint8_t> strings;
  std::uint8_t capo = 0;
  std::int8_t shift = 0;
  bool operator==(const Retuning&) const = default;
};

// Within the shipped limits on own tunings, capo 0 to 12, shift -12 to 12.
bool check_retuning(const Retuning& retuning);
std::optional<std::string> write_retuning(const std::optional<Retuning>& retuning);
JsonResult<Retuning> deserialize_retuning(std::string_view text);
JsonResult<Retuning> read_retuning(const Json& value);
Json retuning_json(const Retuning& retuning);
// Reads the column "retuning", or the one at `index` (NULL is none); a
// failure sticks in the row.
std::optional<Retuning> parse_retuning(Row& row);
std::optional<Retuning> parse_retuning(Row& row, int index);

}  // namespace chordova::library
