// Drives the headless host through the stand-in program over real loopback
// sockets, as a browser or curl would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ui/asset_serving.h"

extern char** environ;

namespace {

// What could be read of one answer. Status 0 means that no full head arrived; the body is set only
// once all its announced bytes are in.
struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// Opens a loopback connection that the caller must close, or returns -1 when the host does not
// accept it. The ten-second receive time-out turns a silent host into a failed read, so a test
// ends instead of hanging.
int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take only part of the data. It gives up quietly on an error, since a host
// that refuses a request may close before reading it all; the tests judge the answer. Without
// MSG_NOSIGNAL such a close would end the test program with SIGPIPE.
void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Reads one response: the head, then Content-Length bytes of body.
Response read_response(int fd, bool head_only = false) {
  std::string data;
  char chunk[4096];
  std::size_t head_end = std::string::npos;
  Response response;
  std::size_t length = 0;
  // The head is parsed once, when its blank line turns up; after that the loop only collects bytes
  // until the body is whole. A closed connection or the receive time-out returns what is known so
  // far.
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string head = data.substr(0, head_end);
        // In "HTTP/1.1 200 OK" the status takes the three characters from index 9.
        response.status = std::atoi(head.substr(9, 3).c_str());
        std::size_t at = head.find("\r\n");
        while (at != std::string::npos) {
          std::size_t end = head.find("\r\n", at + 2);
          std::string line = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
          std::size_t colon = line.find(':');
          std::string name = line.substr(0, colon);
          for (char& c : name) c = static_cast<char>(std::tolower(c));
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          response.headers[name] = response.headers.count(name) ? response.headers[name] + ", " + value : value;
          at = end;
        }
        // Without a Content-Length the body counts as empty and the response returns at its head;
        // a chunked body would not be decoded.
        length = response.headers.count("content-length") ? std::stoul(response.headers["content-length"]) : 0;
        if (head_only) return response;
      }
    }
    // The 4 is the CRLF CRLF after the head: with head_end at 100 and a length of 7, the response
    // is whole at 111 bytes.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + length) {
      response.body = data.substr(head_end + 4, length);
      return response;
    }
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return response;
    data.append(chunk, static_cast<std::size_t>(n));
  }
}

class HeadlessHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = std::filesystem::temp_directory_path() / ("chordova-headless-" + std::to_string(getpid()));
    std::filesystem::create_directories(home_);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string program = std::string(CHORDOVA_BINARY_DIR) + "/bin/chordova_host_demo";
    const std::string home = "HOME=" + home_.string();
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the program starts.
    std::ofstream(home_ / "chooser.json") << R"([["/home/p/a.gp5", "/home/p/Tabs"], "the panel broke"])";
    const std::string chooser = "CHORDOVA_CHOOSER_SCRIPT=" + (home_ / "chooser.json").string();
    // The child gets only these variables, not the environment of the test run, so a developer's
    // own settings do not reach it. The strings behind the pointers must live until posix_spawn
    // returns.
    std::vector<char*> env = {const_cast<char*>(home.c_str()), const_cast<char*>(chooser.c_str()),
                              const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--headless"), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Leaves the pipe's write end to the child alone. Were this copy kept open, the reader thread
    // would never see the end of the output and the join in TearDownTestSuite would hang.
    close(out[1]);
    out_ = out[0];
    start_reader();
    std::string line = read_line();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))")))
        << "address line: " << line;
    port_ = std::stoi(match[1]);
    token_ = match[2];
    // The next line says how to open it and how clients send the token.
    help_line_ = read_line();
    // The load tests hold a few thousand sockets of their own.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }

  static void TearDownTestSuite() {
    // pid_ is -1 until the spawn, and kill with -1 would signal every process the user may reach.
    if (pid_ > 0) {
      // A termination request ends the run cleanly.
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    // The order matters: the reader ends when the child's exit closes the pipe, and out_ may be
    // closed only once no thread reads from it.
    if (reader_.joinable()) reader_.join();
    if (out_ >= 0) close(out_);
    std::filesystem::remove_all(home_);
  }

  // The stand-in's next line of output; empty when none comes within 10 s
  // (or `wait`). A thread reads the pipe all along, so the stand-in never
  // blocks on a full one.
  static std::string read_line(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::unique_lock lock(lines_mutex_);
    // The wait also ends when the output has ended, so a dead child does not cost the full ten
    // seconds. Lines still queued are handed out before the empty answer.
    if (!lines_ready_.wait_for(lock, wait, [] { return !lines_.empty() || output_ended_; })) return "";
    if (lines_.empty()) return "";
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

  static void start_reader() {
    reader_ = std::thread([] {
      std::string line;
      char c;
      while (read(out_, &c, 1) == 1) {
        if (c != '\n') {
          line += c;
          continue;
        }
        // The lock is taken only to queue a finished line, not while it grows. Text after the last
        // newline is dropped when the pipe ends.
        std::lock_guard lock(lines_mutex_);
        lines_.push_back(std::move(line));
        line.clear();
        lines_ready_.notify_all();
      }
      std::lock_guard lock(lines_mutex_);
      output_ended_ = true;
      lines_ready_.notify_all();
    });
  }

  // Drops what the stand-in printed so far.
  static void forget_output() {
    // Stops after 100 ms of silence; an empty printed line would end it as well, since read_line
    // answers both the same way.
    while (!read_line(std::chrono::milliseconds(100)).empty()) {
    }
  }

  // The next line the handler printed for a command.
  static std::string read_call_line() {
    std::string line;
    do line = read_line();
    while (!line.empty() && !line.starts_with("ipc "));
    return line;
  }

  static std::string host_header() { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
  static std::string bearer() { return "Authorization: Bearer " + token_ + "\r\n"; }

  // Uses a new connection for each request. When connecting fails, send and recv fail on the -1 as
  // well, and the caller sees status 0.
  static Response request(const std::string& raw) {
    int fd = connect_to(port_);
    send_all(fd, raw);
    Response response = read_response(fd);
    close(fd);
    return response;
  }

  static Response call(const std::string& command, const std::string& body, const std::string& extra = bearer(),
                       const std::string& type = "application/json") {
    return request("POST /ipc/" + command + " HTTP/1.1\r\n" + host_header() + extra + "Content-Type: " + type +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }

  static inline std::filesystem::path home_;
  static inline pid_t pid_ = -1;
  // Set before the reader starts and closed after it is joined, so the thread can use it without
  // the lock.
  static inline int out_ = -1;
  static inline int port_ = 0;
  static inline std::string token_;
  static inline std::string help_line_;
  static inline std::thread reader_;
  static inline std::mutex lines_mutex_;
  static inline std::condition_variable lines_ready_;
  static inline std::deque<std::string> lines_;  // guarded by lines_mutex_
  static inline bool output_ended_ = false;      // guarded by lines_mutex_
};

// Open descriptors and peak resident memory of a process.
std::size_t descriptors_of(pid_t pid) {
  // Each entry in the process's fd folder is one open descriptor. An error ends the loop, and the
  // count so far is returned, 0 if the folder could not be opened.
  std::size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

std::size_t status_kib(pid_t pid, const std::string& key) {
  // The value follows the key and a colon; stoul skips the blanks before the number and stops at
  // the unit. The answer is 0 when the process or the key is not there.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::stoul(line.substr(key.size() + 1));
  return 0;
}

// Waits until `done` holds or `limit` passes; answers whether it held.
template <typename Done>
bool eventually(Done done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(HeadlessHost, RefusesRequestsWithoutTheRightTokenHostOrOrigin) {
  const std::string own = "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string foreign = "Origin: http://attacker.example\r\n";
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n";
  // The length is given apart from the body, so the oversized case can announce 104857600 bytes
  // (100 MiB) and send none: its 413 must come from the head alone.
  auto post = [&](const std::string& headers, const std::string& length = "2", const std::string& body = "{}") {
    return "POST /ipc/platform HTTP/1.1\r\n" + headers + "Content-Length: " + length + "\r\nConnection: close\r\n\r\n" +
           body;
  };
  auto get = [&](const std::string& path, const std::string& headers) {
    return "GET " + path + " HTTP/1.1\r\n" + headers + "\r\n";
  };
  const std::string wrong_token = "Authorization: Bearer " + std::string(64, '0') + "\r\n";
  const std::string foreign_host = "Host: attacker.example:" + std::to_string(port_) + "\r\n";
  // The page itself needs no token, but calls and the events socket do: a missing or wrong one
  // gives 401. A foreign Host or Origin gives 403 even with the right token, so the token does not
  // outweigh them. A token in a cookie counts as none; a browser attaches cookies to requests by
  // itself.
  struct Case {
    const char* name;
    std::string raw;
    int status;
  } cases[] = {
      {"page without token", get("/", host_header() + "Connection: close\r\n"), 200},
      {"page from a foreign host", get("/", foreign_host + "Connection: close\r\n"), 403},
      {"call without token", post(host_header()), 401},
      {"wrong token", post(host_header() + wrong_token), 401},
      {"foreign host", post(foreign_host + bearer()), 403},
      {"foreign origin", post(host_header() + bearer() + foreign), 403},
      // A repeated header must not let libsoup's pick of one copy decide.
      {"repeated host", post(foreign_host + host_header() + bearer()), 403},
      {"repeated origin", post(host_header() + bearer() + foreign + own), 403},
      {"own origin", post(host_header() + bearer() + own), 200},
      {"oversized body", post(host_header() + bearer(), "104857600", ""), 413},
      {"command by GET", get("/ipc/platform", host_header() + bearer() + "Connection: close\r\n"), 405},
      {"socket without token", get("/events", host_header() + upgrade + own), 401},
      {"socket from another origin", get("/events", host_header() + bearer() + upgrade + foreign), 403},
      {"socket with a wrong subprotocol token",
       get("/events", host_header() + upgrade + own + "Sec-WebSocket-Protocol: chordova-events, chordova-token.00\r\n"),
       401},
      {"chunked call", "POST /ipc/platform HTTP/1.1\r\n" + host_header() + bearer() +
                           "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 411},
      {"cookie instead of a token", post(host_header() + "Cookie: chordova_token_" + std::to_string(port_) + "=" +
                                         token_ + "\r\n"), 401},
  };
  for (const Case& c : cases) EXPECT_EQ(request(c.raw).status, c.status) << c.name;
  // Only the accepted call reached the handler.
  EXPECT_EQ(call("platform", "{}").status, 200);
  // One line comes from the "own origin" case, the other from the call just made. A refused
  // command that got through would print the same text, so it would show up as a third line below.
  EXPECT_EQ(read_call_line(), "ipc platform");
  EXPECT_EQ(read_call_line(), "ipc platform");
  for (std::string line; !(line = read_line(std::chrono::milliseconds(200))).empty();)
    EXPECT_FALSE(line.starts_with("ipc ")) << "a refused request reached the handler: " << line;
}

TEST_F(HeadlessHost, PrintsHowToUseTheAddress) {
  EXPECT_NE(help_line_.find("browser"), std::string::npos) << help_line_;
  EXPECT_NE(help_line_.find("Authorization: Bearer " + token_), std::string::npos) << help_line_;
}

TEST_F(HeadlessHost, ServesTheInterfaceWithoutTheToken) {
  Response page = request("GET / HTTP/1.1\r\n" + host_header() + "Connection: close\r\n\r\n");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(page.headers.count("set-cookie"), 0u);
  EXPECT_NE(page.headers["content-security-policy"].find("'nonce-"), std::string::npos);
  EXPECT_NE(page.headers["content-security-policy"].find("ws://127.0.0.1:" + std::to_string(port_)), std::string::npos);
  EXPECT_NE(page.body.find("<div id=\"root\"></div>"), std::string::npos);

  std::smatch script;
  ASSERT_TRUE(std::regex_search(page.body, script, std::regex(R"re(src="(/assets/[^"]+\.js)")re")));
  Response program = request("GET " + script[1].str() + " HTTP/1.1\r\n" + host_header() + "Connection: close\r\n\r\n");
  EXPECT_EQ(program.status, 200);
  EXPECT_EQ(program.headers["content-type"], "text/javascript; charset=utf-8");
  EXPECT_FALSE(program.body.empty());
  EXPECT_EQ(program.headers.count("content-security-policy"), 0u);

  // A HEAD answer announces a length but sends no body, so read_response waits for bytes that
  // never come and returns when the host closes.
  Response head = request("HEAD " + script[1].str() + " HTTP/1.1\r\n" + host_header() + "Connection: close\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], std::to_string(program.body.size()));

  // A browser that takes Brotli gets the stored stream; the document stays plain, for its nonce.
  const std::string brotli = "Accept-Encoding: gzip, deflate, br, zstd\r\n";
  Response packed = request("GET " + script[1].str() + " HTTP/1.1\r\n" + host_header() + brotli + "Connection: close\r\n\r\n");
  EXPECT_EQ(packed.status, 200);
  EXPECT_EQ(packed.headers["content-encoding"], "br");
  EXPECT_EQ(packed.headers["cache-control"], "public, max-age=31536000, immutable");
  EXPECT_LT(packed.body.size(), program.body.size());
  EXPECT_EQ(chordova::ui::brotli_decompress(std::span(reinterpret_cast<const unsigned char*>(packed.body.data()), packed.body.size())),
            program.body);
  Response plain_page = request("GET / HTTP/1.1\r\n" + host_header() + brotli + "Connection: close\r\n\r\n");
  EXPECT_EQ(plain_page.headers.count("content-encoding"), 0u);
  EXPECT_NE(plain_page.body.find("<div id=\"root\"></div>"), std::string::npos);
}

TEST_F(HeadlessHost, EveryNameReachesTheHandler) {
  // Percent escapes, a slash and a 200-character name must all get as far as the handler. The
  // printed line proves it, since the 400 alone could also be the server's own refusal.
  for (const std::string& name : std::vector<std::string>{"platform%20", "caf%C3%A9", "a/b", std::string(200, 'x')}) {
    EXPECT_EQ(call(name, "{}").status, 400) << name;
    const std::string line = read_call_line();
    EXPECT_TRUE(line.starts_with("ipc ")) << line;
  }
}

TEST_F(HeadlessHost, CallsAnswerJsonBytesOrErrors) {
  // The rows run in order against one process: demo_choose takes the script's two answers in turn,
  // then gets an empty list once they are used up. The echo body holds a NUL, hence the explicit
  // length of 3, and must come back byte for byte.
  struct Case {
    const char* command;
    std::string body, type;
    int status;
    std::string answer, answer_type;
  } cases[] = {
      {"platform", "{}", "application/json", 200, "\"linux\"", "application/json"},
      {"echo", std::string("\x00\xff\x0a", 3), "application/octet-stream", 200, std::string("\x00\xff\x0a", 3),
       "application/octet-stream"},
      {"no_such_command", "{}", "application/json", 400, "\"unknown command no_such_command\"", "application/json"},
      {"demo_later", "{}", "application/json", 200, "\"later\"", "application/json"},
      {"demo_drop", "{}", "application/json", 400, "\"the command gave no answer\"", "application/json"},
      // The open panel answers from the test's chooser script, in turn.
      {"demo_choose", "{}", "application/json", 200, R"(["/home/p/a.gp5","/home/p/Tabs"])", "application/json"},
      {"demo_choose", "{}", "application/json", 400, "\"the panel broke\"", "application/json"},
      {"demo_choose", "{}", "application/json", 200, "[]", "application/json"},
  };
  for (const Case& c : cases) {
    Response response = call(c.command, c.body, bearer(), c.type);
    EXPECT_EQ(response.status, c.status) << c.command;
    EXPECT_EQ(response.body, c.answer) << c.command;
    EXPECT_EQ(response.headers["content-type"], c.answer_type) << c.command;
  }
  forget_output();
}

TEST_F(HeadlessHost, SocketWithTokenReceivesEvents) {
  int fd = connect_to(port_);
  // As a browser does: the token rides as a subprotocol; the answer names
  // only the events protocol.
  send_all(fd, "GET /events HTTP/1.1\r\n" + host_header() + "Origin: http://127.0.0.1:" + std::to_string(port_) +
                   "\r\nSec-WebSocket-Protocol: chordova-events, chordova-token." + token_ +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n");
  // read_response drops whatever it received beyond the head, so the event is requested only after
  // this returns; otherwise its frame could be lost.
  Response upgrade = read_response(fd, true);
  ASSERT_EQ(upgrade.status, 101);
  EXPECT_EQ(upgrade.headers["sec-websocket-protocol"], "chordova-events");

  // The payload keeps its fields' order.
  Response emitted = call("demo_emit", R"({"event":"audio-output","payload":{"inUse":"pulse:x","n":[1,2],"a":0}})");
  ASSERT_EQ(emitted.status, 200);

  unsigned char head[4];
  ASSERT_EQ(recv(fd, head, 2, MSG_WAITALL), 2);
  EXPECT_EQ(head[0], 0x81);  // one text frame
  // The low seven bits hold the length, or 126 when a 16-bit big-endian length follows. The text
  // expected here has 70 bytes, so it fits the short form.
  std::size_t length = head[1] & 0x7f;
  if (length == 126) {
    ASSERT_EQ(recv(fd, head + 2, 2, MSG_WAITALL), 2);
    length = static_cast<std::size_t>(head[2]) << 8 | head[3];
  }
  std::string text(length, '\0');
  ASSERT_EQ(recv(fd, text.data(), length, MSG_WAITALL), static_cast<ssize_t>(length));
  close(fd);
  EXPECT_EQ(text, R"({"event":"audio-output","payload":{"inUse":"pulse:x","n":[1,2],"a":0}})");
}

TEST_F(HeadlessHost, AClientThatAsksBeforeSendingItsBodyIsToldToGoOn) {
  int fd = connect_to(port_);
  send_all(fd, "POST /ipc/echo HTTP/1.1\r\n" + host_header() + bearer() +
                   "Content-Type: application/json\r\nContent-Length: 7\r\nExpect: 100-continue\r\n\r\n");
  // The body goes out only after the 100 has arrived. Both answers share one connection, so the
  // next read_response starts at the final one.
  EXPECT_EQ(read_response(fd, true).status, 100);
  send_all(fd, "[1,2,3]");
  Response echoed = read_response(fd);
  close(fd);
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.body, "[1,2,3]");
  forget_output();
}

TEST_F(HeadlessHost, ClosedConnectionsGiveTheirDescriptorsBack) {
  const std::size_t before = descriptors_of(pid_);
  const std::string keep_alive = "POST /ipc/platform HTTP/1.1\r\n" + host_header() + bearer() +
                                 "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  for (int i = 0; i < 5000; ++i) {
    int fd = connect_to(port_);
    ASSERT_GE(fd, 0) << "connection " << i;
    // Odd rounds make a call, even ones load the page. Neither asks to close, so the connection
    // stays open after the answer and the host must notice the client's close to free its
    // descriptor.
    send_all(fd, i % 2 ? keep_alive : "GET / HTTP/1.1\r\n" + host_header() + "\r\n");
    ASSERT_EQ(read_response(fd).status, 200) << "connection " << i;
    close(fd);  // the client ends the kept-alive connection
  }
  // The host sees the closes a little later, so the count is polled. Ten descriptors of slack
  // against 5000 connections still expose a leak in either kind of request.
  EXPECT_TRUE(eventually([&] { return descriptors_of(pid_) <= before + 10; }, std::chrono::seconds(10)))
      << "descriptors before " << before << ", after " << descriptors_of(pid_);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call("platform", "{}").status, 200);
  std::printf("a call after 5,000 connections: %.2f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  forget_output();
}

TEST_F(HeadlessHost, PartialHeadersAreDroppedWhileThePageIsServed) {
  std::vector<int> slow;
  for (int i = 0; i < 2000; ++i) {
    int fd = connect_to(port_);
    ASSERT_GE(fd, 0) << "connection " << i;
    // The header line is never finished, so the blank line that ends a head never comes and the
    // host is left waiting for more.
    send_all(fd, "GET / HTTP/1.1\r\n" + host_header() + "X-Slow: ");
    slow.push_back(fd);
  }
  const auto opened = std::chrono::steady_clock::now();
  // The page and its calls are served throughout.
  Response page = request("GET / HTTP/1.1\r\n" + host_header() + "Connection: close\r\n\r\n");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(call("platform", "{}").status, 200);

  // Every slow connection is closed by the host within its header time-out.
  std::size_t closed = 0;
  std::vector<bool> ended(slow.size(), false);
  while (closed < slow.size() && std::chrono::steady_clock::now() - opened < std::chrono::seconds(15)) {
    // The list is rebuilt from the connections still open, so an ended one is neither polled nor
    // counted twice.
    std::vector<pollfd> waiting;
    for (std::size_t i = 0; i < slow.size(); ++i)
      if (!ended[i]) waiting.push_back({slow[i], POLLIN, 0});
    if (poll(waiting.data(), waiting.size(), 200) <= 0) continue;
    for (const pollfd& p : waiting) {
      if (!p.revents) continue;
      char byte;
      // An answer sent before the close is read here byte by byte; only the end or an error counts
      // as closed.
      if (recv(p.fd, &byte, 1, MSG_DONTWAIT) <= 0) {
        auto at = std::find(slow.begin(), slow.end(), p.fd) - slow.begin();
        ended[static_cast<std::size_t>(at)] = true;
        ++closed;
      }
    }
  }
  EXPECT_EQ(closed, slow.size()) << "still open after 15 s";
  for (int fd : slow) close(fd);
  forget_output();
}

// Sends `head`, then up to `body_bytes` of body while watching for the
// answer; answers the status (0 when the connection ended without one).
int send_watching(int port, const std::string& head, std::size_t body_bytes, const std::string& chunk_frame = "") {
  int fd = connect_to(port);
  send_all(fd, head);
  std::string block(256 * 1024, 'x');
  // The block is 262144 bytes, which is 40000 in hex: the size that the caller's chunk frame has
  // to announce.
  if (!chunk_frame.empty()) block = chunk_frame + block + "\r\n";
  std::size_t sent = 0;
  std::string got;
  for (;;) {
    // Asking for POLLOUT after the body is out would make poll return at once, over and over,
    // instead of waiting for the answer.
    pollfd p{fd, static_cast<short>(POLLIN | (sent < body_bytes ? POLLOUT : 0)), 0};
    if (poll(&p, 1, 10000) <= 0) break;
    // Input is handled first, so an answer that comes before the body is complete ends the upload,
    // and one already received is read before a hang-up stops the loop.
    if (p.revents & POLLIN) {
      char buffer[4096];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
      if (got.find("\r\n\r\n") != std::string::npos) break;
      continue;
    }
    if (p.revents & (POLLERR | POLLHUP)) break;
    ssize_t n = send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN) break;
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  close(fd);
  // "HTTP/1.1 413" is 12 characters, so anything longer holds a whole status at index 9.
  return got.size() > 12 ? std::atoi(got.substr(9, 3).c_str()) : 0;
}

TEST_F(HeadlessHost, BodiesCannotOutgrowTheirBudget) {
  // A chunked GET of 300 MiB is refused at its head.
  EXPECT_EQ(send_watching(port_, "GET / HTTP/1.1\r\n" + host_header() + "Transfer-Encoding: chunked\r\n\r\n",
                          300u << 20, "40000\r\n"),
            411);

  // Twelve oversized calls at once are refused at their heads; twelve at the
  // limit share the budget: some are served, the rest told to come back.
  const std::size_t at_limit = 64u << 20;
  // Each thread writes only its own element, so no lock is needed, and the results are read after
  // the joins.
  std::vector<int> oversized(12), full(12);
  std::vector<std::thread> senders;
  for (int i = 0; i < 12; ++i) {
    senders.emplace_back([&, i] {
      oversized[i] = send_watching(port_, "POST /ipc/platform HTTP/1.1\r\n" + host_header() + bearer() +
                                              "Content-Length: " + std::to_string(at_limit + 1) + "\r\n\r\n",
                                   at_limit + 1);
    });
    senders.emplace_back([&, i] {
      full[i] = send_watching(port_, "POST /ipc/platform HTTP/1.1\r\n" + host_header() + bearer() +
                                         "Content-Length: " + std::to_string(at_limit) + "\r\n\r\n",
                              at_limit);
    });
  }
  for (auto& sender : senders) sender.join();
  int served = 0;
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(oversized[i], 413) << i;
    EXPECT_TRUE(full[i] == 200 || full[i] == 503) << i << ": " << full[i];
    served += full[i] == 200;
  }
  EXPECT_GE(served, 1);
  std::printf("%d of 12 calls at the limit served; peak resident memory %zu KiB\n", served, status_kib(pid_, "VmHWM"));
  // Twelve bodies of 64 MiB would take 768 MiB, so a peak under 200 MiB shows that they were not
  // all held in memory at once. VmHWM is the peak since the process started, so earlier tests
  // count too.
  EXPECT_LT(status_kib(pid_, "VmHWM"), 200u * 1024) << "peak resident memory in KiB";
  EXPECT_EQ(call("platform", "{}").status, 200);
  forget_output();
}

}  // namespace
