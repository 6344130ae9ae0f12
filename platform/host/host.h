// What a host (the desktop window or the headless server) offers the core:
// interface calls come in through an IpcHandler, events go out through the
// EventSink. Both hosts share this shape; nothing above platform/ sees GTK,
// WebKit or libsoup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  bool bytes_payload = false;  // ok answers only: `json` holds raw bytes, sent as application/octet-stream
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

// A window's place and state, in logical pixels.
struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximised = false;
  bool fullscreen = false;
  bool placed = true;  // false where the windowing system keeps positions to itself (Wayland)
};

struct WindowState {
  bool exists = false;
  bool visible = false;
  bool minimised = false;
  bool focused = false;
  WindowGeometry geometry;
};

enum class WindowEventKind { Resized, Moved, CloseRequested, FocusGained, FocusLost, FilesDropped };

struct WindowEvent {
  std::string label = "main";
  WindowEventKind kind = WindowEventKind::Resized;
  // FilesDropped: the dropped files and folders, and where in the page they
  // fell. The page gets the same as the event "drag-drop" {paths, position}.
  std::vector<std::string> paths;
  int x = 0;
  int y = 0;
};

// Called on the main loop. For CloseRequested, true keeps the window open
// (the handler may hide it); false lets it close, which ends the run.
using WindowEventHandler = std::function<bool(const WindowEvent&)>;

struct WindowConfig {
  std::string label = "main";
  std::string title = "Chordova";
  int width = 1638;
  int height = 989;
  int min_width = 960;
  int min_height = 600;
  bool center = true;
  std::string background_colour;  // "#rrggbb"
  std::optional<WindowGeometry> restore;  // a saved place, used instead of centring
};

struct HostOptions {
  bool headless = false;
  std::string listen = "127.0.0.1:0";          // headless: address to bind (loopback only)
  std::optional<std::filesystem::path> data_folder;  // desktop: web-view storage lives in <data>/webview
  // With a data folder: when set, one program runs per data folder (either host).
  // A later launch hands its `files` (absolute, or made so) and its
  // startup-notification token (DESKTOP_STARTUP_ID or XDG_ACTIVATION_TOKEN)
  // to the running one, whose `on_open` gets them on its main loop (an empty
  // list: started again without files), and then ends at once with exit code 0.
  std::function<void(std::vector<std::string> paths, std::string activation_token)> on_open;
  std::vector<std::string> files;
  // Runs on the main thread once the loop has ended, while the host and the
  // window still exist, whether or not setup finished: the core stops what
  // would reach the host.
  std::function<void(class Host&, bool set_up)> on_exit;
};

// The platform's own menu items; each does what the desktop does with it.
enum class StandardMenuItem {
  About, Quit, CloseWindow, Undo, Redo, Cut, Copy, Paste, SelectAll, FullScreen, Minimize, Zoom
};

struct MenuEntry {
  enum class Kind { Custom, Standard, Separator };
  Kind kind = Kind::Custom;
  std::string id;     // custom items: handed to the MenuHandler when chosen
  std::string label;  // custom items: the title; standard items: replaces the stock title when set
  std::optional<std::string> accelerator;  // "CmdOrCtrl+Shift+N"; Cmd and CmdOrCtrl are Ctrl here
  bool enabled = true;
  StandardMenuItem standard = StandardMenuItem::Quit;
};

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};

// What the About item shows.
struct AboutInfo {
  std::string name;
  std::string version;
  std::string copyright;
  std::vector<std::string> authors;
};

// Called on the main loop with the chosen custom item's id.
using MenuHandler = std::function<void(const std::string& id)>;

struct OpenPanelRequest {
  std::string title;
  std::vector<std::string> extensions;  // without the dot; empty: every file
  bool folders = false;  // choose folders instead of files (GTK offers one or the other)
};

struct OpenPanelAnswer {
  std::vector<std::string> paths;   // absolute; empty when the player cancelled
  std::optional<std::string> error;  // the panel could not be shown
};

// Called once, on the main loop.
using OpenPanelReply = std::function<void(OpenPanelAnswer)>;

// The primary display's size in physical pixels and its scale factor.
struct PrimaryDisplay {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1;
};

// The running host, handed to the setup callback and kept by the core.
class Host : public EventSink {
 public:
  // Desktop: creates and shows window "main". Headless: starts serving and
  // prints the address line. An error text when it cannot.
  virtual std::optional<std::string> create_main_window(const WindowConfig& config) = 0;
  virtual void show_main_window() = 0;
  // Shows and focuses window "main" for a launch that carried `activation_token`;
  // without one the window manager may refuse the focus.
  virtual void present_main_window(const std::string& activation_token) {
    (void)activation_token;
    show_main_window();
  }
  virtual void quit(int exit_code) = 0;
  // Runs `task` on the main loop (from any thread).
  virtual void post_to_main(std::function<void()> task) = 0;

  // Main loop only. Headless: the window exists once serving, and is
  // visible and focused while a page is connected.
  virtual WindowState main_window_state() { return {}; }
  virtual void hide_main_window() {}
  // Main loop only. None when there is none (always headless).
  virtual std::optional<PrimaryDisplay> primary_display() { return std::nullopt; }
  // Main loop only; replaces the previous handler.
  virtual void set_window_event_handler(WindowEventHandler handler) { (void)handler; }

  // Main loop only. Sets the menu bar of window "main" (the headless host
  // keeps the items without showing them); an error text when it cannot.
  virtual std::optional<std::string> set_menu(std::vector<Submenu> menu, AboutInfo about, MenuHandler handler) {
    (void)menu, (void)about, (void)handler;
    return std::nullopt;
  }
  // Main loop only; an error text for an id the menu does not hold.
  virtual std::optional<std::string> set_menu_item_label(const std::string& id, const std::string& label) {
    (void)id, (void)label;
    return std::nullopt;
  }
  virtual std::optional<std::string> set_menu_item_enabled(const std::string& id, bool enabled) {
    (void)id, (void)enabled;
    return std::nullopt;
  }

  // Main loop only. Shows the open panel over window "main" and answers
  // without blocking. The headless host answers from the test chooser
  // script named by CHORDOVA_CHOOSER_SCRIPT.
  virtual void show_open_panel(OpenPanelRequest request, OpenPanelReply reply) {
    (void)request;
    reply({{}, "this host has no open panel"});
  }
};

// Builds the host for `options` on the calling (main) thread, calls `setup`
// once on the main loop before any request is served, then runs the loop
// until quit. A text from `setup` ends the process with "Failed to setup app: {}".
// Returns the exit code.
int run_host(const HostOptions& options, IpcHandler handler,
             std::function<std::optional<std::string>(Host&)> setup);

}  // namespace chordova::platform
