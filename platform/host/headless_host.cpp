#include "platform/host/headless_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "platform/host/pending_reply.h"
#include "ui/asset_serving.h"

namespace chordova::platform {
namespace {

constexpr std::string_view kTarget = "chordova_lib::host";

std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name) {
  const char* value = soup_message_headers_get_one(headers, name);
  return value ? std::optional<std::string_view>(value) : std::nullopt;
}

// Every copy of a header, joined by commas: a repeated Host or Origin then
// matches no allowed value, rather than whichever copy libsoup would pick.
std::optional<std::string_view> all_of_header(SoupMessageHeaders* headers, const char* name) {
  const char* value = soup_message_headers_get_list(headers, name);
  return value ? std::optional<std::string_view>(value) : std::nullopt;
}

void answer_text(SoupServerMessage* message, int status, const std::string& text) {
  const std::string body = nlohmann::json(text).dump();
  soup_server_message_set_status(message, status, nullptr);
  soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
}

const char* reason(int status) {
  switch (status) {
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    default: return "Refused";
  }
}

// Answers straight on the socket and closes it, so a refused request's body
// is never read and nothing else runs for it.
void refuse_and_close(SoupServerMessage* message, int status, const std::string& text) {
  const std::string body = nlohmann::json(text).dump();
  const std::string raw = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body;
  GIOStream* stream = soup_server_message_steal_connection(message);
  if (!stream) return;
  g_output_stream_write_all(g_io_stream_get_output_stream(stream), raw.data(), raw.size(), nullptr, nullptr, nullptr);
  if (G_IS_SOCKET_CONNECTION(stream))
    g_socket_shutdown(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream)), FALSE, TRUE, nullptr);
  g_io_stream_close(stream, nullptr, nullptr);
  g_object_unref(stream);
}

}  // namespace

HeadlessHost::HeadlessHost(HostOptions options, IpcHandler handler, GMainLoop* loop)
    : options_(std::move(options)),
      handler_(std::move(handler)),
      loop_(loop),
      queue_(std::make_shared<MainQueue>(g_main_loop_get_context(loop))) {}

HeadlessHost::~HeadlessHost() {
  queue_->close();
  for (SoupWebsocketConnection* socket : sockets_) {
    g_signal_handlers_disconnect_by_data(socket, this);
    g_object_unref(socket);
  }
  if (server_) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

std::optional<std::string> HeadlessHost::create_main_window(const WindowConfig&) {
  if (server_) return "window main exists already";
  auto port = parse_listen_address(options_.listen);
  if (!port) return "the headless host listens only on 127.0.0.1:PORT, not " + options_.listen;

  server_ = soup_server_new(nullptr, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, *port);
  g_object_unref(loopback);
  GError* error = nullptr;
  gboolean listening = soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  if (!listening) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    g_clear_object(&server_);
    return "the headless host cannot listen on " + options_.listen + ": " + text;
  }

  GSList* uris = soup_server_get_uris(server_);
  std::uint16_t bound = uris ? static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data))) : *port;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  guard_.emplace(new_token(), bound);

  soup_server_add_early_handler(server_, nullptr, &HeadlessHost::on_early, this, nullptr);
  soup_server_add_early_handler(server_, "/events", &HeadlessHost::on_early, this, nullptr);
  soup_server_add_handler(server_, nullptr, &HeadlessHost::on_request, this, nullptr);
  soup_server_add_websocket_handler(server_, "/events", nullptr, nullptr, &HeadlessHost::on_socket, this, nullptr);

  base::log_info(kTarget, "serving the interface on http://127.0.0.1:{}/", bound);
  std::printf("http://127.0.0.1:%u/?token=%s\n", static_cast<unsigned>(bound), guard_->token().c_str());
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
  nlohmann::json record;
  record["event"] = std::string(event);
  // The payload is JSON text already; put it in as a value, not a string.
  record["payload"] = nlohmann::json::parse(json_payload.empty() ? "null" : json_payload, nullptr, false);
  if (record["payload"].is_discarded()) {
    base::log_error(kTarget, "event {} dropped: its payload is not JSON", event);
    return;
  }
  std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  queue_->post([this, text = std::move(text)] { send_event(text); });
}

