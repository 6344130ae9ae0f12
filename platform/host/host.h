// What a host (the desktop window or the headless server) offers the core:
// interface calls come in through an IpcHandler, events go out through the
// EventSink. Both hosts share this shape; nothing above platform/ sees GTK,
// WebKit or libsoup.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace chordova::platform {

struct IpcRequest {
  std::string command;  // the name from /ipc/<command>, as bytes
  std::string body;     // JSON text of the arguments, or raw bytes
  bool bytes_payload = false;  // true when the body is raw bytes, not JSON
  std::string window = "main";
};

struct IpcAnswer {
  bool ok = true;
  std::string json;  // the answer when ok; otherwise the error as a JSON value (usually a string)
};

// Called exactly once per request, from any thread.
using IpcReply = std::function<void(IpcAnswer)>;
using IpcHandler = std::function<void(IpcRequest, IpcReply)>;

// Thread-safe; the host delivers events on its main loop in the order emitted.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string json_payload) = 0;
};

struct WindowConfig {
  std::string label = "main";
  std::string title = "Chordova";
  int width = 1638;
  int height = 989;
  int min_width = 960;
  int min_height = 600;
  bool center = true;
  std::string background_colour;  // "#rrggbb"
};

struct HostOptions {
  bool headless = false;
  std::string listen = "127.0.0.1:0";          // headless: address to bind (loopback only)
  std::optional<std::filesystem::path> data_folder;  // desktop: web-view storage lives in <data>/webview
};

// The running host, handed to the setup callback and kept by the core.
class Host : public EventSink {
 public:
  // Desktop: creates and shows window "main". Headless: starts serving and
  // prints the address line. An error text when it cannot.
  virtual std::optional<std::string> create_main_window(const WindowConfig& config) = 0;
  virtual void show_main_window() = 0;
  virtual void quit(int exit_code) = 0;
  // Runs `task` on the main loop (from any thread).
  virtual void post_to_main(std::function<void()> task) = 0;
};

// Builds the host for `options` on the calling (main) thread, calls `setup`
// once on the main loop before any request is served, then runs the loop
// until quit. A text from `setup` ends the process with "Failed to setup app: {}".
// Returns the exit code.
int run_host(const HostOptions& options, IpcHandler handler,
             std::function<std::optional<std::string>(Host&)> setup);

}  // namespace chordova::platform
