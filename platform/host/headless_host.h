// The host without a window: a server on 127.0.0.1 that serves the
// interface, takes calls at /ipc/<command> and sends events over the
// WebSocket /events; both need the run's token. Commands run on the main loop.
// The page's file picker and drops send the files to /upload, which writes
// them into a private folder of the run for the usual imports to read.
#pragma once

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/loopback_server.h"
#include "platform/host/main_queue.h"
#include "platform/host/open_panel.h"
#include "platform/host/upload_folder.h"

namespace chordova::platform {

// The open panel's answer without a chooser script; the page then offers the
// browser's own file picker (the bridge knows this text).
inline constexpr std::string_view kNoOpenPanel = "the headless host has no open panel";

class HeadlessHost final : public Host {
 public:
  HeadlessHost(HostOptions options, IpcHandler handler, GMainLoop* loop);
  ~HeadlessHost() override;

  std::optional<std::string> create_main_window(const WindowConfig& config) override;
  void show_main_window() override {}
  void quit(int exit_code) override;
  void post_to_main(std::function<void()> task) override;
  void emit(std::string_view event, std::string json_payload) override;
  WindowState main_window_state() override;
  void set_window_event_handler(WindowEventHandler handler) override { window_events_ = std::move(handler); }
  // No menu is shown; the items are kept so that changes to them answer as
  // they would on the desktop.
  std::optional<std::string> set_menu(std::vector<Submenu> menu, AboutInfo about, MenuHandler handler) override;
  std::optional<std::string> set_menu_item_label(const std::string& id, const std::string& label) override;
  std::optional<std::string> set_menu_item_enabled(const std::string& id, bool enabled) override;
  void show_open_panel(OpenPanelRequest request, OpenPanelReply reply) override;

  int exit_code() const { return exit_code_; }

 private:
  void window_event(WindowEventKind kind);
  void socket_count_changed(int change);

  HostOptions options_;
  IpcHandler handler_;
  GMainLoop* loop_;
  std::shared_ptr<MainQueue> queue_;
  std::unique_ptr<LoopbackServer> server_;
  int sockets_ = 0;  // open events sockets, as the main loop has heard of them
  int exit_code_ = 0;
  WindowEventHandler window_events_;
  std::vector<std::string> menu_ids_;
  std::optional<ChooserScript> chooser_;
  // Files the page sent; none without a data folder. Shared with the
  // writes still running when the host goes.
  std::shared_ptr<UploadFolder> uploads_;
};

}  // namespace chordova::platform
