// The report states start-up registers: the machine facts and the latest
// audio-output description the reports carry, the error-report store's
// folder and wake-up, and the previous run's crash or panic offered to the
// interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/reports/crash_report.h"
#include "app/usage/usage.h"
#include "base/guarded.h"
#include "base/panic.h"

namespace chordova::app::reports {

struct MachineText {
  std::string os_version;
  std::string model;
  std::string processor;
  std::string memory;
  std::string os_name = "Linux";
};

struct Reports {
  std::string version;
  MachineText machine;
  base::Guarded<std::string> audio_output{std::string("none")};
  base::Guarded<std::optional<std::string>> language;
  std::optional<std::filesystem::path> log_folder;
};

struct ErrorReports {
  std::optional<std::filesystem::path> folder;  // error-reports-waiting
  usage::AnalyticsTarget target;
  // Held by one sender run for its whole length, across its waits.
  std::mutex send_lock;
  // The interface errors recorded in this run.
  base::Guarded<std::set<std::uint64_t>> seen_fingerprints;
};

// Removes the waiting folder; a missing one is no failure, others are logged.
void clear_waiting_error_reports(ErrorReports& reports);

// The previous run's panic record and crash report; at least one is present.
struct PendingRecord {
  std::optional<base::PanicRecord> panic;
  std::optional<SystemCrash> crash;
};

// A copy taken under the lock; none when empty or poisoned.
std::optional<PendingRecord> pending_crash_copy(struct PendingCrash& state);
// Empties the state; a poisoned lock changes nothing.
void clear_pending_crash(struct PendingCrash& state);

struct PendingCrash {
  explicit PendingCrash(std::optional<PendingRecord> record) : record(std::move(record)) {}
  base::Guarded<std::optional<PendingRecord>> record;
};

// crash_pending's answer: null, or {panic: {message, location, thread},
// macos: {time, version, exception, termination, thread, frames}}.
base::Json pending_crash_json(const std::optional<PendingRecord>& record);

}  // namespace chordova::app::reports
