/*
 * Runs an HTTP and WebSocket server whose connection work happens on one io_context thread, so
 * sessions, counters and lists there need no locks. An accepted socket becomes an HttpSession that
 * loops through head, guard, body and answer; a request for /events moves its stream into an
 * EventSocket instead. Commands and uploads leave through the hooks, and their answers come back
 * through ServerLink, which posts onto the server thread until it is closed. Request bodies are
 * counted from before they are read until their BudgetHold dies. `start` binds and `serve` begins
 * accepting; destruction closes the link, stops the context, then joins.
 */
#include "platform/host/loopback_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <thread>
#include <utility>  // Asio 1.74 needs std::exchange declared first

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/thread.h"
#include "ui/asset_serving.h"

namespace chordova::platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "chordova_lib::host";
constexpr auto kLogEvery = std::chrono::minutes(1);
constexpr std::size_t kDescriptorReserve = 256;
// The inner quotes belong to the value: it is sent as a JSON body just as it stands.
constexpr const char* kNoAnswer = "\"the command gave no answer\"";

// Every copy of a header, joined by commas: a repeated Host or Origin then
// matches no allowed value.
std::optional<std::string> all_of(const http::fields& fields, http::field name) {
  // Stays empty when the header is missing, which callers can tell from a header that is present
  // with no text. Two copies "a" and "b" give "a, b".
  std::optional<std::string> joined;
  for (auto [at, end] = fields.equal_range(name); at != end; ++at) {
    if (joined) *joined += ", ";
    else joined.emplace();
    joined->append(at->value().data(), at->value().size());
  }
  return joined;
}

std::string json_string(std::string_view text) {
  // With `replace`, bytes that are not valid UTF-8 become the replacement character; the default
  // handler would throw.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// At most one log line a minute for one kind of trouble.
class Throttle {
 public:
  bool due() {
    auto now = Clock::now();
    // A suppressed call leaves `last_` alone, so steady trouble still gets its line each minute:
    // calls at 0 s, 30 s and 61 s give true, false, true.
    if (last_ && now - *last_ < kLogEvery) return false;
    last_ = now;
    return true;
  }

 private:
  std::optional<Clock::time_point> last_;
};

}  // namespace

// The way back to the server thread for answers that arrive from anywhere,
// closed before the server goes.
struct ServerLink {
  std::mutex mutex;  // guards io
  asio::io_context* io = nullptr;
  // Request bodies held now: added on the server thread, given back from
  // wherever their last holder lets go, without a trip to the server.
  std::atomic<std::uint64_t> bytes_in_flight{0};

  template <typename Task>
  void post(Task task) {
    std::lock_guard lock(mutex);
    // The lock is held across the post so that `close` cannot return while another thread is using
    // the context. asio::post never runs the task inline, so a task may itself call `post` without
    // deadlock. After `close` the task is dropped unrun.
    if (io) asio::post(*io, std::move(task));
  }
  void close() {
    std::lock_guard lock(mutex);
    io = nullptr;
  }
};

class EventSocket;
struct LoopbackServer::Impl;

// Bytes of request bodies counted against the server's budget until the last
// holder lets go, on whichever thread that is.
struct BudgetHold {
  // Does not add to the count: the caller must have added the same `bytes` already, because the
  // destructor subtracts them. Sharing the link keeps the counter alive even when the last holder
  // outlives the server.
  BudgetHold(std::shared_ptr<ServerLink> link, std::uint64_t bytes) : link(std::move(link)), bytes(bytes) {}
  BudgetHold(const BudgetHold&) = delete;
  BudgetHold& operator=(const BudgetHold&) = delete;
  ~BudgetHold() { link->bytes_in_flight.fetch_sub(bytes); }

  std::shared_ptr<ServerLink> link;
  std::uint64_t bytes;
};

