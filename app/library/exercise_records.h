// Exercises, their content and chord blocks as they cross the interface: the
// readers of ExerciseFields, ExerciseContent, ExerciseSource and Block, and
// the writers of Exercise, ExerciseContent and Block in their fixed key order.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/library/json_out.h"
#include "app/library/reading.h"
#include "library/exercises.h"
#include "library/progressions.h"

namespace chordova::app::library_service {

namespace store = ::chordova::library;

struct TabSource {
  std::string tab_id;
};
struct PathSource {
  std::string path;
};
using ExerciseSource = std::variant<TabSource, PathSource>;

Read<store::ExerciseContent> read_exercise_content(const Json& value);
Read<store::ExerciseFields> read_exercise_fields(const Json& value);
// Absent or null: no source.
Read<std::optional<ExerciseSource>> read_exercise_source(const Json& value);
Read<store::Block> read_block(const Json& value);

void write_content(JsonOut& out, const store::ExerciseContent& content);
void write_exercise(JsonOut& out, const store::Exercise& exercise);
void write_block(JsonOut& out, const store::Block& block);

}  // namespace chordova::app::library_service
