// The host with a window: a GTK window holding a WebKitGTK web view that
// loads the interface from the chordova:// scheme. Calls arrive as POSTs to
// chordova://localhost/ipc/<command>; events go in through script calls.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/host/desktop_menu.h"
#include "platform/host/host.h"
#include "platform/host/main_queue.h"

namespace chordova::platform {

class DesktopHost final : public Host {
 public:
  DesktopHost(HostOptions options, IpcHandler handler, GMainLoop* loop);
  ~DesktopHost() override;

  std::optional<std::string> create_main_window(const WindowConfig& config) override;
  void show_main_window() override;
  void present_main_window(const std::string& activation_token) override;
  void quit(int exit_code) override;
  void post_to_main(std::function<void()> task) override;
  void emit(std::string_view event, std::string json_payload) override;
  WindowState main_window_state() override;
  std::optional<PrimaryDisplay> primary_display() override;
  void hide_main_window() override;
  void set_window_event_handler(WindowEventHandler handler) override;
  std::optional<std::string> set_menu(std::vector<Submenu> menu, AboutInfo about, MenuHandler handler) override;
  std::optional<std::string> set_menu_item_label(const std::string& id, const std::string& label) override;
  std::optional<std::string> set_menu_item_enabled(const std::string& id, bool enabled) override;
  void show_open_panel(OpenPanelRequest request, OpenPanelReply reply) override;

  int exit_code() const { return exit_code_; }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);

  void answer_ipc(WebKitURISchemeRequest* request, const std::string& path);
  void place_window(const WindowConfig& config);
  void connect_window_signals();
  bool window_event(WindowEventKind kind);
  void watch_drops();
  void dropped(int x, int y);
  void drag_entered();
  void drag_left();
  void run_script(const std::string& script);

  HostOptions options_;
  IpcHandler handler_;
  GMainLoop* loop_;
  std::shared_ptr<MainQueue> queue_;
  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* layout_ = nullptr;  // menu bar above the web view
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<DesktopMenu> menu_;
  int exit_code_ = 0;
  WindowEventHandler window_events_;
  WindowGeometry last_geometry_;
  GdkWindowState window_flags_ = static_cast<GdkWindowState>(0);
  // The web view asks for a drag's data as it enters, not at the drop.
  GdkDragContext* drag_ = nullptr;
  std::vector<std::string> drag_paths_;
  gulong drop_hook_ = 0;
  gulong leave_hook_ = 0;
  gulong motion_hook_ = 0;
  // The page was told that the current drag entered (and not yet that it left).
  bool drag_shown_ = false;
};

}  // namespace chordova::platform
