/*
 * Speaks just enough of the WebSocket protocol over a plain loopback TCP socket to receive JSON
 * events. Connecting sends the HTTP upgrade request and reads its answer up to the blank line;
 * from then on the socket carries frames, which are joined into messages and parsed. Reads go
 * through one helper that works against a fixed deadline, so a timeout covers a whole message or
 * search and not each read.
 */
#include "app/playback/testing/event_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace chordova::app::playback::testing {
namespace {

// Loops because send may accept only part of the text. MSG_NOSIGNAL makes a connection closed by
// the host show up as a false return instead of a SIGPIPE that would end the test process.
bool send_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::unique_ptr<EventSocket> EventSocket::connect(const std::string& base_url, const std::string& token,
                                                  std::string* error) {
  const std::string prefix = "http://127.0.0.1:";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  if (base_url.rfind(prefix, 0) != 0) {
    *error = "not a loopback address: " + base_url;
    return nullptr;
  }
  const std::string port = base_url.substr(prefix.size());
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *error = std::string("connect: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // Sends small writes, such as the pong in next, without waiting to gather more data.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // From here the object owns the descriptor, so the later early returns close it through the
  // destructor; before this point it has to be closed by hand.
  std::unique_ptr<EventSocket> socket(new EventSocket(fd));
  const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                              "\r\nAuthorization: Bearer " + token +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (!send_all(fd, request)) {
    *error = "cannot send the upgrade request";
    return nullptr;
  }
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (answer.find("\r\n\r\n") == std::string::npos) {
    // Read one byte at a time so that nothing after the blank line is consumed. The host may send
    // its first frame right behind the answer, and a larger read would swallow the start of it.
    unsigned char c;
    if (!socket->read_exact(&c, 1, deadline)) {
      *error = "no upgrade answer: " + answer;
      return nullptr;
    }
    answer.push_back(static_cast<char>(c));
  }
  if (answer.rfind("HTTP/1.1 101", 0) != 0) {
    *error = "upgrade refused: " + answer.substr(0, answer.find("\r\n"));
    return nullptr;
  }
  return socket;
}

EventSocket::~EventSocket() { ::close(fd_); }

// Fills out completely or returns false, on timeout, error or a closed connection. Each round
// waits only for the time left until the deadline, so data that trickles in cannot stretch the
// total wait.
bool EventSocket::read_exact(unsigned char* out, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  std::size_t got = 0;
  while (got < size) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = ::recv(fd_, out + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<nlohmann::json> EventSocket::next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string message;
  while (true) {
    unsigned char head[2];
    if (!read_exact(head, 2, deadline)) return std::nullopt;
    // The low seven bits hold the length itself up to 125; 126 means that two more bytes carry it,
    // and 127 that eight do, high byte first. For example, 126 followed by 0x01 0x2C gives 1 << 8
    // | 44 = 300.
    std::uint64_t length = head[1] & 0x7f;
    if (length == 126 || length == 127) {
      unsigned char extended[8];
      const std::size_t bytes = length == 126 ? 2 : 8;
      if (!read_exact(extended, bytes, deadline)) return std::nullopt;
      length = 0;
      for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | extended[i];
    }
    std::string payload(length, '\0');
    if (length && !read_exact(reinterpret_cast<unsigned char*>(payload.data()), length, deadline))
      return std::nullopt;
    const int opcode = head[0] & 0x0f;
    // Frames from a client must be masked. Four zero bytes as the mask leave the payload
    // unchanged, so a ping of "abc" is answered with 0x8A 0x83 0 0 0 0 and then "abc". The
    // continue keeps the parts of a message gathered so far, since a ping may arrive between them.
    if (opcode == 0x9) {  // ping: answer with a masked pong
      std::string pong = {static_cast<char>(0x8A), static_cast<char>(0x80 | payload.size()), 0, 0, 0, 0};
      pong += payload;
      send_all(fd_, pong);
      continue;
    }
    // A close frame gives the same empty result as a timeout.
    if (opcode == 0x8) return std::nullopt;
    // A message may be split into a text frame (1) and continuation frames (0); the top bit of the
    // first byte marks the last part and ends the loop.
    if (opcode == 0x1 || opcode == 0x0) message += payload;
    if (head[0] & 0x80) break;
  }
  // The false argument turns off exceptions, so text that is not JSON comes back as a discarded
  // value.
  auto parsed = nlohmann::json::parse(message, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// The deadline is set once and each call to next gets only what remains, so a stream of other
// events cannot prolong the wait. Skipped records are consumed and cannot be asked for later.
std::optional<nlohmann::json> EventSocket::next_of(const std::string& event, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto record = next(left);
    if (!record) return std::nullopt;
    if ((*record)["event"] == event) return record;
  }
}

}  // namespace chordova::app::playback::testing
