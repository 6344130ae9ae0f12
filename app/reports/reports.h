// The report states start-up registers: the machine facts and the latest
// audio-output description the reports carry, the error-report store's
// folder and wake-up, and the previous run's crash or panic offered to the
// interface.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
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
  std::mutex wake_mutex;
  std::condition_variable wake;
  bool woken = false;
};

// Removes the waiting folder; a missing one is no failure, others are logged.
void clear_waiting_error_reports(ErrorReports& reports);

// The previous run's panic record and crash report; at least one is present.
struct PendingRecord {
  std::optional<base::PanicRecord> panic;
  std::optional<SystemCrash> crash;
};

struct PendingCrash {
  explicit PendingCrash(std::optional<PendingRecord> record) : record(std::move(record)) {}
  base::Guarded<std::optional<PendingRecord>> record;
};

// crash_pending's answer: null, or {panic: {message, location, thread},
// macos: {time, version, exception, termination, thread, frames}}.
base::Json pending_crash_json(const std::optional<PendingRecord>& record);

}  // namespace chordova::app::reports
