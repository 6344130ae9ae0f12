/*
 * Tests the update machine at two levels. The table test gives decide single steps and compares
 * state, log line and outcome, while the UpdateRun tests drive run_update_check and the loop
 * through a Rig, whose callbacks record events, log lines and task starts. The Rig's clock moves
 * only when a test moves it, and its spawn drops the task, so a test plays the task by sending the
 * answers itself.
 */
#include "app/updates/update_check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace chordova::app::updates {
namespace {

using K = UpdateKind;
using L = base::LogLevel;
using namespace std::chrono_literals;

// These builders give the exact states decide produces, including the empty version and the
// cleared flag, because the comparisons cover all three fields.
UpdateState idle() { return {}; }
UpdateState checking(bool by_user) { return {K::checking, "", by_user}; }
UpdateState installing(bool by_user) { return {K::installing, "1.4.0", by_user}; }
UpdateState installed() { return {K::installed, "1.4.0", false}; }
UpdateState failed() { return {K::failed, "", false}; }

// Each row is one call of decide. An empty line means that nothing is logged, and an empty outcome
// means no answer taken and nothing to do next.
TEST(UpdateSteps, Table) {
  struct Case {
    const char* name;
    UpdateState before;
    UpdateStep step;
    UpdateState after;
    std::optional<LogLine> line;
    StepOutcome outcome;
  };
  // The rows pair timed and user failures, since only the flag separates a warning from an error,
  // and end with steps that arrive in a state that must ignore them.
  const Case cases[] = {
      {"timed from idle", idle(), TimedStart{}, checking(false), {}, {false, Next::spawn_check}},
      {"timed from failed", failed(), TimedStart{}, checking(false), {}, {false, Next::spawn_check}},
      {"timed while checking", checking(false), TimedStart{}, checking(false), {}, {}},
      {"user from idle", idle(), UserStart{}, checking(true), {}, {false, Next::spawn_check}},
      {"user joins a timed check", checking(false), UserStart{}, checking(true), {}, {}},
      {"user while installing", installing(false), UserStart{}, installing(false), {}, {}},
      {"user once installed", installed(), UserStart{}, installed(), {}, {}},
      {"newer version", checking(true), FeedAnswered{"1.4.0"}, installing(true),
       LogLine{L::Info, "Update check: version 1.4.0 found, installing it"}, {true, Next::install}},
      {"no newer version", checking(false), FeedAnswered{}, idle(), LogLine{L::Info, "Update check: no newer version"},
       {true, Next::nothing}},
      {"timed check fails", checking(false), CheckFailed{"timed out", false}, failed(),
       LogLine{L::Warn, "Update check failed: timed out"}, {}},
      {"user check fails", checking(true), CheckFailed{"timed out", false}, failed(),
       LogLine{L::Error, "Update check failed: timed out"}, {}},
      {"signature problem in the check", checking(false), CheckFailed{"bad", true}, failed(),
       LogLine{L::Error, "Update check failed: bad"}, {}},
      {"installed", installing(false), UpdateInstalled{12'345'678}, installed(),
       LogLine{L::Info, "Update 1.4.0 installed (12.3 MB), runs from the next start"}, {}},
      {"timed install fails", installing(false), InstallFailed{"cut", false}, failed(),
       LogLine{L::Warn, "Update 1.4.0 could not be installed: cut"}, {}},
      {"user install fails", installing(true), InstallFailed{"cut", false}, failed(),
       LogLine{L::Error, "Update 1.4.0 could not be installed: cut"}, {}},
      {"refused signature", installing(false), InstallFailed{"the package does not match its signature", true}, failed(),
       LogLine{L::Error, "Update 1.4.0 refused: its signature did not match (the package does not match its signature)"},
       {}},
      {"installed while idle", idle(), UpdateInstalled{1}, idle(), {}, {}},
      {"answer while installed", installed(), FeedAnswered{"1.5.0"}, installed(), {}, {}},
      {"failure while idle", idle(), CheckFailed{"x", false}, idle(), {}, {}},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as the expectations below are shared by all of them.
    SCOPED_TRACE(c.name);
    const Transition t = decide(c.before, c.step);
    EXPECT_EQ(t.after, c.after);
    EXPECT_EQ(t.line, c.line);
    EXPECT_EQ(t.outcome, c.outcome);
  }
}

TEST(UpdateSteps, JsonForm) {
  // The flag is set here and in the next line, yet must not show in the text.
  EXPECT_EQ(state_json(checking(true)).dump(), R"({"kind":"checking"})");
  EXPECT_EQ(state_json(installing(true)).dump(), R"({"kind":"installing","version":"1.4.0"})");
  EXPECT_EQ(state_json(installed()).dump(), R"({"kind":"installed","version":"1.4.0"})");
  EXPECT_EQ(state_json(failed()).dump(), R"({"kind":"failed"})");
}

// A state with recording surroundings and a clock the test sets.
struct Rig {
  // A fixed start, so no result depends on the real time.
  WallClock::time_point clock = WallClock::time_point(1'760'000'000s);
  std::vector<std::string> events;
  std::vector<std::string> lines;
  int spawned = 0;
  std::vector<std::chrono::seconds> waits;
  int restarts = 0;
  // Built with the default surroundings, which the constructor then replaces by lambdas that
  // capture this. They point at this very Rig, so a copy would still record into the first one.
  Updates updates{UpdateEnv{}};
  Rig() {
    updates.env.now = [this] { return clock; };
    updates.env.emit_state = [this](const base::Json& state) { events.push_back(state.dump()); };
    // Only counts the start and never runs the task, so the state stays at checking until the test
    // sends the next step.
    updates.env.spawn = [this](std::function<void()>) {
      // The step's lock is free by now.
      EXPECT_NO_THROW((void)updates.current.lock());
      ++spawned;
    };
    // A line is kept as level letter, target and text, which lets one string comparison cover all
    // three.
    updates.env.log = [this](L level, std::string_view target, const std::string& text) {
      lines.push_back(std::string(level == L::Error ? "E " : level == L::Warn ? "W " : "I ") + std::string(target) + " " +
                      text);
    };
    updates.env.restart = [this] { ++restarts; };
  }
};

// Three starts give two events: the first goes from idle to checking, the second only raises the
// user's flag, and the third changes nothing and is silent.
TEST(UpdateRun, UserJoiningATimedCheckResendsTheStateOnce) {
  Rig rig;
  EXPECT_EQ(run_update_check(rig.updates, TimedStart{}).next, Next::spawn_check);
  EXPECT_EQ(state_json(check_for_updates(rig.updates)).dump(), R"({"kind":"checking"})");
  check_for_updates(rig.updates);
  EXPECT_EQ(rig.spawned, 1);
  EXPECT_EQ(rig.events, (std::vector<std::string>{R"({"kind":"checking"})", R"({"kind":"checking"})"}));
  // The user's flag makes the failure an error.
  run_update_check(rig.updates, CheckFailed{"refused", false});
  EXPECT_EQ(rig.lines.back(), "E chordova_lib::updates::run Update check failed: refused");
}

// Covers both halves of run_check_task: it sends a failed check and then a failed install, and the
// state at the time of the error decides which one counts.
TEST(UpdateRun, AnErrorEscapingTheTaskEndsItFailed) {
  struct Case {
    const char* name;
    bool found;  // the feed named a version before the error
    const char* line;
  };
  // Both lines are errors, not warnings, because a user started the check.
  const Case cases[] = {
      {"while checking", false, "E chordova_lib::updates::run Update check failed: disk gone"},
      {"while installing", true, "E chordova_lib::updates::run Update 1.4.0 could not be installed: disk gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Runs the task inside the start itself, so it has ended before check_for_updates reads the
    // state. This works only because the step's lock is released before spawn.
    rig.updates.env.spawn = [](std::function<void()> task) { task(); };
    rig.updates.env.check = [&rig, found = c.found] {
      // Moves the state to installing, so the failed check is ignored and the failed install names
      // version 1.4.0.
      if (found) run_update_check(rig.updates, FeedAnswered{"1.4.0"});
      throw std::runtime_error("disk gone");
    };
    check_for_updates(rig.updates);
    EXPECT_EQ(update_state(rig.updates), failed());
    EXPECT_EQ(rig.events.back(), R"({"kind":"failed"})");
    EXPECT_EQ(rig.lines.back(), c.line);
  }
}

TEST(UpdateRun, LoopLooksDailyAndWhenTheClockGoesBack) {
  Rig rig;
  update_loop_look(rig.updates);  // first look: due
  EXPECT_EQ(rig.spawned, 1);
  // Ends the check, since a start is refused while the state is checking, and later looks could
  // then spawn nothing whatever the clock says.
  run_update_check(rig.updates, CheckFailed{"offline", false});
  EXPECT_EQ(rig.lines.back(), "W chordova_lib::updates::run Update check failed: offline");
  struct Look {
    std::chrono::seconds advance;
    int spawned_after;
  };
  // The advances add up to 600, 86'399 and 86'400 seconds after the first start, so only the last
  // look reaches a full day.
  const Look looks[] = {{600s, 1}, {86'399s - 600s, 1}, {1s, 2}};
  for (const Look& l : looks) {
    rig.clock += l.advance;
    update_loop_look(rig.updates);
    // After a look that started nothing the state is still failed, and this step is ignored.
    run_update_check(rig.updates, CheckFailed{"offline", false});
    EXPECT_EQ(rig.spawned, l.spawned_after);
  }
  // The last start was at the third look, so ten seconds back puts the clock before it and the
  // check is due at once.
  rig.clock -= 10s;  // set back before the last start
  update_loop_look(rig.updates);
  EXPECT_EQ(rig.spawned, 3);
  EXPECT_FALSE(check_due(rig.clock, rig.clock + 86'399s));
  EXPECT_TRUE(check_due(std::nullopt, rig.clock));
}

// Walks one update from start to installed, asking for a restart in idle, installing and
// installed; only the last request goes through.
TEST(UpdateRun, InstalledIsFinalAndRestartsOnlyThen) {
  Rig rig;
  restart_to_update(rig.updates);
  EXPECT_EQ(rig.restarts, 0);
  run_update_check(rig.updates, UserStart{});
  run_update_check(rig.updates, FeedAnswered{"1.4.0"});
  restart_to_update(rig.updates);
  EXPECT_EQ(rig.restarts, 0);
  run_update_check(rig.updates, UpdateInstalled{12'345'678});
  EXPECT_EQ(rig.lines.back(), "I chordova_lib::updates::run Update 1.4.0 installed (12.3 MB), runs from the next start");
  // Kept to show that the later request and look send no event.
  const std::size_t events = rig.events.size();
  EXPECT_EQ(state_json(check_for_updates(rig.updates)).dump(), R"({"kind":"installed","version":"1.4.0"})");
  // The clock has not moved since the user's start, which also set the last check time, so nothing
  // is due and no step is sent.
  update_loop_look(rig.updates);
  EXPECT_EQ(rig.spawned, 1);
  EXPECT_EQ(rig.events.size(), events);
  restart_to_update(rig.updates);
  EXPECT_EQ(rig.restarts, 1);
  EXPECT_EQ(rig.lines.back(), "I chordova_lib::updates Restarting to update");
}

TEST(UpdateRun, LoopWaitsTenSecondsThenTenMinutes) {
  Rig rig;
  int looks = 0;
  struct Stop {};
  // The loop has no exit of its own, so the third wait throws to leave it. Stop is no
  // std::exception and passes through because update_loop catches nothing.
  rig.updates.env.wait = [&](std::chrono::seconds s) {
    rig.waits.push_back(s);
    if (++looks == 3) throw Stop{};
  };
  EXPECT_THROW(update_loop(rig.updates), Stop);
  EXPECT_EQ(rig.waits, (std::vector<std::chrono::seconds>{10s, 600s, 600s}));
  // Two looks lie between the three waits. The first starts a check, and the second finds it not
  // due because the clock stands still.
  EXPECT_EQ(rig.spawned, 1);
}

}  // namespace
}  // namespace chordova::app::updates
