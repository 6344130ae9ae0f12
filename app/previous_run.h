// How the previous run ended, settled at start: its panic record, the consent
// answer, the previous start record (this run's written in its place) and the
// crash report it may have left; then the states that carry the outcome.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/reports/last_start.h"
#include "app/reports/reports.h"
#include "app/usage/sharing.h"
#include "app/usage/usage.h"
#include "base/panic.h"

namespace chordova::app {

// What part one leaves for part two.
struct PreviousRunStart {
  std::optional<base::PanicRecord> panic;
  std::optional<std::filesystem::path> data_folder;
  std::shared_ptr<usage::Sharing> sharing;
  std::optional<reports::LastStart> previous;
};

// Part one: panic.json read and removed, sharing.json read, last-start.json
// read and rewritten for this run.
PreviousRunStart settle_previous_run_start(const std::optional<std::filesystem::path>& log_folder,
                                           const std::optional<std::filesystem::path>& data_folder,
                                           const std::string& version, std::uint64_t now_ms);

// "first", "off", "panic", "crash", "quit" or "unknown".
std::string previous_run_kind(const std::optional<reports::LastStart>& previous, bool panicked,
                              const std::optional<reports::SystemCrash>& crash);

struct PreviousRunOutcome {
  usage::PreviousRun previous;
  std::optional<reports::PendingRecord> pending;  // for the interface
  std::optional<reports::PendingRecord> to_report;  // for the error-report task
};

// Part two: the crash pick-up in `crash_folder`, the kind, and where the
// pending record goes.
PreviousRunOutcome settle_previous_run(const PreviousRunStart& start,
                                       const std::optional<std::filesystem::path>& crash_folder,
                                       const usage::AnalyticsTarget& target);

// Registers PendingCrash, Sharing, ErrorReports and Usage, in this order.
void register_previous_run_states(App& app, const PreviousRunStart& start, const PreviousRunOutcome& outcome,
                                  const usage::AnalyticsTarget& target, const std::string& version,
                                  const std::string& os_version);

}  // namespace chordova::app
