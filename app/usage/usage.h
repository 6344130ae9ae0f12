// The usage state of the run and the one road by which every usage event
// enters the queue: its session, the screen-time clock, the main window's
// last size, the analytics target and the queue's sending end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/usage/sharing.h"
#include "base/guarded.h"
#include "base/strict_json.h"

namespace chordova::app::usage {

// Where analytics requests go: the capture service's address and project key
// (build settings), or a debug folder that receives them as files.
struct AnalyticsTarget {
  std::string address;
  std::string key;
  std::optional<std::filesystem::path> debug_folder;
  bool configured() const { return debug_folder || (!address.empty() && !key.empty()); }
};
AnalyticsTarget analytics_target();

// A text setting of the test servers file (CHORDOVA_TEST_SERVERS), read only
// by a program of a test build that runs from its build tree.
std::optional<std::string> test_server_text(std::string_view key);

// The maker's API host: the report relay and the feature requests.
std::string api_address();

// Where the machine's pretty name is kept (/etc/machine-info).
std::string machine_info_path();

// How the previous run ended: "first", "off", "panic", "crash", "quit" or
// "unknown", with the version its start recorded.
struct PreviousRun {
  std::string kind = "first";
  std::optional<std::string> version;
};

// One line of the waiting files.
struct Recorded {
  std::string uuid;
  std::string at;
  std::string name;
  base::Json props = base::Json::object();
  std::string run;
  std::optional<std::string> screen;
  std::string version;
  std::string os = "Linux";
  std::string macos;  // the system's version
  std::string build = "release";
  std::optional<std::string> timezone;
};

// Compact JSON and a line feed.
std::string recorded_line(const Recorded& recorded);
// Strict: required keys, no key twice; `os` defaults to "macOS".
base::Expected<Recorded, std::string> read_recorded(const base::Json& value);

struct QueueMessage {
  enum class Kind { Event, Clear, Flush } kind = Kind::Event;
  Recorded event;                // Event
  std::function<void()> reply;   // Flush
};

// The usage queue's sending end: never blocks; false once the queue has ended.
struct UsageQueueEnd {
  virtual ~UsageQueueEnd() = default;
  virtual bool send(QueueMessage message) = 0;
};

struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

using SteadyTime = std::chrono::steady_clock::time_point;

struct ScreenClock {
  std::optional<std::string> screen;
  SteadyTime stretch_start{};
  bool counting = false;
};

struct ScreenAction {
  enum class Kind { Show, Pause, Resume, Restart, Clear } kind;
  std::string screen;  // Show only
};

struct FinishedStretch {
  std::string screen;
  std::uint64_t seconds = 0;
};

// The clock's next state; the stretch that `action` ends, if any.
std::optional<FinishedStretch> step_screen_clock(ScreenClock& clock, const ScreenAction& action, SteadyTime now);

// Whole seconds from `start` to `now`, halves away from zero; 0 before it.
std::uint64_t seconds_since(SteadyTime start, SteadyTime now);

struct Usage {
  std::string app_version;
  std::string os = "Linux";
  std::string os_version;
  std::optional<std::filesystem::path> config_folder;
  std::optional<std::filesystem::path> folder;  // usage-waiting
  PreviousRun previous;
  AnalyticsTarget target;
  std::mutex send_lock;  // one sender run at a time

  base::Guarded<std::string> session_id;
  base::Guarded<SteadyTime> session_start;
  base::Guarded<ScreenClock> screen;
  base::Guarded<std::optional<WindowSize>> window_size;
  std::atomic<bool> started{false};  // the session's opening events were started

  // Set once; false when it was set already.
  bool fill_queue(std::shared_ptr<UsageQueueEnd> end);
  std::shared_ptr<UsageQueueEnd> queue() const;

 private:
  mutable std::mutex queue_mutex_;
  std::shared_ptr<UsageQueueEnd> queue_;
};

// A new session: new id, start now, the current stretch restarted uncounted.
void restart_usage_session(Usage& usage, SteadyTime now = std::chrono::steady_clock::now());

// Stamps an accepted event and hands it to the queue; dropped without a
// target, a queue or random digits. Checks no consent.
void record_usage_event(Usage& usage, std::string_view name, base::Json properties,
                        const std::optional<std::string>& screen);

// For events the core builds itself: only with consent, no screen.
void record_app_event(Usage& usage, Sharing& sharing, std::string_view name, const base::Json& properties);

// Steps the screen clock and records the stretch it ends as "screen".
void record_screen_time(Usage& usage, Sharing& sharing, const ScreenAction& action,
                        SteadyTime now = std::chrono::steady_clock::now());

// The current screen, read under its lock; none when poisoned.
std::optional<std::string> current_screen(Usage& usage);

}  // namespace chordova::app::usage
