/*
 * Ends a run in a fixed order and brings files from outside into the app. The exit steps write the
 * tuner session, the unsaved window state and the usage figures first and mark the start record
 * last. Handed-over files go through push_opened_files, which stores them in OpenedFiles before it
 * presents the window and emits the event, so a listener finds them there. Turning a file address
 * into a path is separate and touches no app state.
 */
#include "app/run_events.h"

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "app/opened_files.h"
#include "app/reports/last_start.h"
#include "app/tuner/tuner_control.h"
#include "app/usage/session.h"
#include "app/window_state.h"

namespace chordova::app {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass and does not scan its own output again: "%2541" becomes "%41", not "A". A
// "%" without two hex digits after it is kept as it stands, as in "100%zz" or a trailing "%4".
std::string percent_decoded(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size()) {
      const int hi = hex_value(segment[i + 1]), lo = hex_value(segment[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Both digits are 0 to 15, so the sum fits one byte: "%C3" gives 12 * 16 + 3 = 195.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += segment[i];
  }
  return out;
}

}  // namespace

std::optional<usage::WindowSize> main_window_size(App& app) {
  platform::Host* host = app.host();
  if (!host) return std::nullopt;
  const platform::WindowState state = host->main_window_state();
  // The headless host's page has no size to tell.
  if (!state.exists || state.geometry.width <= 0 || state.geometry.height <= 0) return std::nullopt;
  return usage::WindowSize{static_cast<std::uint32_t>(state.geometry.width),
                           static_cast<std::uint32_t>(state.geometry.height)};
}

// Without a data folder the window state and the start record are skipped, but the usage steps
// still run.
void run_exit_steps(App& app, const std::optional<std::filesystem::path>& data_folder) {
  tuner::record_tuner_session(app);
  // A move or resize inside the quiet time before the end is still saved.
  if (data_folder) save_unsaved_window_state(app, *data_folder);

  // The last screen stretch, "ended" and the queue's flush.
  auto usage = app.state<usage::Usage>();
  auto sharing = app.state<usage::Sharing>();
  if (usage && sharing) usage::usage_exit_steps(*usage, *sharing, main_window_size(app));
  // This run ended through the exit steps.
  if (data_folder) reports::mark_start_ended(*data_folder);
}

std::optional<std::filesystem::path> file_address_to_path(std::string_view address) {
  // The scheme is not looked at.
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view rest = address.substr(colon + 1);
  // Cut before decoding, so an escaped "%3F" or "%23" stays part of the file name.
  if (auto end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    std::string lowered;
    for (char c : host) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!lowered.empty() && lowered != "localhost") return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  std::string path;
  rest.remove_prefix(1);
  // Splits at "/" before decoding, so that an escaped slash shows up inside a segment and can be
  // refused. "a/b%20c" gives "a" and "b c", joined to "/a/b c"; empty segments and ".." are kept
  // as they are.
  for (;;) {
    const std::size_t slash = rest.find('/');
    std::string segment = percent_decoded(rest.substr(0, slash));
    // A decoded NUL or "/" would name another file than the address does.
    if (segment.find('\0') != std::string::npos || segment.find('/') != std::string::npos) return std::nullopt;
    path += '/';
    path += segment;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::filesystem::path(path);
}

void push_opened_files(App& app, std::vector<std::filesystem::path> paths, const std::string& activation_token) {
  if (paths.empty()) return;
  app.states().get<OpenedFiles>()->push(paths);
  // Without a host the files are still stored and the event is still emitted.
  if (platform::Host* host = app.host()) host->present_main_window(activation_token);
  app.emit("files-opened", nullptr);
}

void handle_hand_over(App& app, const std::vector<std::string>& paths, const std::string& activation_token) {
  if (paths.empty()) {
    // A bare relaunch: the reopen.
    if (platform::Host* host = app.host()) host->present_main_window(activation_token);
    return;
  }
  std::vector<std::filesystem::path> files(paths.begin(), paths.end());
  push_opened_files(app, std::move(files), activation_token);
}

}  // namespace chordova::app
