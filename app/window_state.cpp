/*
 * Turns window events into a remembered window record and an orderly quit. A move or resize sends
 * on the SaveChannel, which keeps two marks under one mutex: a count that wakes the debounce loop,
 * and an unsaved flag that a save on exit takes. Saving reads the old record first, merges it with
 * the present geometry and replaces the file whole. Closing "main" stores its size before asking
 * the host to quit.
 */
#include "app/window_state.h"

#include <fstream>
#include <iterator>
#include <utility>

#include "app/run_events.h"
#include "app/usage/usage.h"
#include "base/file_write.h"
#include "base/strict_json.h"

namespace chordova::app {
namespace {

// The value is bounded to a million either way before the cast to int, so the cast loses nothing:
// 1000000 passes, 1000001 gives none. A fraction or a string gives none as well.
std::optional<int> int_field(const base::Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  const auto v = it->get<std::int64_t>();
  if (v < -1000000 || v > 1000000) return std::nullopt;
  return static_cast<int>(v);
}

// A missing or mistyped flag reads as false, so unlike the four numbers it does not spoil the
// record.
bool bool_field(const base::Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

void SaveChannel::send() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    // The waits use up the count but leave the flag, so a change stays marked unsaved after the
    // saving thread has woken for it.
    ++pending_;
    unsaved_ = true;
  }
  changed_.notify_all();
}

bool SaveChannel::take_unsaved() {
  std::lock_guard<std::mutex> l(mutex_);
  return std::exchange(unsaved_, false);
}

void SaveChannel::close() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool SaveChannel::wait() {
  std::unique_lock<std::mutex> l(mutex_);
  changed_.wait(l, [&] { return pending_ > 0 || closed_; });
  // Messages outlive the closing: with two pending on a closed channel, this answers true twice
  // and then false.
  if (pending_ == 0) return false;
  --pending_;
  return true;
}

// The condition is tested before any sleep, so a message already pending gives true even when the
// deadline has passed.
bool SaveChannel::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> l(mutex_);
  if (!changed_.wait_until(l, deadline, [&] { return pending_ > 0 || closed_; }) || pending_ == 0) return false;
  --pending_;
  return true;
}

std::optional<platform::WindowGeometry> read_window_state(const std::filesystem::path& data_folder) {
  std::ifstream in(data_folder / kWindowStateFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = base::parse_strict_json(text);
  if (!doc || !doc->is_object() || !doc->contains("main") || !(*doc)["main"].is_object()) return std::nullopt;
  const base::Json& main = (*doc)["main"];
  auto width = int_field(main, "width"), height = int_field(main, "height");
  auto x = int_field(main, "x"), y = int_field(main, "y");
  // One bad number rejects the whole record, since half a geometry is of no use. Negative x and y
  // are accepted, as a window may lie left of or above the origin.
  if (!width || !height || !x || !y || *width <= 0 || *height <= 0) return std::nullopt;
  platform::WindowGeometry g;
  g.x = *x;
  g.y = *y;
  g.width = *width;
  g.height = *height;
  g.maximised = bool_field(main, "maximized");
  g.fullscreen = bool_field(main, "fullscreen");
  return g;
}

std::string window_state_json(const platform::WindowGeometry& now, bool visible,
                              const std::optional<platform::WindowGeometry>& before) {
  // Only place and size can come from the old record; the maximised and full-screen flags are
  // those of `now`. With a record of 1200x800 at 100,50 and a maximised 1920x1200, the numbers
  // written are the former. Without a record the present numbers go in, even when maximised.
  platform::WindowGeometry kept = now;
  if (before && (now.maximised || now.fullscreen)) {
    kept.width = before->width;
    kept.height = before->height;
    kept.x = before->x;
    kept.y = before->y;
  } else if (before && !now.placed) {
    kept.x = before->x;
    kept.y = before->y;
  }
  // The reader above ignores "prev_x", "prev_y", "visible" and "decorated".
  base::Json main = {{"width", kept.width},      {"height", kept.height},       {"x", kept.x},
                     {"y", kept.y},              {"prev_x", kept.x},            {"prev_y", kept.y},
                     {"maximized", now.maximised}, {"visible", visible},       {"decorated", true},
                     {"fullscreen", now.fullscreen}};
  return base::Json{{"main", main}}.dump();
}

void save_window_state_on_main(platform::Host& host, const std::filesystem::path& data_folder) {
  const platform::WindowState state = host.main_window_state();
  // A record without a positive size would be refused on reading, so writing it would lose the
  // last good one.
  if (!state.exists || state.geometry.width <= 0 || state.geometry.height <= 0) return;
  std::error_code ignored;
  std::filesystem::create_directories(data_folder, ignored);
  (void)base::write_file_whole(data_folder / kWindowStateFile,
                               window_state_json(state.geometry, state.visible, read_window_state(data_folder)));
}

void save_unsaved_window_state(App& app, const std::filesystem::path& data_folder) {
  auto signal = app.state<WindowSaveSignal>();
  platform::Host* host = app.host();
  // take_unsaved stands last because it clears the flag: without a host the change stays marked
  // for a later call.
  if (signal && host && signal->channel->take_unsaved()) save_window_state_on_main(*host, data_folder);
}

void save_window_state_debounced(SaveChannel& channel, const std::function<void()>& post_save) {
  while (channel.wait()) {
    // Each message restarts the quiet time: with messages at 0, 300 and 700 ms the save comes at
    // about 1200 ms. Closing the channel in between ends the wait early, and the save still runs
    // once before the outer loop stops.
    while (channel.wait_until(std::chrono::steady_clock::now() + kWindowSaveQuiet)) {
    }
    post_save();
  }
}

// True comes back only for a close of "main" that has been turned into a quit; the other events
// are noted and answer false.
bool handle_window_event(App& app, const platform::WindowEvent& event) {
  using Kind = platform::WindowEventKind;
  switch (event.kind) {
    case Kind::Resized:
    case Kind::Moved:
      if (auto signal = app.state<WindowSaveSignal>()) signal->channel->send();
      return false;
    case Kind::FocusGained:
    case Kind::FocusLost: {
      if (event.label != "main") return false;
      auto usage = app.state<usage::Usage>();
      auto sharing = app.state<usage::Sharing>();
      if (usage && sharing)
        usage::record_screen_time(*usage, *sharing,
                                  {event.kind == Kind::FocusLost ? usage::ScreenAction::Kind::Pause
                                                                 : usage::ScreenAction::Kind::Resume,
                                   {}});
      return false;
    }
    case Kind::CloseRequested: {
      if (event.label != "main") return false;
      auto usage = app.state<usage::Usage>();
      if (usage) {
        // The size must be read while the window still exists, so this precedes the quit. A
        // poisoned lock costs only the remembered size, not the closing.
        if (auto size = main_window_size(app)) {
          try {
            *usage->window_size.lock() = *size;
          } catch (const base::PoisonedLock&) {
          }
        }
      }
      // The window stays until the exit steps have read it; the loop's end
      // then closes it.
      platform::Host* host = app.host();
      // Without a host nothing could end the loop, so the close is not held back.
      if (!host) return false;
      host->quit(0);
      return true;
    }
    case Kind::FilesDropped:
      return false;
  }
  return false;
}

}  // namespace chordova::app
