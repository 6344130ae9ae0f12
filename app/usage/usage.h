// The usage state of the run: where waiting events live, the run's id and
// start, how the previous run ended, the current screen's counted time and
// the main window's size kept at the last close. Events are recorded only
// once the usage queue's slot is filled; until then they go nowhere.
#pragma once

#include <time.h>

#include <chrono>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/usage/sharing.h"
#include "base/guarded.h"
#include "base/strict_json.h"

namespace chordova::app::usage {

// The capture service's address and project key (build settings).
struct AnalyticsTarget {
  std::string address;
  std::string key;
  bool configured() const { return !address.empty() && !key.empty(); }
};
AnalyticsTarget analytics_target();

// How the previous run ended: "first", "off", "panic", "crash", "quit" or
// "unknown", with the version its start recorded.
struct PreviousRun {
  std::string kind = "first";
  std::optional<std::string> version;
};

// The usage queue's sending end; filled once the queue runs.
struct UsageQueueEnd {
  virtual ~UsageQueueEnd() = default;
  virtual bool send(std::string event, base::Json properties) = 0;
  // Asks the queue to hand its events over; false when it has ended.
  // `done` is called once it answered.
  virtual bool request_flush(std::function<void()> done) = 0;
};

struct ScreenTime {
  std::optional<std::string> screen;
  bool counting = false;
  std::chrono::steady_clock::time_point since{};
};

struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The uptime clock: CLOCK_MONOTONIC, which stands still while the computer sleeps.
timespec uptime_now();

struct Usage {
  std::optional<std::filesystem::path> folder;  // usage-waiting
  AnalyticsTarget target;
  std::string run_id;
  base::Guarded<timespec> start;  // main lock
  PreviousRun previous;
  std::string version;
  std::string os_version;

  // Set once.
  bool fill_queue(std::shared_ptr<UsageQueueEnd> end);
  std::shared_ptr<UsageQueueEnd> queue() const;

  base::Guarded<ScreenTime> screen;
  base::Guarded<std::optional<WindowSize>> window_size;

 private:
  mutable std::mutex queue_mutex_;
  std::shared_ptr<UsageQueueEnd> queue_;
};

// Whole seconds since `start` on the uptime clock, halves up; 0 before it.
std::uint64_t seconds_since(const timespec& start, const timespec& now);

// Queued only when the player allows usage statistics and the queue runs.
void record_usage_event(Usage& usage, Sharing& sharing, std::string_view name, base::Json properties);

// The same after the event catalogue's check, with the current screen.
void check_usage_event(Usage& usage, Sharing& sharing, std::string_view name, base::Json properties,
                       const std::optional<std::string>& screen);

struct ScreenChange {
  enum class Kind { Pause, Resume, EndOfRun, NewScreen } kind;
  std::string screen;  // NewScreen only
};

// Records "screen" with the seconds counted on the current screen, as the
// change asks; a poisoned lock records nothing.
void record_screen_time(Usage& usage, Sharing& sharing, const ScreenChange& change,
                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The current screen, read under its lock; none when poisoned.
std::optional<std::string> current_screen(Usage& usage);

}  // namespace chordova::app::usage
