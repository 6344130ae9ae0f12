/*
 * Settles at start-up how the run before ended and registers the states that carry the result.
 * Part one has to run first: it consumes the panic record and replaces the start record, so
 * afterwards what they held lives in the value it returns. Part two adds a crash report, picks one
 * kind and puts the pending record in one of two places. The Sharing object made in part one is
 * passed on by pointer, so the consent answer is shared rather than copied.
 */
#include "app/previous_run.h"

#include "base/log.h"
#include "base/uuid.h"

namespace chordova::app {

// Either folder may be missing. Without a data folder the consent answer stays as default-built,
// the Sharing gets no file and no start record is read or written.
PreviousRunStart settle_previous_run_start(const std::optional<std::filesystem::path>& log_folder,
                                           const std::optional<std::filesystem::path>& data_folder,
                                           const std::string& version, std::uint64_t now_ms) {
  PreviousRunStart start;
  // A. The previous run's panic record, read once and removed.
  if (log_folder) start.panic = base::take_previous_panic(*log_folder);
  // B. Consent and the start record.
  start.data_folder = data_folder;
  usage::Answer answer;
  if (data_folder) answer = usage::read_sharing_answer(*data_folder / "sharing.json");
  start.sharing = std::make_shared<usage::Sharing>(
      data_folder ? std::optional<std::filesystem::path>(*data_folder / "sharing.json") : std::nullopt, answer);
  const usage::Answer agreed = usage::sharing_snapshot(*start.sharing);
  if (data_folder) {
    // The old record has to be read before the write below replaces it, or this run would be taken
    // for the previous one.
    start.previous = reports::read_last_start(*data_folder);
    reports::LastStart now;
    now.at = now_ms;
    // The version is stored only with consent to usage statistics; without it the next start
    // yields the kind "off".
    if (agreed.usage_statistics) now.version = version;
    reports::write_last_start(*data_folder, now);
  }
  return start;
}

// The first rule that matches wins, so a panic hides a crash and a crash hides a normal end.
std::string previous_run_kind(const std::optional<reports::LastStart>& previous, bool panicked,
                              const std::optional<reports::SystemCrash>& crash) {
  if (!previous) return "first";
  if (!previous->version) return "off";
  if (panicked) return "panic";
  if (crash) {
    const auto time = reports::parse_report_time(crash->time);
    // The start is in milliseconds, the crash time in seconds. A crash at 1714551072 s is older
    // once the start is at 1714551073000 ms or later, one full second after it. A time that can't
    // be parsed is not older, so it still counts as a crash.
    const bool older =
        time && static_cast<long double>(previous->at) >= static_cast<long double>(*time) * 1000.0L + 1000.0L;
    if (!older) return "crash";
  }
  return previous->ended ? "quit" : "unknown";
}

PreviousRunOutcome settle_previous_run(const PreviousRunStart& start,
                                       const std::optional<std::filesystem::path>& crash_folder,
                                       const usage::AnalyticsTarget& target) {
  PreviousRunOutcome outcome;
  // C. The crash report, only with a previous start to bound the search.
  std::optional<reports::SystemCrash> crash;
  if (crash_folder && start.previous)
    crash = reports::scan_crash_reports(static_cast<std::int64_t>(start.previous->at), *crash_folder,
                                        reports::executable_name());
  // D. The kind, with the previous start's version.
  outcome.previous.kind = previous_run_kind(start.previous, start.panic.has_value(), crash);
  if (start.previous) outcome.previous.version = start.previous->version;
  base::log_info("chordova_lib::usage", "the run before ended: {}", outcome.previous.kind);
  // E. Where the pending record goes.
  std::optional<reports::PendingRecord> pending;
  // A panic and a crash can travel together in one record; with neither, pending stays empty.
  if (start.panic || crash) pending = reports::PendingRecord{start.panic, crash};
  if (crash)
    base::log_error("chordova_lib::crash", "the run before crashed: {} ({})", crash->exception, crash->termination);
  const usage::Answer answer = usage::sharing_snapshot(*start.sharing);
  // Consent, a configured target and a data folder are all needed for the report task; if one is
  // lacking, the record goes to the interface instead.
  if (answer.error_reports && target.configured() && start.data_folder)
    outcome.to_report = std::move(pending);
  else
    outcome.pending = std::move(pending);
  return outcome;
}

// No state registered here receives outcome.to_report, so it stays with the caller.
void register_previous_run_states(App& app, const PreviousRunStart& start, const PreviousRunOutcome& outcome,
                                  const usage::AnalyticsTarget& target, const std::string& version,
                                  const std::string& os_version) {
  app.manage(std::make_shared<reports::PendingCrash>(outcome.pending));
  app.manage(start.sharing);

  auto error_reports = std::make_shared<reports::ErrorReports>();
  if (start.data_folder) error_reports->folder = *start.data_folder / "error-reports-waiting";
  error_reports->target = target;
  app.manage(error_reports);

  auto usage = std::make_shared<usage::Usage>();
  usage->config_folder = start.data_folder;
  if (start.data_folder) usage->folder = *start.data_folder / "usage-waiting";
  usage->target = target;
  *usage->session_id.lock() = base::new_uuid_v7();
  *usage->session_start.lock() = std::chrono::steady_clock::now();
  usage->previous = outcome.previous;
  usage->app_version = version;
  usage->os_version = os_version;
  app.manage(usage);
}

}  // namespace chordova::app