struct LoopbackServer::Impl {
  ServerLimits limits;
  ServerHooks hooks;
  // Filled in by `start` before the thread runs, since it needs the port that binding yields.
  std::optional<RequestGuard> guard;
  std::uint16_t port = 0;
  std::string connect_sources[2];
  // Server thread only.
  std::size_t unproven = 0;
  // Weak, so the list never keeps a connection open; a socket lives through its own pending reads
  // and writes.
  std::list<std::weak_ptr<EventSocket>> sockets;
  // Connections waiting for a command's answer; nothing else holds them.
  std::unordered_map<const void*, std::shared_ptr<void>> awaiting;
  Throttle accept_failures, refusals;
  std::shared_ptr<ServerLink> link = std::make_shared<ServerLink>();
  // Declared after the state above: destroying the context destroys the
  // sessions, which still give back their counts.
  asio::io_context io{1};
  // Without this, run() would return while nothing is pending, as between `start` and `serve`, and
  // the thread would end before the first accept.
  asio::executor_work_guard<asio::io_context::executor_type> running_until_stopped = asio::make_work_guard(io);
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_pause{io};
  std::thread thread;

  void accept();
  void on_accept(beast::error_code error, tcp::socket socket);
  void send_to_sockets(const std::shared_ptr<const std::string>& text);
};

namespace {

using Impl = LoopbackServer::Impl;

}  // namespace

// One open /events socket: events go out in order; what comes in is read and
// dropped, so pings and closes are seen.
class EventSocket : public std::enable_shared_from_this<EventSocket> {
 public:
  EventSocket(Impl& server, beast::tcp_stream stream) : server_(server), socket_(std::move(stream)) {}

  ~EventSocket() {
    // A socket whose handshake failed was never reported as opened, so it is not reported as
    // closed either.
    if (opened_ && server_.hooks.socket_closed) server_.hooks.socket_closed();
  }

  void accept(http::request<http::string_body> request, bool offered_protocol) {
    // The deadline set for reading the request head would otherwise still hold for this stream;
    // from here the WebSocket layer's own timers apply.
    beast::get_lowest_layer(socket_).expires_never();
    websocket::stream_base::timeout timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeout.handshake_timeout = server_.limits.header_timeout;
    timeout.idle_timeout = server_.limits.idle_timeout;
    // A quiet client that answers pings counts as active, so the idle time-out ends only
    // connections whose peer no longer responds.
    timeout.keep_alive_pings = true;
    socket_.set_option(timeout);
    socket_.read_message_max(64 * 1024);
    socket_.set_option(websocket::stream_base::decorator([offered_protocol](websocket::response_type& response) {
      // A client that offered no protocol must not be told one was chosen; browsers fail such a
      // handshake.
      if (offered_protocol) response.set(http::field::sec_websocket_protocol, kEventsProtocol);
    }));
    upgrade_ = std::move(request);
    socket_.async_accept(upgrade_, [self = shared_from_this()](beast::error_code error) {
      if (error) return;
      self->opened_ = true;
      // Listed only after the handshake has succeeded, so broadcasts never write to a socket that
      // is still upgrading.
      self->server_.sockets.push_back(self);
      if (self->server_.hooks.socket_opened) self->server_.hooks.socket_opened();
      self->read();
    });
  }

  // Server thread only. A WebSocket stream allows one write at a time, so a text that arrives
  // during a write waits in the queue and `write` picks it up.
  void send(std::shared_ptr<const std::string> text) {
    queued_bytes_ += text->size();
    // The new text is counted before the check, so one text above the limit closes even an idle
    // socket. With the default of 16,777,216 bytes, 16,000,000 unsent plus 1,000,000 more closes
    // it. The close fails the pending read, whose handler takes the socket off the list.
    if (queued_bytes_ > server_.limits.max_event_backlog) {
      // A page that reads nothing would hold every event; it reconnects.
      beast::get_lowest_layer(socket_).close();
      return;
    }
    queue_.push_back(std::move(text));
    if (!writing_) write();
  }

