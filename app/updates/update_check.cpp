/*
 * Runs the update check as a state machine: each step, whether a timer, a user, a feed answer or
 * an install result, goes through run_update_check, which asks decide for the next state and then
 * performs the effects. A start spawns run_check_task, and the outcome handed back tells the
 * caller of a feed answer whether to install. The loop and the commands only feed steps in or read
 * the state, which lives behind the lock of Updates::current.
 */
#include "app/updates/update_check.h"

#include <fmt/format.h>

#include <exception>
#include <string>

namespace chordova::app::updates {
namespace {

const char* kind_text(UpdateKind kind) {
  switch (kind) {
    case UpdateKind::idle: return "idle";
    case UpdateKind::checking: return "checking";
    case UpdateKind::installing: return "installing";
    case UpdateKind::installed: return "installed";
    case UpdateKind::failed: return "failed";
  }
  // Reached only by a value outside the enumerators, since the switch returns for each named one.
  return "idle";
}

// Merges the lambdas into one callable, so std::visit picks the handler by the step's type. No
// handler in decide is generic, so a step type added to the variant without its own lambda does
// not compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

base::Json state_json(const UpdateState& state) {
  base::Json out = base::Json::object();
  out["kind"] = kind_text(state.kind);
  if (state.kind == UpdateKind::installing || state.kind == UpdateKind::installed) out["version"] = state.version;
  return out;
}

// Free of locks and effects: the result depends on the two arguments alone. A step that does not
// fit the current state returns it unchanged with no line and no follow-up, which makes late or
// repeated answers harmless to the state.
Transition decide(const UpdateState& before, const UpdateStep& step) {
  using K = UpdateKind;
  using L = base::LogLevel;
  // A failed check or install may be tried again, but installed is left out, so no start leads
  // away from it.
  const bool startable = before.kind == K::idle || before.kind == K::failed;
  Transition unchanged{before, std::nullopt, {}};
  return std::visit(
      Overload{
          [&](const TimedStart&) -> Transition {
            if (!startable) return unchanged;
            return {{K::checking, "", false}, std::nullopt, {false, Next::spawn_check}};
          },
          [&](const UserStart&) -> Transition {
            if (startable) return {{K::checking, "", true}, std::nullopt, {false, Next::spawn_check}};
            // The running check is taken over by raising the flag; no second task is spawned.
            if (before.kind == K::checking) return {{K::checking, "", true}, std::nullopt, {}};
            return unchanged;
          },
          [&](const FeedAnswered& s) -> Transition {
            if (before.kind != K::checking) return unchanged;
            if (!s.version) return {{K::idle, "", false}, LogLine{L::Info, "Update check: no newer version"}, {true, Next::nothing}};
            // The flag travels on into the install, where it decides the log level of a failure.
            return {{K::installing, *s.version, before.by_user},
                    LogLine{L::Info, fmt::format("Update check: version {} found, installing it", *s.version)},
                    {true, Next::install}};
          },
          [&](const CheckFailed& s) -> Transition {
            if (before.kind != K::checking) return unchanged;
            // A failure is an error when a user waits for the answer or a signature is involved,
            // and otherwise a warning, as for a timed check made offline.
            const L level = s.signature_problem || before.by_user ? L::Error : L::Warn;
            return {{K::failed, "", false}, LogLine{level, fmt::format("Update check failed: {}", s.text)}, {}};
          },
          [&](const UpdateInstalled& s) -> Transition {
            if (before.kind != K::installing) return unchanged;
            // Megabytes are decimal here: 12'345'678 bytes print as 12.3 MB.
            return {{K::installed, before.version, false},
                    LogLine{L::Info, fmt::format("Update {} installed ({:.1f} MB), runs from the next start",
                                                 before.version, static_cast<double>(s.bytes) / 1'000'000.0)},
                    {}};
          },
          [&](const InstallFailed& s) -> Transition {
            if (before.kind != K::installing) return unchanged;
            if (s.signature_problem)
              return {{K::failed, "", false},
                      LogLine{L::Error, fmt::format("Update {} refused: its signature did not match ({})",
                                                    before.version, s.text)},
                      {}};
            return {{K::failed, "", false},
                    LogLine{before.by_user ? L::Error : L::Warn,
                            fmt::format("Update {} could not be installed: {}", before.version, s.text)},
                    {}};
          },
      },
      step);
}

// The effects run outside the lock because they may come back here: a spawn that runs its task at
// once enters this function again and needs the same lock.
StepOutcome run_update_check(Updates& updates, const UpdateStep& step) {
  Transition t;
  UpdateState before;
  try {
    auto current = updates.current.lock();
    before = *current;
    t = decide(before, step);
    *current = t.after;
  } catch (const base::PoisonedLock&) {
    // With a poisoned lock the step is dropped: no log line, no event, no task, and the default
    // outcome tells the caller to do nothing.
    return {};
  }
  if (t.line && base::log_level_enabled(t.line->level)) updates.env.log(t.line->level, kRunTarget, t.line->text);
  // The comparison includes by_user, so a user joining a timed check sends an event although its
  // JSON is the same as before.
  if (!(t.after == before)) updates.env.emit_state(state_json(t.after));
  // The start time is stored before the task is spawned, and for user starts as well, so the daily
  // interval counts from either kind. The task holds a reference, so updates must outlive it.
  if (t.outcome.next == Next::spawn_check) {
    try {
      *updates.last_check.lock() = updates.env.now();
    } catch (const base::PoisonedLock&) {
    }
    updates.env.spawn([&updates] { run_check_task(updates); });
  }
  return t.outcome;
}

void run_check_task(Updates& updates) {
  std::string escaped;
  try {
    updates.env.check();
    return;
  } catch (const std::exception& e) {
    escaped = e.what();
  } catch (...) {
    escaped = "unknown error";
  }
  // Whichever of the two is under way ends failed; the other step is ignored.
  run_update_check(updates, CheckFailed{escaped, false});
  run_update_check(updates, InstallFailed{escaped, false});
}

// The difference is cut to whole seconds, so 86'399.9 s counts as 86'399 and is not due, while
// 86'400 s is.
bool check_due(const std::optional<WallClock::time_point>& last_check, WallClock::time_point now) {
  if (!last_check) return true;
  if (now < *last_check) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *last_check).count() > 86'399;
}

void update_loop_look(Updates& updates) {
  std::optional<WallClock::time_point> last;
  try {
    last = *updates.last_check.lock();
  } catch (const base::PoisonedLock&) {
  }
  // An unreadable last start counts as none and so as due; decide still refuses the start while a
  // check or install is under way.
  if (check_due(last, updates.env.now())) run_update_check(updates, TimedStart{});
}

void update_loop(Updates& updates) {
  updates.env.wait(std::chrono::seconds(10));
  for (;;) {
    update_loop_look(updates);
    updates.env.wait(std::chrono::seconds(600));
  }
}

UpdateState update_state(Updates& updates) {
  try {
    return *updates.current.lock();
  } catch (const base::PoisonedLock&) {
    return {};
  }
}

// Returns the state read after the step, which may already be past checking if the task has moved
// on by then.
UpdateState check_for_updates(Updates& updates) {
  run_update_check(updates, UserStart{});
  return update_state(updates);
}

void restart_to_update(Updates& updates) {
  if (update_state(updates).kind != UpdateKind::installed) return;
  updates.env.log(base::LogLevel::Info, kUpdatesTarget, "Restarting to update");
  updates.env.restart();
}

}  // namespace chordova::app::updates
