// The update state, the one transition function every step of a check goes
// through, the daily loop and the three update commands. Clock, waits, log,
// events and task start are the state's own, so tests drive them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/guarded.h"
#include "base/log.h"
#include "base/strict_json.h"

namespace chordova::app::updates {

enum class UpdateKind { idle, checking, installing, installed, failed };

struct UpdateState {
  UpdateKind kind = UpdateKind::idle;
  std::string version;   // installing and installed
  bool by_user = false;  // checking and installing; never leaves the core
  bool operator==(const UpdateState&) const = default;
};

// {"kind":"installing","version":"1.4.0"}
base::Json state_json(const UpdateState& state);

struct TimedStart {};
struct UserStart {};
struct FeedAnswered {
  std::optional<std::string> version;  // absent: no newer version
};
struct CheckFailed {
  std::string text;
  bool signature_problem = false;
};
struct UpdateInstalled {
  std::uint64_t bytes = 0;
};
struct InstallFailed {
  std::string text;
  bool signature_problem = false;
};
using UpdateStep = std::variant<TimedStart, UserStart, FeedAnswered, CheckFailed, UpdateInstalled, InstallFailed>;

enum class Next { nothing, spawn_check, install };
struct StepOutcome {
  bool answer_taken = false;
  Next next = Next::nothing;
  bool operator==(const StepOutcome&) const = default;
};

struct LogLine {
  base::LogLevel level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

struct Transition {
  UpdateState after;
  std::optional<LogLine> line;
  StepOutcome outcome;
};

// The table of steps: the state after, the log line and the outcome.
Transition decide(const UpdateState& before, const UpdateStep& step);

using WallClock = std::chrono::system_clock;

struct UpdateEnv {
  std::function<WallClock::time_point()> now = [] { return WallClock::now(); };
  std::function<void(const base::Json& state)> emit_state = [](const base::Json&) {};
  std::function<void(std::function<void()>)> spawn = [](std::function<void()>) {};
  std::function<void()> check = [] {};  // the body of one check
  std::function<void(std::chrono::seconds)> wait = [](std::chrono::seconds) {};
  std::function<void(base::LogLevel, std::string_view target, const std::string& text)> log =
      [](base::LogLevel level, std::string_view target, const std::string& text) {
        base::log_record(level, target, text);
      };
  std::function<void()> restart = [] {};
};

struct Updates {
  explicit Updates(UpdateEnv env) : env(std::move(env)) {}
  UpdateEnv env;
  base::Guarded<std::optional<WallClock::time_point>> last_check;  // when the last check started
  base::Guarded<UpdateState> current;
};

inline constexpr const char* kRunTarget = "chordova_lib::updates::run";
inline constexpr const char* kUpdatesTarget = "chordova_lib::updates";

// Stores the new state, logs, announces a change and starts a due check, the
// lock released before any of the last three.
StepOutcome run_update_check(Updates& updates, const UpdateStep& step);

// One check as a task: an error that escapes it ends the check or the
// install as failed with its text, so the state never stays in between.
void run_check_task(Updates& updates);

// Whether a check is due at `now`: none yet, the clock went back, or a day or more since.
bool check_due(const std::optional<WallClock::time_point>& last_check, WallClock::time_point now);

// One look of the loop: a timed start when a check is due.
void update_loop_look(Updates& updates);

// 10 s, then a look every 600 s, forever.
[[noreturn]] void update_loop(Updates& updates);

UpdateState update_state(Updates& updates);
UpdateState check_for_updates(Updates& updates);
void restart_to_update(Updates& updates);

}  // namespace chordova::app::updates