 private:
  void read() {
    socket_.async_read(incoming_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) {
        // A failed read is how a closed, timed-out or broken socket is noticed. Once this handler
        // and any pending write let go of `self`, the destructor reports the close.
        std::erase_if(self->server_.sockets, [&](const auto& weak) { return weak.lock() == self; });
        return;
      }
      self->incoming_.consume(self->incoming_.size());
      self->read();
    });
  }

  void write() {
    writing_ = true;
    socket_.text(true);
    // The buffer only points at the text, so the text stays at the front of the queue until the
    // write completes; its bytes count as backlog until then.
    socket_.async_write(asio::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->queued_bytes_ -= self->queue_.front()->size();
      self->queue_.pop_front();
      if (error || self->queue_.empty()) {
        self->writing_ = false;
        return;
      }
      self->write();
    });
  }

  Impl& server_;
  websocket::stream<beast::tcp_stream> socket_;
  http::request<http::string_body> upgrade_;
  beast::flat_buffer incoming_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool opened_ = false;
};

namespace {

// One HTTP connection: requests are read and answered one after another.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // The buffer is capped at the head limit: thousands of waiting connections
  // then hold little memory.
  HttpSession(Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), buffer_(server.limits.header_limit) {
    // Given back exactly once: in `on_head` when the token is shown, otherwise in the destructor.
    ++server_.unproven;
  }

  ~HttpSession() {
    if (!proven_) --server_.unproven;
    release_budget();
  }

  void start() { next_request(true); }

