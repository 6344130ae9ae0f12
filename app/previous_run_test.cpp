/*
 * Checks the rules for how the previous run ended, first as a pure table and then against real
 * files. The table calls previous_run_kind directly with built records. The file tests use a
 * temporary folder with a log and a data side, write the files a previous run would leave, and run
 * part one and then part two. Because part one removes the panic file and rewrites the start
 * record, each pass has to lay out its files again.
 */
#include "app/previous_run.h"

#include <gtest/gtest.h>

#include "base/test_temp_folder.h"

namespace chordova::app {
namespace {

// The second field stays empty because these tests don't depend on it.
reports::LastStart start_at(std::uint64_t at, std::optional<std::string> version, bool ended) {
  return {at, std::nullopt, std::move(version), ended};
}

// Only the time matters to the kind, so the other fields keep their defaults.
reports::SystemCrash crash_timed(std::string time) {
  reports::SystemCrash crash;
  crash.time = std::move(time);
  return crash;
}

// Several rows satisfy more than one rule on purpose, so a change in the order of the rules shows
// up as a wrong kind. The two dated rows lie on either side of the one-second margin: a start 5000
// ms before the crash keeps it, a start 1000 ms after it makes it older.
TEST(PreviousRun, KindFollowsTheOrderOfTheRules) {
  // 2024-05-01 08:11:12 UTC
  const std::uint64_t crash_ms = 1714551072000;
  struct Case {
    const char* name;
    std::optional<reports::LastStart> previous;
    bool panicked;
    std::optional<reports::SystemCrash> crash;
    const char* kind;
  } cases[] = {
      {"no previous start", std::nullopt, true, crash_timed(""), "first"},
      {"statistics were off", start_at(1, std::nullopt, true), true, std::nullopt, "off"},
      {"a panic outranks a crash", start_at(1, "0.9.0", true), true, crash_timed(""), "panic"},
      {"an unparsable crash time counts", start_at(1, "0.9.0", true), false, crash_timed("yesterday"), "crash"},
      {"a crash after the start", start_at(crash_ms - 5000, "0.9.0", true), false,
       crash_timed("2024-05-01 10:11:12.00 +0200"), "crash"},
      {"a crash a second before the start is older", start_at(crash_ms + 1000, "0.9.0", true), false,
       crash_timed("2024-05-01 10:11:12.00 +0200"), "quit"},
      {"ended", start_at(1, "0.9.0", true), false, std::nullopt, "quit"},
      {"killed", start_at(1, "0.9.0", false), false, std::nullopt, "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(previous_run_kind(c.previous, c.panicked, c.crash), c.kind) << c.name;
}

class PreviousRunFiles : public ::testing::Test {
 protected:
  std::filesystem::path log() const { return folder_ / "log"; }
  std::filesystem::path data() const { return folder_ / "data"; }
  // Replaces the consent file with an answered one; calling it again changes the consent between
  // two starts.
  void agree(bool errors, bool usage) {
    std::filesystem::create_directories(data());
    base::write_test_file(data() / "sharing.json",
                          std::string(R"({"asked":true,"errorReports":)") + (errors ? "true" : "false") +
                              R"(,"usageStatistics":)" + (usage ? "true" : "false") +
                              R"(,"id":"0123456789abcdef0123456789abcdef"})");
  }
  base::TestTempFolder folder_;
};

TEST_F(PreviousRunFiles, PartOneTakesThePanicAndWritesThisStart) {
  std::filesystem::create_directories(log());
  base::write_test_file(log() / "panic.json", "{}");
  agree(false, true);
  // The version differs from the running one, so the test can tell the record that was read from
  // the record written in its place.
  reports::write_last_start(data(), start_at(7, "0.8.0", true));

  PreviousRunStart start = settle_previous_run_start(log(), data(), "0.9.0", 1234);
  EXPECT_FALSE(start.panic);  // unreadable: logged and removed
  EXPECT_FALSE(std::filesystem::exists(log() / "panic.json"));
  ASSERT_TRUE(start.previous);
  EXPECT_EQ(start.previous->version, "0.8.0");
  EXPECT_EQ(base::read_whole_file(data() / "last-start.json"), R"({"at":1234,"version":"0.9.0","ended":false})");

  // With statistics refused, the next start must leave the version out of the record altogether.
  agree(false, false);
  settle_previous_run_start(log(), data(), "0.9.0", 1300);
  EXPECT_EQ(base::read_whole_file(data() / "last-start.json"), R"({"at":1300,"ended":false})");
}

TEST_F(PreviousRunFiles, PendingRecordGoesToTheInterfaceOrToTheErrorReports) {
  std::filesystem::create_directories(log() / "crash-reports");
  // The target only has to count as configured for the routing; the test checks where the record
  // is put, not a delivery.
  const usage::AnalyticsTarget target{"https://127.0.0.1:9/capture", "key"};
  // The error-report consent is the one thing that differs between the passes, so it alone decides
  // which of the two fields is filled.
  for (bool errors : {false, true}) {
    agree(errors, true);
    // The first pass leaves its own start at 5000 in this file, so the record is put back to 1000
    // for the second.
    reports::write_last_start(data(), start_at(1000, "0.9.0", false));
    base::write_test_file(log() / "panic.json",
                          R"({"time":"t","version":"0.9.0","thread":"main","message":"m","location":"l"})");
    PreviousRunStart start = settle_previous_run_start(log(), data(), "0.9.0", 5000);
    PreviousRunOutcome outcome = settle_previous_run(start, log() / "crash-reports", target);
    EXPECT_EQ(outcome.previous.kind, "panic");
    EXPECT_EQ(outcome.previous.version, "0.9.0");
    EXPECT_EQ(outcome.pending.has_value(), !errors) << errors;
    EXPECT_EQ(outcome.to_report.has_value(), errors) << errors;
  }
  // Without a configured target the record stays for the interface.
  agree(true, true);
  // The passes above have removed the panic file, so it is written once more.
  base::write_test_file(log() / "panic.json",
                        R"({"time":"t","version":"0.9.0","thread":"main","message":"m","location":"l"})");
  PreviousRunOutcome outcome =
      settle_previous_run(settle_previous_run_start(log(), data(), "0.9.0", 6000), log() / "crash-reports", {});
  ASSERT_TRUE(outcome.pending);
  // The time and version of the panic are not part of what the interface gets.
  EXPECT_EQ(reports::pending_crash_json(outcome.pending).dump(),
            R"({"panic":{"message":"m","location":"l","thread":"main"}})");
}

}  // namespace
}  // namespace chordova::app
