// What an exercise practises (a tab, chord changes, a scale or a free
// metronome exercise), with the compact JSON of the `content` column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "library/database.h"
#include "library/json_values.h"

namespace chordova::library {

struct BarRange {
  std::uint32_t first = 1;
  std::uint32_t last = 1;
  bool operator==(const BarRange&) const = default;
};

struct TabContent {
  std::uint32_t track = 0;
  std::optional<BarRange> bars;
  std::vector<std::uint32_t> along;
  bool operator==(const TabContent&) const = default;
};

struct ChordChangeContent {
  std::vector<std::string> chords;
  bool operator==(const ChordChangeContent&) const = default;
};

struct ScaleContent {
  std::string tuning;
  std::optional<std::vector<std::uint8_t>> strings;
  std::uint8_t root = 0;
  std::string pattern;
  bool operator==(const ScaleContent&) const = default;
};

struct CustomContent {
  bool operator==(const CustomContent&) const = default;
};

using ExerciseContent = std::variant<TabContent, ChordChangeContent, ScaleContent, CustomContent>;

enum class ContentKind { Tab, ChordChange, Scale, Custom };

ContentKind content_kind(const ExerciseContent& content);

std::string write_exercise_content(const ExerciseContent& content);
JsonResult<ExerciseContent> deserialize_exercise_content(std::string_view text);
JsonResult<ExerciseContent> read_exercise_content(const Json& value);
// Reads the column "content"; a failure sticks in the row.
ExerciseContent parse_exercise_content(Row& row);

}  // namespace chordova::library