 private:
  // A parser reads a single message, so each request gets a new one. `buffer_` is kept, as it may
  // already hold the start of the next request if the client sent several in a row.
  void next_request(bool first) {
    parser_.emplace();
    parser_->header_limit(server_.limits.header_limit);
    parser_->body_limit(kMaxBodyBytes);
    // Between requests a kept-alive connection may idle; once a request has
    // begun (or the connection is new) its head must come within the header
    // time-out.
    if (first || buffer_.size() > 0) {
      read_head();
      return;
    }
    stream_.expires_after(server_.limits.idle_timeout);
    // Waits for the first bytes under the idle time-out, then `read_head` sets the shorter head
    // deadline. The buffer is empty here, so 4096 bytes fit under the default cap of 16384;
    // prepare() throws if `header_limit` is below 4096.
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code error, std::size_t n) {
      if (error) return;
      self->buffer_.commit(n);
      self->read_head();
    });
  }

  void read_head() {
    // One deadline for the whole head: bytes that trickle in do not extend it.
    stream_.expires_after(server_.limits.header_timeout);
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->on_head(error);
    });
  }

  void on_head(beast::error_code error) {
    // Only errors of the HTTP parser get an answer. A peer that closed, between requests or in
    // mid-head, a time-out or a socket error just returns; no handler then holds the session, so
    // it is destroyed and its socket closed.
    if (error) {
      if (error == http::error::header_limit) refuse(431, "the request head is too large");
      else if (error == http::error::body_limit) refuse(413, "the request body is too large");
      else if (error.category() == http::make_error_code(http::error::bad_target).category() &&
               error != http::error::end_of_stream && error != http::error::partial_message)
        refuse(400, "the request could not be read");
      return;
    }
    const auto& request = parser_->get();
    const std::string_view target(request.target().data(), request.target().size());
    // "/events?x=1" gives "/events"; without a '?' the find yields npos and the whole target is
    // taken. The view points into the parser's request, so it must not be used after release().
    const std::string_view path = target.substr(0, target.find('?'));
    const std::optional<std::string> host = all_of(request, http::field::host);
    const std::optional<std::string> origin = all_of(request, http::field::origin);
    const std::optional<std::string> protocols = all_of(request, http::field::sec_websocket_protocol);
    RequestFacts facts;
    facts.method = std::string_view(request.method_string().data(), request.method_string().size());
    facts.path = path;
    facts.host = host;
    facts.origin = origin;
    if (auto at = request.find(http::field::authorization); at != request.end())
      facts.authorization = std::string_view(at->value().data(), at->value().size());
    facts.websocket_protocols = protocols;
    if (auto length = parser_->content_length()) facts.content_length = *length;
    facts.chunked = parser_->chunked();

    // Decided on the head alone, before any body is read or counted. Status 0 admits; any other
    // value is sent as the HTTP status.
    Admission admission = server_.guard->admit(facts);
    if (admission.status != 0) {
      refuse(admission.status, admission.message);
      return;
    }
    // Showing the token once frees the connection's place under the cap for good, though each
    // later request still passes the guard.
    if (admission.token_shown && !proven_) {
      proven_ = true;
      --server_.unproven;
    }
    if (path == "/events") {
      if (!websocket::is_upgrade(request)) {
        refuse(400, "the events socket needs a WebSocket upgrade");
        return;
      }
      const bool offered = protocols && offers_protocol(*protocols, kEventsProtocol);
      // The stream moves out, so this session starts nothing more and ends when the handler
      // returns. The EventSocket stays alive through the handlers it starts itself.
      auto socket = std::make_shared<EventSocket>(server_, std::move(stream_));
      socket->accept(parser_->release(), offered);
      return;
    }
    const std::uint64_t length = parser_->content_length().value_or(0);
    if (length == 0) {
      on_request();
      return;
    }
    // Only this thread adds, so the sum checked is never exceeded.
    if (server_.link->bytes_in_flight.load() + length > server_.limits.max_bytes_in_flight) {
      refuse(503, "the host is busy; send the request again later");
      return;
    }
    // Claims the whole declared length before a byte of it is read. Under the default limit of one
    // and a half times kMaxBodyBytes, a second full-size body gets 503 while the first is still
    // held.
    server_.link->bytes_in_flight.fetch_add(length);
    budget_ = std::make_shared<BudgetHold>(server_.link, length);
    // Covers the whole body, and the 100 Continue line if one is sent first.
    stream_.expires_after(server_.limits.body_timeout);
    // A client that asks first (curl does for larger bodies) is told to go on.
    auto expect = request.find(http::field::expect);
    if (expect != request.end() && beast::iequals(expect->value(), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code error, std::size_t) {
                          if (!error) self->read_body();
                        });
      return;
    }
    read_body();
  }

  // Continues with the parser that read the head; the first part of the body may already be in
  // `buffer_`.
  void read_body() {
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error == http::error::body_limit) self->refuse(413, "the request body is too large");
      // Also ends the handler after the 413 above. On other errors the session dies here and its
      // destructor gives the budget back.
      if (error) return;
      self->on_request();
    });
  }

  void on_request() {
    // A command may take any time to answer, so the body's deadline must not close the connection
    // meanwhile.
    stream_.expires_never();
    http::request<http::string_body> request = parser_->release();
    keep_alive_ = request.keep_alive();
    version_ = request.version();
    const std::string_view target(request.target().data(), request.target().size());
    // A copy, because `target` points into `request`, which is moved on below.
    const std::string path(target.substr(0, target.find('?')));
    // "/ipc" and "/ipc/x" are commands, while "/ipcx" falls through to the files.
    if (path == "/ipc" || path.starts_with("/ipc/")) {
      if (request.method() != http::verb::post) {
        answer(405, "application/json", json_string("commands are sent with POST"), {{"Allow", "POST"}});
        return;
      }
      auto command = ipc_command(path);
      if (!command) {
        answer(404, "application/json", json_string("no such command"));
        return;
      }
      call(std::move(*command), std::move(request));
      return;
    }
    if (path == kUploadPath) {
      upload(std::move(request));
      return;
    }
    release_budget();
    const bool head = request.method() == http::verb::head;
    if (request.method() != http::verb::get && !head) {
      answer(405, "application/json", json_string("only GET and HEAD here"), {{"Allow", "GET, HEAD"}});
      return;
    }
    ui::ServeOptions options;
    options.connect_sources = {server_.connect_sources[0], server_.connect_sources[1]};
    auto encodings = request.find(http::field::accept_encoding);
    options.brotli = encodings != request.end() &&
                     ui::accepts_brotli(std::string_view(encodings->value().data(), encodings->value().size()));
    ui::ServedAsset asset = ui::serve_asset(path, options);
    answer(asset.status, asset.media_type, std::move(asset.body), std::move(asset.headers), head);
  }

  void call(std::string command, http::request<http::string_body> request) {
    IpcRequest ipc;
    ipc.command = std::move(command);
    ipc.body = std::move(request.body());
    auto type = request.find(http::field::content_type);
    // An exact match: a type with parameters after it does not count as bytes.
    ipc.bytes_payload = type != request.end() && type->value() == "application/octet-stream";
    // Capturing `this` is sound because `await_answer` runs the lambda before it returns. The
    // budget moves to the hook, so the bytes stay counted for as long as the hook keeps `hold`,
    // which is null for a request without a body.
    await_answer([this, ipc = std::move(ipc)](IpcReply reply) mutable {
      server_.hooks.command(std::move(ipc), std::move(reply), std::move(budget_));
    });
  }

  void upload(http::request<http::string_body> request) {
    if (request.method() != http::verb::post) {
      answer(405, "application/json", json_string("files are sent with POST"), {{"Allow", "POST"}});
      return;
    }
    if (!server_.hooks.upload) {
      answer(404, "application/json", json_string("this host takes no files"));
      return;
    }
    const std::string_view target(request.target().data(), request.target().size());
    const std::size_t mark = target.find('?');
    const std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    Upload file;
    // Passed on as found, so a missing name stays distinct from an empty one; a missing folder or
    // batch becomes empty text.
    file.name = query_value(query, "name");
    file.folder = query_value(query, "folder").value_or("");
    file.batch = query_value(query, "batch").value_or("");
    file.bytes = std::move(request.body());
    await_answer([this, file = std::move(file)](IpcReply reply) mutable {
      server_.hooks.upload(std::move(file), std::move(reply), std::move(budget_));
    });
  }

  // Hands `start` the reply that answers this request.
  template <typename Start>
  void await_answer(Start start) {
    // Answered at most once, from any thread; dropped, it answers for the
    // request. The session is reached only on the server thread.
    struct Pending {
      std::shared_ptr<ServerLink> link;
      std::weak_ptr<HttpSession> session;
      std::atomic<bool> answered{false};
      void deliver(IpcAnswer answer) {
        // Copies the weak pointer into the task, because this Pending may be gone before the task
        // runs, as when its own destructor delivers. If the session no longer exists by then, the
        // answer is dropped.
        link->post([session = session, answer = std::move(answer)]() mutable {
          if (auto self = session.lock()) self->on_answer(std::move(answer));
        });
      }
      ~Pending() {
        // Runs when the last copy of the reply goes, also when a hook throws and the reply is
        // unwound with it, so the client gets a 400 instead of waiting forever.
        if (!answered.exchange(true)) deliver({false, kNoAnswer});
      }
    };
    auto pending = std::make_shared<Pending>();
    pending->link = server_.link;
    pending->session = shared_from_this();
    IpcReply reply = [pending](IpcAnswer answer) {
      // exchange() lets exactly one caller through: the first sees false and delivers, a second
      // sees true and is ignored, even from another thread at the same moment.
      if (!pending->answered.exchange(true)) pending->deliver(std::move(answer));
    };
    // No read or write is pending while a command runs, so without this entry the session would be
    // destroyed as soon as the current handler returned.
    server_.awaiting.emplace(this, shared_from_this());
    start(std::move(reply));
  }

  void on_answer(IpcAnswer answer) {
    auto keep = shared_from_this();
    server_.awaiting.erase(this);
    release_budget();
    const char* type = answer.ok && answer.bytes_payload ? "application/octet-stream" : "application/json";
    // `json` also carries the raw bytes of a bytes answer. `this->` is needed because the
    // parameter hides the method of the same name.
    this->answer(answer.ok ? 200 : 400, type, std::move(answer.json), {{"Cache-Control", "no-store"}});
  }

  void answer(int status, std::string_view type, std::string body,
              std::vector<std::pair<std::string, std::string>> headers = {}, bool head = false) {
    // Shared with the write handler, since async_write only refers to the response and it must
    // outlive this call.
    auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), version_);
    response->set(http::field::content_type, type);
    response->set("X-Content-Type-Options", "nosniff");
    response->set("Referrer-Policy", "no-referrer");
    response->set("X-Frame-Options", "DENY");
    // set() replaces, so a header passed in wins over the defaults above.
    for (auto& [name, value] : headers) response->set(name, value);
    response->keep_alive(keep_alive_);
    // Set before the body is moved or left out, so HEAD reports the length GET would send.
    response->content_length(body.size());
    if (!head) response->body() = std::move(body);
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code error, std::size_t) {
      if (error) return;
      if (!self->keep_alive_) {
        self->close_gently();
        return;
      }
      // The next request is read only after this answer is fully written, which keeps answers in
      // request order.
      self->next_request(false);
    });
  }

  // Answers straight away and closes: a refused request's body is never read.
  void refuse(int status, const std::string& text) {
    if (server_.refusals.due() && status >= 500) base::log_warn(kTarget, "a request was refused: {}", text);
    release_budget();
    // The unread body is still in the stream and would be taken for the next request, so the
    // connection cannot be reused.
    keep_alive_ = false;
    answer(status, "application/json", json_string(text));
  }

  // Half-closes, then reads briefly what the client still sends, so the
  // answer is not lost to a reset.
  void close_gently() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // One deadline for the whole drain, however many reads it takes.
    stream_.expires_after(std::chrono::seconds(2));
    drain();
  }

  void drain() {
    // Stops a client that keeps sending: 256 full reads of 16384 bytes make exactly 4 MiB and
    // still continue, the 257th passes it. Returning with no read pending ends the session, which
    // closes the socket.
    if (drained_ > 4 * 1024 * 1024) return;
    // Allocated only on closing, so open sessions do not each carry 16 KiB.
    if (!sink_) sink_ = std::make_unique<std::array<char, 16 * 1024>>();
    stream_.async_read_some(asio::buffer(*sink_), [self = shared_from_this()](beast::error_code error, std::size_t n) {
      if (error) return;
      self->drained_ += n;
      self->drain();
    });
  }

  void release_budget() { budget_.reset(); }

  Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool proven_ = false;
  bool keep_alive_ = false;
  // In Beast's form, 11 is HTTP/1.1; it serves refusals sent before any request was read in full.
  unsigned version_ = 11;
  std::shared_ptr<BudgetHold> budget_;
  std::unique_ptr<std::array<char, 16 * 1024>> sink_;
  std::size_t drained_ = 0;
};

}  // namespace

