/*
 * Carries one update check from the marker file to the installed version. The marker and the day
 * decide which flags go into the feed address; the updater then checks, downloads and installs.
 * Each outcome is passed to run_update_check, whose answer to the feed's reply decides whether the
 * marker is rewritten and whether the install goes ahead.
 */
#include "app/updates/feed_check.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include "app/updates/build_settings.h"
#include "app/updates/marker.h"
#include "app/usage/usage.h"
#include "base/file_write.h"
#include "platform/updater/updater.h"

namespace chordova::app::updates {
namespace {

bool parses_as_url(const std::string& text) {
  CURLU* url = curl_url();
  if (!url) return false;
  const bool ok = curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(url);
  return ok;
}

// Failing to store the marker is logged as a warning and does not fail the check; the old marker
// then decides the flags next time.
void remember_feed_answer(const std::optional<std::filesystem::path>& path, const MarkerRead& old, const Today& today,
                          const UpdateEnv& env) {
  auto next = marker_after_answer(old, today);
  if (!next) return;
  if (!path) {
    env.log(base::LogLevel::Warn, kRunTarget, "Update check: no config folder to remember the feed's answer in");
    return;
  }
  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  // Tried only once the folder is there; either failure ends up in the same error and the same log
  // line.
  if (!error) error = base::write_file_whole(*path, marker_text(*next));
  if (error)
    env.log(base::LogLevel::Warn, kRunTarget,
            fmt::format("Update check: the feed's answer could not be remembered: {}", error.message()));
}

}  // namespace

std::string update_host_base() {
  return usage::test_server_text("updateHost").value_or(kUpdateHostBase);
}

std::string updater_pubkey() {
  return usage::test_server_text("updaterPubkey").value_or(kUpdaterPubkey);
}

void check_update_feed(Updates& updates, const FeedSettings& settings) {
  namespace up = platform::updater;
  std::optional<std::filesystem::path> marker_path;
  if (settings.config_folder) marker_path = *settings.config_folder / "update-checked.json";
  const MarkerRead marker = read_marker(marker_path);
  const auto now = updates.env.now();
  // The day is taken once, so the flags sent and the marker written afterwards agree even when the
  // check runs past midnight.
  const Today today =
      today_from_seconds(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  const std::string address = feed_address(settings.host_base, due_flags(marker, today));
  if (!parses_as_url(address)) {
    run_update_check(updates, CheckFailed{"this build's update feed is no address", false});
    return;
  }
  up::Config config{settings.pubkey, true, settings.versions_folder.value_or(std::filesystem::path()),
                    settings.running_version};
  auto updater = up::build_updater(config, {address}, 30);
  if (!updater) {
    run_update_check(updates, CheckFailed{updater.error().text, updater.error().signature_problem()});
    return;
  }
  updater->package_cap = settings.package_cap;
  auto found = updater->check_update();
  if (!found) {
    run_update_check(updates, CheckFailed{found.error().text, found.error().signature_problem()});
    return;
  }
  std::optional<up::Update> update = std::move(*found);
  // An empty version tells run_update_check that the feed offers nothing newer.
  const StepOutcome outcome =
      run_update_check(updates, FeedAnswered{update ? std::optional<std::string>(update->version) : std::nullopt});
  // Done before the download, so the feed's answer stays remembered when the install fails later.
  if (outcome.answer_taken) remember_feed_answer(marker_path, marker, today, updates.env);
  if (outcome.next != Next::install || !update) return;
  // A missing folder matters only now; up to here the check works without one and can still report
  // that nothing is newer.
  if (!settings.versions_folder) {
    run_update_check(updates, InstallFailed{"there is no folder to install into", false});
    return;
  }
  update->download_timeout_seconds = 1800;
  auto download = updater->download_update(*update);
  if (!download) {
    run_update_check(updates, InstallFailed{download.error().text, download.error().signature_problem()});
    return;
  }
  // Read before the download is moved into install_update.
  const std::uint64_t bytes = download->bytes();
  auto installed = updater->install_update(*update, std::move(*download));
  if (!installed) {
    run_update_check(updates, InstallFailed{installed.error().text, installed.error().signature_problem()});
    return;
  }
  run_update_check(updates, UpdateInstalled{bytes});
}

}  // namespace chordova::app::updates
