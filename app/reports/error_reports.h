// Error reports from intake to sending: the interface's errors, the previous
// run's panic or crash, kept one file each in "error-reports-waiting" and
// posted one exception event each while the player agrees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/reports/error_report.h"
#include "app/reports/reports.h"
#include "app/usage/posthog.h"
#include "app/usage/sharing.h"

namespace chordova::app::reports {

// The waiting files (extension "json"), in ascending name order.
std::vector<std::filesystem::path> list_waiting_reports(const std::filesystem::path& folder);

// Deletes badly named files, those older than 30 days and all but the 20
// newest.
void prune_waiting_reports(const std::filesystem::path& folder, std::uint64_t now_ms);

// One run over the waiting folder, under the send lock.
void send_error_reports(ErrorReports& reports, usage::Sharing& sharing, const usage::UsageContext& context);

// The interface error cut to its limits (name, message, frames, chunk ids).
InterfaceError cut_interface_error(InterfaceError error);

std::uint64_t failure_fingerprint(const InterfaceError& error);

// What a recorded report takes from outside.
struct RecordSources {
  ErrorReports& store;
  usage::Sharing& sharing;
  Reports& reports;
  const std::vector<std::string>& words;
  std::optional<std::string> home;
};

// Makes, stores and sends one report.
void record_error_report(const RecordSources& sources, const std::string& version, const std::string& language,
                         const std::optional<std::string>& at, Failure failure, std::uint64_t now_ms);

// The command's work after its argument was read: records the error once per
// run, with consent only.
void take_interface_error(const RecordSources& sources, InterfaceError error, std::uint64_t now_ms);

// The start-up task: the handed-over crash or panic becomes a report, then
// everything waiting is sent.
void run_error_report_task(const RecordSources& sources, std::optional<PendingRecord> pending,
                           const std::optional<std::string>& previous_language, std::uint64_t now_ms);

// "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z" of seconds since the epoch.
std::string utc_seconds_text(std::int64_t seconds);

// The uuid's characters that may name a file: [0-9A-Za-z-].
std::string file_safe_id(std::string_view uuid);

}  // namespace chordova::app::reports