void HeadlessHost::send_event(const std::string& record) {
  // No page connected: the event is dropped; the page asks for current
  // state when it starts.
  for (SoupWebsocketConnection* socket : sockets_) {
    if (soup_websocket_connection_get_state(socket) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_send_text(socket, record.c_str());
  }
}

WindowState HeadlessHost::main_window_state() {
  WindowState state;
  state.exists = server_ != nullptr;
  state.visible = state.focused = !sockets_.empty();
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
      reply({{}, "the headless host has no open panel"});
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

void HeadlessHost::on_early(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
  auto* self = static_cast<HeadlessHost*>(data);
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  GUri* uri = soup_server_message_get_uri(message);
  RequestFacts facts;
  facts.method = soup_server_message_get_method(message);
  facts.path = path ? path : "/";
  facts.query = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
  facts.host = all_of_header(headers, "Host");
  facts.origin = all_of_header(headers, "Origin");
  facts.authorization = header(headers, "Authorization");
  facts.cookie = header(headers, "Cookie");
  SoupEncoding encoding = soup_message_headers_get_encoding(headers);
  if (encoding == SOUP_ENCODING_CONTENT_LENGTH)
    facts.content_length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
  facts.chunked = encoding == SOUP_ENCODING_CHUNKED || encoding == SOUP_ENCODING_EOF;

  Admission admission = self->guard_->admit(facts);
  if (admission.status != 0) {
    refuse_and_close(message, admission.status, admission.message);
    return;
  }
  if (admission.set_cookie) {
    SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
    soup_message_headers_append(response, "Set-Cookie", self->guard_->set_cookie_header().c_str());
    // Drop the token from the address bar and the history.
    const std::string target = address_after_token(facts.path, facts.query);
    soup_server_message_set_redirect(message, SOUP_STATUS_SEE_OTHER, target.c_str());
    soup_message_headers_replace(response, "Cache-Control", "no-store");
  }
}

void HeadlessHost::on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
  auto* self = static_cast<HeadlessHost*>(data);
  std::string_view method = soup_server_message_get_method(message);
  SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(response, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(response, "Referrer-Policy", "no-referrer");
  soup_message_headers_replace(response, "X-Frame-Options", "DENY");

  std::string_view where = path ? path : "/";
  if (where.starts_with("/ipc/") || where == "/ipc") {
    if (method != "POST") {
      soup_message_headers_replace(response, "Allow", "POST");
      answer_text(message, 405, "commands are sent with POST");
      return;
    }
    auto command = ipc_command(where);
    if (!command) {
      answer_text(message, 404, "no such command");
      return;
    }
    self->answer_ipc(message, *command);
    return;
  }
  if (method != "GET" && method != "HEAD") {
    soup_message_headers_replace(response, "Allow", "GET, HEAD");
    answer_text(message, 405, "only GET and HEAD here");
    return;
  }
  self->answer_asset(message, path);
}

void HeadlessHost::answer_ipc(SoupServerMessage* message, const std::string& command) {
  SoupMessageBody* body = soup_server_message_get_request_body(message);
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // A body sent in chunks has no length up front; refuse it here.
  if (size > kMaxBodyBytes) {
    g_bytes_unref(bytes);
    answer_text(message, 413, "the request body is too large");
    return;
  }
  IpcRequest request;
  request.command = command;
  request.body.assign(data ? data : "", size);
  g_bytes_unref(bytes);
  const char* type = soup_message_headers_get_content_type(soup_server_message_get_request_headers(message), nullptr);
  request.bytes_payload = type && std::string_view(type) == "application/octet-stream";

  g_object_ref(message);
  auto gone = std::make_shared<bool>(false);
  g_signal_connect_data(message, "disconnected", G_CALLBACK(+[](SoupServerMessage*, gpointer flag) {
                          **static_cast<std::shared_ptr<bool>*>(flag) = true;
                        }),
                        new std::shared_ptr<bool>(gone),
                        +[](gpointer flag, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(flag); },
                        static_cast<GConnectFlags>(0));
  soup_server_message_pause(message);
  IpcReply reply = make_pending_reply(queue_, [message, gone](IpcAnswer answer) {
    if (!*gone) {
      soup_server_message_set_status(message, answer.ok ? 200 : 400, nullptr);
      const char* type = answer.ok && answer.bytes_payload ? "application/octet-stream" : "application/json";
      soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, answer.json.data(), answer.json.size());
      soup_message_headers_replace(soup_server_message_get_response_headers(message), "Cache-Control", "no-store");
      soup_server_message_unpause(message);
    }
    g_object_unref(message);
  });
  handler_(std::move(request), std::move(reply));
}

void HeadlessHost::answer_asset(SoupServerMessage* message, const char* path) {
  ui::ServeOptions serve;
  serve.connect_sources = {"ws://127.0.0.1:" + std::to_string(guard_->port()),
                           "ws://localhost:" + std::to_string(guard_->port())};
  ui::ServedAsset asset = ui::serve_asset(path ? path : "/", serve);
  SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : asset.headers) soup_message_headers_replace(response, name.c_str(), value.c_str());
  soup_server_message_set_status(message, asset.status, nullptr);
  soup_server_message_set_response(message, asset.media_type.c_str(), SOUP_MEMORY_COPY, asset.body.data(),
                                   asset.body.size());
}

void HeadlessHost::on_socket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* socket,
                             gpointer data) {
  auto* self = static_cast<HeadlessHost*>(data);
  g_object_ref(socket);
  soup_websocket_connection_set_keepalive_interval(socket, 30);
  g_signal_connect(socket, "closed", G_CALLBACK(&HeadlessHost::on_socket_closed), self);
  self->sockets_.push_back(socket);
  // The connected page stands for the window: its arrival is a focus gain.
  if (self->sockets_.size() == 1) self->window_event(WindowEventKind::FocusGained);
}

void HeadlessHost::on_socket_closed(SoupWebsocketConnection* socket, gpointer data) {
  auto* self = static_cast<HeadlessHost*>(data);
  std::erase(self->sockets_, socket);
  g_signal_handlers_disconnect_by_data(socket, self);
  g_object_unref(socket);
  if (self->sockets_.empty()) self->window_event(WindowEventKind::FocusLost);
}

}  // namespace chordova::platform