void LoopbackServer::Impl::accept() {
  acceptor.async_accept(io, [this](beast::error_code error, tcp::socket socket) { on_accept(error, std::move(socket)); });
}

void LoopbackServer::Impl::on_accept(beast::error_code error, tcp::socket socket) {
  // The accept was cancelled, so no new one is started.
  if (error == asio::error::operation_aborted) return;
  if (error) {
    // Out of descriptors, most likely: say so once a minute and try again
    // shortly rather than spinning.
    if (accept_failures.due()) base::log_error(kTarget, "a connection could not be accepted: {}", error.message());
    accept_pause.expires_after(std::chrono::milliseconds(50));
    accept_pause.async_wait([this](beast::error_code waited) {
      if (!waited) accept();
    });
    return;
  }
  // With a cap of 3, connections are taken while 0, 1 or 2 are unproven and closed at 3. Those
  // that have shown the token are not counted.
  if (unproven >= limits.max_unproven_connections) {
    if (refusals.due())
      base::log_warn(kTarget, "{} connections wait without a token; newer ones are closed", unproven);
    beast::error_code ignored;
    socket.close(ignored);
  } else {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // `start` calls shared_from_this, so the session must be in a shared_ptr first; afterwards
    // only its pending read holds it.
    std::make_shared<HttpSession>(*this, std::move(socket))->start();
  }
  accept();
}

