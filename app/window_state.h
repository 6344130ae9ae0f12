// Window events and the window's remembered state: moves and resizes wake
// the saving thread, which saves .window-state.json on the main loop once
// the window has been still for 500 ms; closing window "main" keeps its size
// for the usage statistics and ends the program through the exit steps (a
// Linux desktop has no Dock to bring a hidden window back); its focus pauses
// and resumes the current screen's time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "platform/host/host.h"

namespace chordova::app {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";
inline constexpr std::chrono::milliseconds kWindowSaveQuiet{500};

// An unbounded channel of messages without data.
class SaveChannel {
 public:
  void send();
  void close();
  // Waits for a message; false once closed.
  bool wait();
  // Waits for a message until `deadline`; false when none came (or closed).
  bool wait_until(std::chrono::steady_clock::time_point deadline);
  // Whether a change came since the last call, which forgets it.
  bool take_unsaved();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t pending_ = 0;
  bool unsaved_ = false;
  bool closed_ = false;
};

struct WindowSaveSignal {
  std::shared_ptr<SaveChannel> channel;
};

// The saved state of window "main" in logical pixels; none when the file is
// missing or damaged.
std::optional<platform::WindowGeometry> read_window_state(const std::filesystem::path& data_folder);

// The record written for `now`: where the windowing system hides positions
// or the window is maximised or full screen, the last normal place and size
// on record are kept.
std::string window_state_json(const platform::WindowGeometry& now, bool visible,
                              const std::optional<platform::WindowGeometry>& before);

// Writes the state of window "main" whole; errors are dropped.
void save_window_state_on_main(platform::Host& host, const std::filesystem::path& data_folder);

// Saves the state now when a change has not been saved yet: the exit steps
// call it, since the program may end inside the quiet time.
void save_unsaved_window_state(App& app, const std::filesystem::path& data_folder);

// The saving thread's body: one save 500 ms after the last of a burst of
// messages; returns once the channel is closed.
void save_window_state_debounced(SaveChannel& channel, const std::function<void()>& post_save);

// The host's window-event handler.
bool handle_window_event(App& app, const platform::WindowEvent& event);

}  // namespace chordova::app
