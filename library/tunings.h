// Tunings: the shipped table of 95 tunings with the limits on the player's
// own (library/data/tunings.json), and the custom tunings kept in the
// `tunings` table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/database.h"
#include "library/exercise_content.h"

namespace chordova::library {

struct OwnLimits {
  std::pair<std::size_t, std::size_t> strings{3, 10};
  std::pair<std::uint8_t, std::uint8_t> pitches{12, 84};
  std::size_t nameLength = 40;
  std::size_t most = 200;
};

struct ShippedTuning {
  std::string id;
  std::string name;
  std::string instrument;
  std::vector<std::uint8_t> strings;
};

struct TuningTable {
  std::vector<std::string> instruments;
  OwnLimits own;
  std::vector<ShippedTuning> tunings;
};

std::string_view tunings_json();
// Parsed on first use, read-only afterwards.
const TuningTable& shipped_tunings();
const ShippedTuning* find_shipped_tuning(std::string_view id);

struct Tuning {
  std::string id;
  std::string name;
  std::string instrument;
  std::vector<std::uint8_t> strings;
  std::optional<std::uint8_t> short_string;
  bool flats = false;
  std::int64_t created_at = 0;
  bool operator==(const Tuning&) const = default;
};

struct TuningFields {
  std::string name;
  std::string instrument;
  std::vector<std::uint8_t> strings;
  std::optional<std::uint8_t> short_string;
  bool flats = false;
};

// The trimmed name, or TuningOutOfRange.
Result<std::string> check_tuning_fields(Connection& connection, const TuningFields& fields,
                                        std::optional<std::string_view> except_id);
std::string write_tuning_strings(std::span<const std::uint8_t> strings);
JsonResult<std::vector<std::uint8_t>> read_tuning_strings(std::string_view text);
Tuning read_tuning_row(Row& row);
Result<std::vector<Tuning>> list_custom_tunings(Connection& connection);
Result<std::uint32_t> count_custom_tunings(Connection& connection);
// Before a create: TuningOutOfRange when `most` custom tunings exist.
Status check_tuning_room(Connection& connection);

// The service's statements, with fields that passed check_tuning_fields.
Status insert_tuning(Connection& connection, const Tuning& tuning);
Status update_tuning(Connection& connection, std::string_view id, const TuningFields& fields);
Status delete_tuning(Connection& connection, std::string_view id);

// Whether a scale content names a tuning that exists with the pitches it
// carries; `previous` is the stored content when an exercise is updated.
Result<bool> check_scale_tuning(Connection& connection, const ExerciseContent& content,
                                const ExerciseContent* previous);

}  // namespace chordova::library