void LoopbackServer::Impl::send_to_sockets(const std::shared_ptr<const std::string>& text) {
  for (auto at = sockets.begin(); at != sockets.end();) {
    if (auto socket = at->lock()) {
      // May close the socket, but the handler that removes it from the list runs later, so `at`
      // stays valid.
      socket->send(text);
      ++at;
    } else {
      at = sockets.erase(at);
    }
  }
}

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // If raising fails, `limit` keeps the old soft value, which is still in force.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::variant<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::start(std::uint16_t port,
                                                                                ServerLimits limits,
                                                                                ServerHooks hooks) {
  auto impl = std::make_unique<Impl>();
  // Waiting connections must leave descriptors for the program's own files.
  const std::uint64_t descriptors = raise_descriptor_limit();
  // Example: 1024 descriptors leave 768 and 400 leave 200. At 512 or fewer, half is taken, since
  // subtracting the reserve would leave too little or wrap below zero.
  const std::uint64_t room = descriptors > 2 * kDescriptorReserve ? descriptors - kDescriptorReserve : descriptors / 2;
  limits.max_unproven_connections = static_cast<std::size_t>(
      std::min<std::uint64_t>(limits.max_unproven_connections, room));
  impl->limits = limits;
  impl->hooks = std::move(hooks);

  beast::error_code error;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  impl->acceptor.open(endpoint.protocol(), error);
  // Lets a restarted host bind its port while old connections still linger in TIME_WAIT.
  if (!error) impl->acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) impl->acceptor.bind(endpoint, error);
  if (!error) impl->acceptor.listen(limits.backlog, error);
  if (error) return error.message();
  // Read back because port 0 lets the system choose; the guard and the connect sources need the
  // real number.
  impl->port = impl->acceptor.local_endpoint().port();
  impl->guard.emplace(new_token(), impl->port);
  impl->connect_sources[0] = "ws://127.0.0.1:" + std::to_string(impl->port);
  impl->connect_sources[1] = "ws://localhost:" + std::to_string(impl->port);
  // Must be set before `serve` or `broadcast` can be called, since posts do nothing while `io` is
  // null.
  impl->link->io = &impl->io;

  Impl* running = impl.get();
  impl->thread = std::thread([running] {
    base::set_current_thread_name("http");
    // An exception from a handler leaves run(), which may be called again and goes on with the
    // remaining handlers. A normal return means the context was stopped.
    for (;;) {
      try {
        running->io.run();
        return;
      } catch (const std::exception& e) {
        base::log_error(kTarget, "the server thread recovered from: {}", e.what());
      }
    }
  });
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(impl)));
}

LoopbackServer::~LoopbackServer() {
  // The order matters: closing the link ends posts from other threads, stop() makes run() return
  // after the current handler, and only after the join may this thread touch `awaiting`.
  impl_->link->close();
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  // Their sockets must close while the context still stands.
  impl_->awaiting.clear();
}

void LoopbackServer::serve() {
  Impl* server = impl_.get();
  // Posted, because the acceptor belongs to the server thread once that thread is running.
  impl_->link->post([server] { server->accept(); });
}

std::uint16_t LoopbackServer::port() const { return impl_->port; }

const std::string& LoopbackServer::token() const { return impl_->guard->token(); }

void LoopbackServer::broadcast(std::string text) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  Impl* server = impl_.get();
  // The plain pointer is sound: tasks run only on the server thread, which is joined before the
  // Impl goes. All sockets share one copy of the text.
  impl_->link->post([server, shared] { server->send_to_sockets(shared); });
}

}  // namespace chordova::platform
