// Drives the headless host through the stand-in program over real loopback
// sockets, as a browser or curl would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

extern char** environ;

namespace {

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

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
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string head = data.substr(0, head_end);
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
        length = response.headers.count("content-length") ? std::stoul(response.headers["content-length"]) : 0;
        if (head_only) return response;
      }
    }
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
    std::ofstream(home_ / "chooser.json") << R"([["/home/p/a.gp5", "/home/p/Tabs"], "the panel broke"])";
    const std::string chooser = "CHORDOVA_CHOOSER_SCRIPT=" + (home_ / "chooser.json").string();
    std::vector<char*> env = {const_cast<char*>(home.c_str()), const_cast<char*>(chooser.c_str()),
                              const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--headless"), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
    std::string line = read_line();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))")))
        << "address line: " << line;
    port_ = std::stoi(match[1]);
    token_ = match[2];
  }

  static void TearDownTestSuite() {
    if (pid_ > 0) {
      // A termination request ends the run cleanly.
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    if (out_ >= 0) close(out_);
    std::filesystem::remove_all(home_);
  }

  static std::string read_line() {
    std::string line;
    char c;
    pollfd poller{out_, POLLIN, 0};
    while (poll(&poller, 1, 10000) > 0 && read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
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
  static inline int out_ = -1;
  static inline int port_ = 0;
  static inline std::string token_;
};

TEST_F(HeadlessHost, RefusesRequestsWithoutTheRightTokenHostOrOrigin) {
  const std::string own = "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string foreign = "Origin: http://attacker.example\r\n";
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n";
  auto post = [&](const std::string& headers, const std::string& length = "2", const std::string& body = "{}") {
    return "POST /ipc/platform HTTP/1.1\r\n" + headers + "Content-Length: " + length + "\r\nConnection: close\r\n\r\n" +
           body;
  };
  auto get = [&](const std::string& path, const std::string& headers) {
    return "GET " + path + " HTTP/1.1\r\n" + headers + "\r\n";
  };
  const std::string wrong_token = "Authorization: Bearer " + std::string(64, '0') + "\r\n";
  const std::string foreign_host = "Host: attacker.example:" + std::to_string(port_) + "\r\n";
  struct Case {
    const char* name;
    std::string raw;
    int status;
  } cases[] = {
      {"page without token", get("/", host_header() + "Connection: close\r\n"), 401},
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
  };
  for (const Case& c : cases) EXPECT_EQ(request(c.raw).status, c.status) << c.name;
  // Only the accepted call reached the handler.
  EXPECT_EQ(call("platform", "{}").status, 200);
  EXPECT_EQ(read_call_line(), "ipc platform");
  EXPECT_EQ(read_call_line(), "ipc platform");
  pollfd poller{out_, POLLIN, 0};
  while (poll(&poller, 1, 200) > 0) {
    std::string line = read_line();
    EXPECT_FALSE(line.starts_with("ipc ")) << "a refused request reached the handler: " << line;
  }
}

TEST_F(HeadlessHost, PageLoadWithTokenSetsTheCookieAndServesTheInterface) {
  Response first = request("GET /?token=" + token_ + " HTTP/1.1\r\n" + host_header() + "Connection: close\r\n\r\n");
  EXPECT_EQ(first.status, 303);
  EXPECT_EQ(first.headers["location"], "http://127.0.0.1:" + std::to_string(port_) + "/");
  const std::string cookie = first.headers["set-cookie"];
  EXPECT_NE(cookie.find("=" + token_), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;

  // A path that reads as another host is sent on to this server.
  Response odd = request("GET //attacker.example/x?token=" + token_ + " HTTP/1.1\r\n" + host_header() +
                         "Connection: close\r\n\r\n");
  EXPECT_EQ(odd.status, 303);
  EXPECT_EQ(odd.headers["location"], "http://127.0.0.1:" + std::to_string(port_) + "/attacker.example/x");

  const std::string with_cookie = "Cookie: " + cookie.substr(0, cookie.find(';')) + "\r\n";
  Response page = request("GET / HTTP/1.1\r\n" + host_header() + with_cookie + "Connection: close\r\n\r\n");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_NE(page.headers["content-security-policy"].find("'nonce-"), std::string::npos);
  EXPECT_NE(page.headers["content-security-policy"].find("ws://127.0.0.1:" + std::to_string(port_)), std::string::npos);
  EXPECT_NE(page.body.find("<div id=\"root\"></div>"), std::string::npos);

  std::smatch script;
  ASSERT_TRUE(std::regex_search(page.body, script, std::regex(R"re(src="(/assets/[^"]+\.js)")re")));
  Response program =
      request("GET " + script[1].str() + " HTTP/1.1\r\n" + host_header() + with_cookie + "Connection: close\r\n\r\n");
  EXPECT_EQ(program.status, 200);
  EXPECT_EQ(program.headers["content-type"], "text/javascript; charset=utf-8");
  EXPECT_FALSE(program.body.empty());
  EXPECT_EQ(program.headers.count("content-security-policy"), 0u);
}

TEST_F(HeadlessHost, CallsAnswerJsonBytesOrErrors) {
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
  while (true) {  // drain the handler's trace lines
    pollfd poller{out_, POLLIN, 0};
    if (poll(&poller, 1, 100) <= 0) break;
    read_line();
  }
}

TEST_F(HeadlessHost, SocketWithTokenReceivesEvents) {
  int fd = connect_to(port_);
  send_all(fd, "GET /events HTTP/1.1\r\n" + host_header() + bearer() +
                   "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n");
  Response upgrade = read_response(fd, true);
  ASSERT_EQ(upgrade.status, 101);

  Response emitted = call("demo_emit", R"({"event":"audio-output","payload":{"inUse":"pulse:x","n":[1,2]}})");
  ASSERT_EQ(emitted.status, 200);

  unsigned char head[4];
  ASSERT_EQ(recv(fd, head, 2, MSG_WAITALL), 2);
  EXPECT_EQ(head[0], 0x81);  // one text frame
  std::size_t length = head[1] & 0x7f;
  if (length == 126) {
    ASSERT_EQ(recv(fd, head + 2, 2, MSG_WAITALL), 2);
    length = static_cast<std::size_t>(head[2]) << 8 | head[3];
  }
  std::string text(length, '\0');
  ASSERT_EQ(recv(fd, text.data(), length, MSG_WAITALL), static_cast<ssize_t>(length));
  close(fd);
  EXPECT_EQ(nlohmann::json::parse(text),
            nlohmann::json::parse(R"({"event":"audio-output","payload":{"inUse":"pulse:x","n":[1,2]}})"));
}

}  // namespace
