#include "app/run_events.h"

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "app/opened_files.h"
#include "app/reports/last_start.h"
#include "app/tuner/tuner_control.h"

namespace chordova::app {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size()) {
      const int hi = hex_value(segment[i + 1]), lo = hex_value(segment[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += segment[i];
  }
  return out;
}

std::optional<usage::WindowSize> kept_size(usage::Usage& usage) {
  try {
    return *usage.window_size.lock();
  } catch (const base::PoisonedLock&) {
    return std::nullopt;
  }
}

// Waits for the usage queue's answer at most kUsageFlushWait.
void flush_usage(usage::Usage& usage) {
  std::shared_ptr<usage::UsageQueueEnd> queue = usage.queue();
  if (!queue) return;
  struct Reply {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
  };
  auto reply = std::make_shared<Reply>();
  const bool sent = queue->request_flush([reply] {
    {
      std::lock_guard<std::mutex> l(reply->mutex);
      reply->answered = true;
    }
    reply->done.notify_all();
  });
  if (!sent) return;
  std::unique_lock<std::mutex> l(reply->mutex);
  reply->done.wait_for(l, kUsageFlushWait, [&] { return reply->answered; });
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

void run_exit_steps(App& app, const std::optional<std::filesystem::path>& data_folder) {
  // 1. The tuner, whatever else is registered.
  tuner::record_tuner_session(app);

  auto usage = app.state<usage::Usage>();
  auto sharing = app.state<usage::Sharing>();
  if (usage && sharing) {
    // 3. The current screen's time.
    usage::record_screen_time(*usage, *sharing, {usage::ScreenChange::Kind::EndOfRun, {}});
    // 4. The run's seconds on the uptime clock.
    std::uint64_t seconds = 0;
    try {
      seconds = usage::seconds_since(*usage->start.lock(), usage::uptime_now());
    } catch (const base::PoisonedLock&) {
    }
    // 5, 6. The window's size, else the one kept at the close.
    std::optional<usage::WindowSize> size = main_window_size(app);
    if (!size) size = kept_size(*usage);
    base::Json properties = {{"seconds", seconds}};
    if (size) {
      properties["window_width"] = size->width;
      properties["window_height"] = size->height;
    }
    usage::record_usage_event(*usage, *sharing, "ended", std::move(properties));
    // 7. At most 2 s for the queue.
    flush_usage(*usage);
  }
  // 8. This run ended through the exit steps.
  if (data_folder) reports::mark_start_ended(*data_folder);
}

std::optional<std::filesystem::path> file_address_to_path(std::string_view address) {
  // The scheme is not looked at.
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view rest = address.substr(colon + 1);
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
