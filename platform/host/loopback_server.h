// The headless host's HTTP and WebSocket server on 127.0.0.1 (Boost.Beast on
// Asio, on a thread of its own). It owns every connection with its time-outs
// and byte budgets, refuses what the request guard refuses, serves the
// interface's files and hands commands to the host.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "platform/host/host.h"
#include "platform/host/request_guard.h"
#include "platform/host/upload_folder.h"

namespace chordova::platform {

struct ServerLimits {
  std::chrono::milliseconds header_timeout{10'000};  // from accept, or from a request's first byte
  std::chrono::milliseconds idle_timeout{60'000};    // a kept-alive connection between requests
  std::chrono::milliseconds body_timeout{60'000};
  // Connections that have not yet shown the token; the newest beyond this
  // are closed at once, so the interface's own stay served.
  std::size_t max_unproven_connections = 4096;
  int backlog = 1024;
  // Request bodies held across connections: one at the limit, with room for
  // small calls beside it.
  std::uint64_t max_bytes_in_flight = kMaxBodyBytes + kMaxBodyBytes / 2;
  std::uint32_t header_limit = 16 * 1024;
  std::size_t max_event_backlog = 16 * 1024 * 1024;  // unsent event bytes before a socket is dropped
};

struct ServerHooks {
  // Server thread; an admitted command. `reply` may be called once, from any
  // thread, even after the server is gone; dropped, it answers an error.
  // `hold` keeps the body's bytes counted: drop it once the request is gone.
  std::function<void(IpcRequest, IpcReply, std::shared_ptr<void> hold)> command;
  // Server thread; an admitted POST /upload?name=…[&folder=…][&batch=…]
  // with the file's bytes, answered like a command. None: refused.
  std::function<void(Upload, IpcReply, std::shared_ptr<void> hold)> upload;
  // Server thread; an events socket opened or closed.
  std::function<void()> socket_opened;
  std::function<void()> socket_closed;
};

class LoopbackServer {
 public:
  // Binds 127.0.0.1:`port` (0: a free one) and listens; connections wait in
  // the backlog until `serve`. An error text when it cannot bind.
  static std::variant<std::unique_ptr<LoopbackServer>, std::string> start(std::uint16_t port, ServerLimits limits,
                                                                         ServerHooks hooks);
  ~LoopbackServer();  // closes every connection and joins the thread
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Any thread: starts taking connections, until destroyed.
  void serve();

  std::uint16_t port() const;
  const std::string& token() const;

  // Any thread: sends one text frame to every open events socket, in the
  // order of the calls.
  void broadcast(std::string text);

  struct Impl;  // the sessions in the source reach it

 private:
  explicit LoopbackServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Raises the soft limit of open descriptors to the hard limit; answers the
// limit now in force.
std::uint64_t raise_descriptor_limit();

}  // namespace chordova::platform
