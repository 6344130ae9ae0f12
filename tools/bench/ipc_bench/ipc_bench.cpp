// Round trips of one command (platform) on the headless host over a kept-alive
// loopback connection (p50, p99), taken turn about with the same request to a
// minimal node HTTP server that answers it at once; the same after 5,000
// connections came and went; the time from starting the process to its first
// answered command, and from SIGTERM to its end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/testing/headless_program.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using chordova::app::testing::HeadlessProgram;
using chordova::app::testing::IpcClient;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// CPU time a process has used so far (user and system), in microseconds.
double cpu_micros(pid_t pid) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!file) return 0;
  char text[1024] = {};
  std::size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[n] = 0;
  // Fields after the command's closing parenthesis: utime and stime are the
  // 12th and 13th of them.
  const char* at = std::strrchr(text, ')');
  if (!at) return 0;
  unsigned long long utime = 0, stime = 0;
  std::sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime);
  return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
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

// The anchor: node's own HTTP server answering every POST with the host's
// answer to platform, headers alike, on a kept-alive connection.
constexpr const char* kNodeServer = R"js(
const http = require('http');
const server = http.createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const body = '"linux"';
    response.writeHead(200, {
      'Content-Type': 'application/json',
      'X-Content-Type-Options': 'nosniff',
      'Referrer-Policy': 'no-referrer',
      'X-Frame-Options': 'DENY',
      'Cache-Control': 'no-store',
      'Content-Length': Buffer.byteLength(body),
    });
    response.end(body);
  });
});
server.keepAliveTimeout = 60000;
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
)js";

class NodeServer {
 public:
  NodeServer() {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* args[] = {"node", "-e", kNodeServer, nullptr};
    int rc = posix_spawnp(&pid_, "node", &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  ~NodeServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // "http://127.0.0.1:PORT", or empty when node did not start.
  std::string base_url() const { return port_ > 0 ? "http://127.0.0.1:" + std::to_string(port_) : ""; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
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
  NodeServer node;
  if (node.base_url().empty()) {
    std::fprintf(stderr, "ipc_bench: node did not start\n");
    return 1;
  }
  Connection anchor(node.base_url(), "");
  if (!anchor.ok()) {
    std::fprintf(stderr, "ipc_bench: cannot connect to node at %s\n", node.base_url().c_str());
    return 1;
  }
  for (int i = 0; i < 200; ++i) {
    connection.invoke("platform", "{}");
    anchor.invoke("platform", "{}");
  }

  // One round trip on `on`, in microseconds; nothing when it failed.
  auto once = [](Connection& on, const char* who) -> std::optional<double> {
    auto t0 = Clock::now();
    auto status = on.invoke("platform", "{}");
    auto t1 = Clock::now();
    if (status != 200) {
      std::fprintf(stderr, "ipc_bench: %s: platform failed (status %d)\n", who, status.value_or(0));
      return std::nullopt;
    }
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
  };
  // The host and the anchor take turns, so both see the same load.
  auto round_trips = [&](Connection& on, std::vector<double>* anchor_micros) -> std::optional<std::vector<double>> {
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
      auto host = once(on, "host");
      if (!host) return std::nullopt;
      micros.push_back(*host);
      if (!anchor_micros) continue;
      auto other = once(anchor, "node");
      if (!other) return std::nullopt;
      anchor_micros->push_back(*other);
    }
    return micros;
  };
  std::vector<double> node_micros;
  const double host_cpu0 = cpu_micros(program->pid()), node_cpu0 = cpu_micros(node.pid());
  const auto busy_from = Clock::now();
  auto micros = round_trips(connection, &node_micros);
  if (!micros) return 1;
  const double busy = std::chrono::duration<double>(Clock::now() - busy_from).count();
  double host_cpu = cpu_micros(program->pid()) - host_cpu0, node_cpu = cpu_micros(node.pid()) - node_cpu0;
  // What each uses while nobody calls (the host's audio, timers) over as long
  // is not the calls' cost.
  {
    const double idle_host0 = cpu_micros(program->pid()), idle_node0 = cpu_micros(node.pid());
    const auto idle_from = Clock::now();
    ::usleep(static_cast<useconds_t>(busy * 1e6));
    const double idle = std::chrono::duration<double>(Clock::now() - idle_from).count();
    host_cpu -= (cpu_micros(program->pid()) - idle_host0) * busy / idle;
    node_cpu -= (cpu_micros(node.pid()) - idle_node0) * busy / idle;
    host_cpu /= rounds;
    node_cpu /= rounds;
  }

  // Connections that come, ask once and go, as browsers' do.
  for (int i = 0; i < 5000; ++i) {
    Connection passing(program->base_url(), program->token());
    if (!passing.ok() || passing.invoke("platform", "{}") != 200) {
      std::fprintf(stderr, "ipc_bench: connection %d failed\n", i);
      return 1;
    }
  }
  Connection after(program->base_url(), program->token());
  auto micros_after = round_trips(after, nullptr);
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

  const double p50 = percentile(*micros, 0.5), p99 = percentile(*micros, 0.99);
  const double node_p50 = percentile(node_micros, 0.5), node_p99 = percentile(node_micros, 0.99);
  std::printf("invoke round trip (platform, %d rounds, keep-alive): p50 %.1f us, p99 %.1f us\n", rounds, p50, p99);
  std::printf("node http server, same requests taken in turn: p50 %.1f us, p99 %.1f us (p50 %.2fx, p99 %.2fx)\n",
              node_p50, node_p99, p50 / node_p50, p99 / node_p99);
  std::printf("CPU per call beyond idle: host %.1f us, node %.1f us (%.2fx)\n", host_cpu, node_cpu, host_cpu / node_cpu);
  std::printf("the same after 5,000 connections came and went: p50 %.1f us, p99 %.1f us\n",
              percentile(*micros_after, 0.5), percentile(*micros_after, 0.99));
  std::printf("process start to first answered command (5 runs): median %.1f ms, worst %.1f ms\n",
              percentile(starts, 0.5), *std::max_element(starts.begin(), starts.end()));
  std::printf("SIGTERM to the end of the process (5 runs): median %.1f ms, worst %.1f ms\n", percentile(ends, 0.5),
              *std::max_element(ends.begin(), ends.end()));
  return 0;
}
