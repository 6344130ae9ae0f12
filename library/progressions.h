// Chord progressions: chord blocks on a timeline of 4/4 bars, their check
// and compact JSON, the listing and the rename.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/database.h"
#include "library/json_values.h"

namespace chordova::library {

inline constexpr std::uint32_t kTicksPerBar = 3840;

struct Block {
  std::string chord;
  std::optional<std::uint8_t> bass;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::optional<std::vector<std::optional<std::uint8_t>>> frets;
  bool operator==(const Block&) const = default;
};

struct ChordProgression {
  std::string id;
  std::string name;
  std::vector<Block> chords;
  std::uint32_t bars = 1;
  std::int64_t created_at = 0;
  bool operator==(const ChordProgression&) const = default;
};

// The stored JSON, or ProgressionOutOfRange when a rule is broken.
Result<std::string> write_progression_chords(const std::vector<Block>& blocks, std::uint32_t bars);
JsonResult<std::vector<Block>> read_progression_chords(std::string_view text);
ChordProgression read_progression_row(Row& row);
Result<std::vector<ChordProgression>> list_progressions(Connection& connection);
Status rename_progression(Connection& connection, std::string_view id, std::string_view name);

// The service's statements, with the text of write_progression_chords.
Status insert_progression(Connection& connection, const ChordProgression& progression, std::string_view chords_json);
Status update_progression(Connection& connection, std::string_view id, std::string_view name,
                          std::string_view chords_json, std::uint32_t bars);
Status delete_progression(Connection& connection, std::string_view id);

}  // namespace chordova::library
