// Routines: named, ordered lists of timed steps, each an exercise played for
// 1 to 60 minutes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/database.h"

namespace chordova::library {

struct RoutineStep {
  std::string id;
  std::string exercise_id;
  std::uint32_t minutes = 0;
  bool operator==(const RoutineStep&) const = default;
};

struct RoutineStepFields {
  std::string exerciseId;
  std::uint32_t minutes = 0;
};

struct Routine {
  std::string id;
  std::string name;
  bool favorite = false;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_run_at;
  std::vector<RoutineStep> steps;  // in position order
  bool operator==(const Routine&) const = default;
};

Result<Routine> insert_routine(Connection& connection, std::string_view name,
                               std::span<const RoutineStepFields> steps);
// Runs inside the caller's transaction; the caller rolls back on failure.
Result<std::vector<RoutineStep>> insert_routine_steps(Connection& connection, std::string_view routine_id,
                                                      std::span<const RoutineStepFields> steps);
Routine read_routine_row(Row& row);
std::pair<std::string, RoutineStep> read_routine_step_row(Row& row);
// The steps of a query on routine_steps, in row order.
Result<std::vector<RoutineStep>> list_routine_steps(Statement& statement);
Status set_routine_favorite(Connection& connection, std::string_view id, bool favorite);
Status set_step_minutes(Connection& connection, std::string_view step_id, std::uint32_t minutes);

}  // namespace chordova::library
