// Round trips of one command on the headless host over a kept-alive loopback
// connection (p50, p99), the same after 5,000 connections came and went, the
// time from starting the process to its first answered command, and from
// SIGTERM to its end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/testing/headless_program.h"

namespace {

using Clock = std::chrono::steady_clock;
using chordova::app::testing::HeadlessProgram;
using chordova::app::testing::IpcClient;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// A bare HTTP/1.1 client on one kept-alive connection, so the figures are the
// host's and the dispatcher's rather than a client library's.
class Connection {
 public:
  Connection(const std::string& base_url, std::string token) : token_(std::move(token)) {
    port_ = std::atoi(base_url.substr(base_url.rfind(':') + 1).c_str());
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // The answer's status, or nothing when the connection failed.
  std::optional<int> invoke(const std::string& command, const std::string& body) {
    std::string request = "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nAuthorization: Bearer " + token_ +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
    if (::write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return std::nullopt;
    std::string got;
    char buffer[4096];
    while (true) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      got.append(buffer, static_cast<std::size_t>(n));
      auto head_end = got.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      auto length_at = got.find("Content-Length: ");
      if (length_at == std::string::npos || length_at > head_end) return std::nullopt;
      std::size_t length = std::strtoul(got.c_str() + length_at + 16, nullptr, 10);
      if (got.size() >= head_end + 4 + length) return std::atoi(got.c_str() + 9);
    }
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::string token_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : CHORDOVA_BINARY;
  int rounds = argc > 2 ? std::stoi(argv[2]) : 5000;

  std::string error;
  auto program = HeadlessProgram::start(binary, std::chrono::seconds(10), &error);
  if (!program) {
    std::fprintf(stderr, "ipc_bench: %s\n", error.c_str());
    return 1;
  }
  Connection connection(program->base_url(), program->token());
  if (!connection.ok()) {
    std::fprintf(stderr, "ipc_bench: cannot connect to %s\n", program->base_url().c_str());
    return 1;
  }
  for (int i = 0; i < 200; ++i) connection.invoke("engine_now_ms", "{}");

  auto round_trips = [&](Connection& on) -> std::optional<std::vector<double>> {
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
      auto t0 = Clock::now();
      auto status = on.invoke("engine_now_ms", "{}");
      auto t1 = Clock::now();
      if (status != 200) {
        std::fprintf(stderr, "ipc_bench: engine_now_ms failed (status %d)\n", status.value_or(0));
        return std::nullopt;
      }
      micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    return micros;
  };
  auto micros = round_trips(connection);
  if (!micros) return 1;

  // Connections that come, ask once and go, as browsers' do.
  for (int i = 0; i < 5000; ++i) {
    Connection passing(program->base_url(), program->token());
    if (!passing.ok() || passing.invoke("platform", "{}") != 200) {
      std::fprintf(stderr, "ipc_bench: connection %d failed\n", i);
      return 1;
    }
  }
  Connection after(program->base_url(), program->token());
  auto micros_after = round_trips(after);
  if (!micros_after) return 1;
  program.reset();

  std::vector<double> starts, ends;
  for (int i = 0; i < 5; ++i) {
    auto started = Clock::now();
    std::string failure;
    auto run = HeadlessProgram::start(binary, std::chrono::seconds(10), &failure);
    if (!run) {
      std::fprintf(stderr, "ipc_bench: %s\n", failure.c_str());
      return 1;
    }
    IpcClient client(run->base_url(), run->token());
    if (client.invoke("platform").status != 200) return 1;
    starts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    ends.push_back(std::chrono::duration<double, std::milli>(run->terminate()).count());
  }

  std::printf("invoke round trip (engine_now_ms, %d rounds, keep-alive): p50 %.1f us, p99 %.1f us\n", rounds,
              percentile(*micros, 0.5), percentile(*micros, 0.99));
  std::printf("the same after 5,000 connections came and went: p50 %.1f us, p99 %.1f us\n",
              percentile(*micros_after, 0.5), percentile(*micros_after, 0.99));
  std::printf("process start to first answered command (5 runs): median %.1f ms, worst %.1f ms\n",
              percentile(starts, 0.5), *std::max_element(starts.begin(), starts.end()));
  std::printf("SIGTERM to the end of the process (5 runs): median %.1f ms, worst %.1f ms\n", percentile(ends, 0.5),
              *std::max_element(ends.begin(), ends.end()));
  return 0;
}
