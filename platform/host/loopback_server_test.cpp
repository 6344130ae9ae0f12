// The server's connection rules with short limits, in process.
#include "platform/host/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace chordova::platform {
namespace {

using namespace std::chrono_literals;

int connect_to(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

void send_text(int fd, const std::string& text) { ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }

// What arrives until the peer closes or `wait` passes; `closed` tells which.
std::string read_until_closed(int fd, std::chrono::milliseconds wait, bool* closed) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + wait;
  *closed = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      *closed = true;
      break;
    }
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Reads until `text` has arrived (true), or the peer closed or 10 s passed.
bool read_until(int fd, const std::string& text) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got.find(text) != std::string::npos;
}

struct Started {
  std::unique_ptr<LoopbackServer> server;
  std::string host;
};

Started start(ServerLimits limits) {
  ServerHooks hooks;
  hooks.command = [](IpcRequest request, IpcReply reply, std::shared_ptr<void>) {
    reply({true, "\"" + request.command + "\""});
  };
  auto started = LoopbackServer::start(0, limits, std::move(hooks));
  auto* server = std::get_if<std::unique_ptr<LoopbackServer>>(&started);
  EXPECT_TRUE(server);
  if (!server) return {};
  (*server)->serve();
  std::string host = "Host: 127.0.0.1:" + std::to_string((*server)->port()) + "\r\n";
  return {std::move(*server), host};
}

TEST(LoopbackServer, IdleAndSlowConnectionsAreClosed) {
  ServerLimits limits;
  // Long enough that a test preempted between connect and send still gets
  // its head in; the reads below allow far longer.
  limits.header_timeout = 1s;
  limits.idle_timeout = 2s;
  Started s = start(limits);
  ASSERT_TRUE(s.server);
  const std::string call = "POST /ipc/platform HTTP/1.1\r\n" + s.host + "Authorization: Bearer " + s.server->token() +
                           "\r\nContent-Length: 2\r\n\r\n{}";

  int idle = connect_to(s.server->port());
  send_text(idle, call);
  int slow = connect_to(s.server->port());
  send_text(slow, "GET / HTTP/1.1\r\n" + s.host);
  int silent = connect_to(s.server->port());

  bool closed = false;
  std::string answered = read_until_closed(idle, 10s, &closed);
  EXPECT_TRUE(answered.starts_with("HTTP/1.1 200 OK")) << answered;
  EXPECT_NE(answered.find("\"platform\""), std::string::npos) << answered;
  EXPECT_TRUE(closed) << "an idle kept-alive connection stays open";
  read_until_closed(slow, 10s, &closed);
  EXPECT_TRUE(closed) << "a head that never ends keeps its connection";
  read_until_closed(silent, 10s, &closed);
  EXPECT_TRUE(closed) << "a connection that sends nothing stays open";
  for (int fd : {idle, slow, silent}) close(fd);
}

TEST(LoopbackServer, ConnectionsWithoutTheTokenAreCappedAndTheOwnOneIsServed) {
  ServerLimits limits;
  limits.max_unproven_connections = 3;
  Started s = start(limits);
  ASSERT_TRUE(s.server);
  const std::string call = "POST /ipc/platform HTTP/1.1\r\n" + s.host + "Authorization: Bearer " + s.server->token() +
                           "\r\nContent-Length: 2\r\n\r\n{}";
  int own = connect_to(s.server->port());
  send_text(own, call);
  ASSERT_TRUE(read_until(own, "\"platform\""));
  bool closed = false;

  // Three wait in their heads; the newest beyond them are closed at once.
  std::vector<int> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(connect_to(s.server->port()));
    send_text(waiting.back(), "GET / HTTP/1.1\r\n");
  }
  // A fourth may be accepted before the third is counted; wait until the
  // server has taken all three by watching a fifth get closed.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int extra = connect_to(s.server->port());
    read_until_closed(extra, 200ms, &closed);
    close(extra);
    if (closed) break;
  }
  EXPECT_TRUE(closed) << "connections beyond the cap are kept";
  // The connection that showed the token is still served.
  send_text(own, call);
  EXPECT_TRUE(read_until(own, "\"platform\""));
  close(own);
  for (int fd : waiting) close(fd);
}

}  // namespace
}  // namespace chordova::platform
