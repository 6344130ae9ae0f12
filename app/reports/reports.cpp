/*
 * Hands the previous run's crash record to the interface and discards reports that are no longer
 * wanted. The record sits behind a lock in PendingCrash: it is copied out, turned into JSON from
 * the copy, and emptied separately, so reading it does not consume it. A poisoned lock reads as no
 * record instead of throwing.
 */
#include "app/reports/reports.h"

#include "base/log.h"

namespace chordova::app::reports {

base::Json pending_crash_json(const std::optional<PendingRecord>& record) {
  if (!record || (!record->panic && !record->crash)) return nullptr;
  base::Json j = base::Json::object();
  if (record->panic)
    j["panic"] = {{"message", record->panic->message},
                  {"location", record->panic->location},
                  {"thread", record->panic->thread}};
  if (record->crash) {
    const SystemCrash& c = *record->crash;
    j["macos"] = {{"time", c.time},     {"version", c.version}, {"exception", c.exception},
                  {"termination", c.termination}, {"thread", c.thread}, {"frames", c.frames}};
  }
  return j;
}

std::optional<PendingRecord> pending_crash_copy(PendingCrash& state) {
  try {
    // The temporary guard lives until the returned copy is built, so the record cannot change
    // halfway through.
    return *state.record.lock();
  } catch (const base::PoisonedLock&) {
    return std::nullopt;
  }
}

void clear_pending_crash(PendingCrash& state) {
  try {
    state.record.lock()->reset();
  } catch (const base::PoisonedLock&) {
  }
}

void clear_waiting_error_reports(ErrorReports& reports) {
  if (!reports.folder) return;
  std::error_code error;
  std::filesystem::remove_all(*reports.folder, error);
  if (error && error != std::errc::no_such_file_or_directory)
    base::log_warn("chordova_lib::error_report", "the waiting error reports could not be removed: {}", error.message());
}

}  // namespace chordova::app::reports
