#include "platform/host/headless_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/task_runtime.h"
#include "platform/host/event_script.h"

namespace chordova::platform {
namespace {

constexpr std::string_view kTarget = "chordova_lib::host";

IpcAnswer upload_answer(const std::variant<StoredUpload, std::string>& stored) {
  if (const auto* error = std::get_if<std::string>(&stored)) return {false, nlohmann::json(*error).dump()};
  const auto& file = std::get<StoredUpload>(stored);
  nlohmann::json answer = {{"path", file.path.string()}, {"batch", file.batch}, {"root", file.root.string()}};
  return {true, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace

HeadlessHost::HeadlessHost(HostOptions options, IpcHandler handler, GMainLoop* loop)
    : options_(std::move(options)),
      handler_(std::move(handler)),
      loop_(loop),
      queue_(std::make_shared<MainQueue>(g_main_loop_get_context(loop))) {
  if (options_.data_folder) uploads_ = std::make_shared<UploadFolder>(*options_.data_folder / ".uploads");
}

HeadlessHost::~HeadlessHost() {
  queue_->close();
  // The server's last socket notices post to the closed queue and are dropped.
  server_.reset();
}

std::optional<std::string> HeadlessHost::create_main_window(const WindowConfig&) {
  if (server_) return "window main exists already";
  auto port = parse_listen_address(options_.listen);
  if (!port) return "the headless host listens only on 127.0.0.1:PORT, not " + options_.listen;

  ServerHooks hooks;
  // Commands run on the main loop, as on the desktop; the answer goes back
  // to the server thread by itself.
  hooks.command = [this, queue = queue_](IpcRequest request, IpcReply reply, std::shared_ptr<void> hold) {
    queue->post([this, request = std::move(request), reply = std::move(reply), hold = std::move(hold)]() mutable {
      handler_(std::move(request), std::move(reply));
      hold.reset();
    });
  };
  if (uploads_) {
    // Writing a file can take a while: not on the server thread, nor on the
    // main loop that runs the commands.
    hooks.upload = [uploads = uploads_](Upload file, IpcReply reply, std::shared_ptr<void> hold) {
      base::runtime().spawn_blocking(
          [uploads, file = std::move(file), reply = std::move(reply), hold = std::move(hold)]() mutable {
            IpcAnswer answer = upload_answer(uploads->store(file));
            file.bytes = {};
            hold.reset();
            reply(std::move(answer));
          });
    };
  }
  hooks.socket_opened = [this, queue = queue_] { queue->post([this] { socket_count_changed(+1); }); };
  hooks.socket_closed = [this, queue = queue_] { queue->post([this] { socket_count_changed(-1); }); };
  auto started = LoopbackServer::start(*port, ServerLimits{}, std::move(hooks));
  if (auto* error = std::get_if<std::string>(&started))
    return "the headless host cannot listen on " + options_.listen + ": " + *error;
  server_ = std::move(std::get<std::unique_ptr<LoopbackServer>>(started));
  // Nothing is served before start-up has finished: this runs after the
  // setup task that called us.
  queue_->post([this] { server_->serve(); });

  const std::string base = "http://127.0.0.1:" + std::to_string(server_->port());
  base::log_info(kTarget, "serving the interface on {}/", base);
  // The token travels in the fragment, which no browser sends to any server.
  std::printf("%s/#token=%s\n", base.c_str(), server_->token().c_str());
  std::printf("Open that address in a browser on this computer. Command-line clients send the token as a header: "
              "curl -X POST -H 'Authorization: Bearer %s' %s/ipc/platform\n",
              server_->token().c_str(), base.c_str());
  std::fflush(stdout);
  return std::nullopt;
}

void HeadlessHost::quit(int exit_code) {
  post_to_main([this, exit_code] {
    exit_code_ = exit_code;
    g_main_loop_quit(loop_);
  });
}

void HeadlessHost::post_to_main(std::function<void()> task) { queue_->post(std::move(task)); }

void HeadlessHost::emit(std::string_view event, std::string json_payload) {
  std::optional<std::string> record = event_record(event, json_payload);
  if (!record) {
    base::log_error(kTarget, "event {} dropped: its payload is not JSON", event);
    return;
  }
  // No page connected: the event is dropped; the page asks for current
  // state when it starts. Events leave through the main loop, behind the
  // answers and events posted before them.
  queue_->post([this, record = std::move(*record)]() mutable {
    if (server_) server_->broadcast(std::move(record));
  });
}

WindowState HeadlessHost::main_window_state() {
  WindowState state;
  state.exists = server_ != nullptr;
  state.visible = state.focused = sockets_ > 0;
  return state;
}

std::optional<std::string> HeadlessHost::set_menu(std::vector<Submenu> menu, AboutInfo, MenuHandler) {
  menu_ids_.clear();
  for (const Submenu& submenu : menu)
    for (const MenuEntry& entry : submenu.entries)
      if (entry.kind == MenuEntry::Kind::Custom && !entry.id.empty()) menu_ids_.push_back(entry.id);
  return std::nullopt;
}

std::optional<std::string> HeadlessHost::set_menu_item_label(const std::string& id, const std::string&) {
  if (std::find(menu_ids_.begin(), menu_ids_.end(), id) == menu_ids_.end()) return "the menu has no item " + id;
  return std::nullopt;
}

std::optional<std::string> HeadlessHost::set_menu_item_enabled(const std::string& id, bool) {
  if (std::find(menu_ids_.begin(), menu_ids_.end(), id) == menu_ids_.end()) return "the menu has no item " + id;
  return std::nullopt;
}

void HeadlessHost::show_open_panel(OpenPanelRequest, OpenPanelReply reply) {
  if (!chooser_) {
    const char* script = std::getenv("CHORDOVA_CHOOSER_SCRIPT");
    if (!script || !*script) {
      reply({{}, std::string(kNoOpenPanel)});
      return;
    }
    chooser_.emplace(script);
  }
  // Answered later, as a real panel would be.
  post_to_main([answer = chooser_->next(), reply = std::move(reply)]() mutable { reply(std::move(answer)); });
}

void HeadlessHost::window_event(WindowEventKind kind) {
  if (!window_events_) return;
  WindowEventHandler handler = window_events_;
  WindowEvent event;
  event.kind = kind;
  handler(event);
}

void HeadlessHost::socket_count_changed(int change) {
  const bool had = sockets_ > 0;
  sockets_ += change;
  // The connected page stands for the window: its arrival is a focus gain.
  if (!had && sockets_ > 0) window_event(WindowEventKind::FocusGained);
  if (had && sockets_ == 0) window_event(WindowEventKind::FocusLost);
}

}  // namespace chordova::platform
