// The built program, started headless, answering commands over HTTP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/version.h"

#include "app/testing/headless_program.h"
#include "base/strict_json.h"

namespace chordova::app {
namespace {

using namespace std::chrono_literals;
using testing::HeadlessProgram;
using testing::HttpAnswer;
using testing::IpcClient;

class Headless : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifndef CHORDOVA_HAS_HOST
    skip_reason_ = "this build has no host library";
    return;
#else
    std::string error;
    program_ = HeadlessProgram::start(CHORDOVA_BINARY_DIR "/bin/chordova", 10s, &error).release();
    if (!program_) start_error_ = error;
#endif
  }
  static void TearDownTestSuite() {
    delete program_;
    program_ = nullptr;
  }

  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_NE(program_, nullptr) << start_error_;
    client_ = std::make_unique<IpcClient>(program_->base_url(), program_->token());
  }

  // The answer's JSON text when it is a string, else the body as it came.
  static std::string text_of(const HttpAnswer& a) {
    auto v = base::Json::parse(a.body, nullptr, false);
    return !v.is_discarded() && v.is_string() ? v.get<std::string>() : a.body;
  }

  static inline HeadlessProgram* program_ = nullptr;
  static inline std::string start_error_;
  static inline std::string skip_reason_;
  std::unique_ptr<IpcClient> client_;
};

TEST_F(Headless, AnswersPlatformAndFeatures) {
  HttpAnswer platform = client_->invoke("platform");
  EXPECT_EQ(platform.status, 200);
  EXPECT_EQ(platform.body, "\"linux\"");
  HttpAnswer features = client_->invoke("features");
  EXPECT_EQ(features.status, 200);
  EXPECT_EQ(features.body, "[]");
}

TEST_F(Headless, EveryUnknownNameReachesTheDispatcher) {
  struct Case {
    std::string sent, name;
  } cases[] = {
      {"Platform", "Platform"},
      {"library_set_exercise_current_bpmx", "library_set_exercise_current_bpmx"},
      {"platfor", "platfor"},
      {"platform%20", "platform "},
      {"caf%C3%A9", "caf\xc3\xa9"},
      {"a/b", "a/b"},
      {"", ""},
      {std::string(129, 'n'), std::string(129, 'n')},
  };
  for (const Case& c : cases) {
    HttpAnswer a = client_->invoke(c.sent);
    EXPECT_EQ(a.status, 400) << c.sent;
    EXPECT_EQ(text_of(a), "Command " + c.name + " not found") << c.sent;
  }
}

TEST_F(Headless, ArgumentErrorsReachTheCaller) {
  struct Case {
    const char* command;
    std::string body;
    std::string content_type;
    std::string answer;
  };
  const Case cases[] = {
      {"library_set_tab_favorite", R"({"id":"t1"})", "application/json",
       "command library_set_tab_favorite missing required key favorite"},
      {"engine_seek", R"({"tick":)", "application/json", "invalid args `tick` for command `engine_seek`: "},
      {"engine_seek", "\x01\x02\x03", "application/octet-stream",
       "command engine_seek expected a value for key tick but the IPC call used a bytes payload"},
  };
  for (const Case& c : cases) {
    HttpAnswer a = client_->invoke(c.command, c.body, c.content_type);
    EXPECT_NE(a.status, 200) << c.command;
    EXPECT_TRUE(text_of(a).starts_with(c.answer)) << c.command << ": " << a.body;
  }
}

TEST_F(Headless, EngineNowMsNeverGoesBackBetweenTwoCalls) {
  HttpAnswer first = client_->invoke("engine_now_ms");
  HttpAnswer second = client_->invoke("engine_now_ms");
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(second.status, 200);
  double a = base::Json::parse(first.body).get<double>();
  double b = base::Json::parse(second.body).get<double>();
  EXPECT_GT(a, 1.6e12);
  EXPECT_LE(a, b);
}

TEST_F(Headless, LogsTheStartUpLineAndTheFeatures) {
  std::ifstream in(program_->home() / ".local/state/com.kelvory.chordova.desktop/Chordova.log");
  ASSERT_TRUE(in) << "no log file";
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find(std::string("INFO  chordova_lib: Chordova ") + kVersion + " on Linux "), std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("INFO  chordova_lib::features: features: none\n"), std::string::npos) << log.str();
}

TEST_F(Headless, RefusesCallsWithoutTheToken) {
  HttpAnswer a = client_->invoke_without_token("platform");
  EXPECT_GE(a.status, 400);
  EXPECT_NE(a.body, "\"linux\"");
}

std::string log_of(const HeadlessProgram& program) {
  std::ifstream in(program.home() / ".local/state/com.kelvory.chordova.desktop/Chordova.log");
  std::stringstream log;
  log << in.rdbuf();
  return log.str();
}

TEST(HeadlessWithFewDescriptors, ClosesTheNewestWaitingConnectionsAndKeepsAnswering) {
#ifndef CHORDOVA_HAS_HOST
  GTEST_SKIP() << "this build has no host library";
#else
  std::string error;
  auto program = HeadlessProgram::start(CHORDOVA_BINARY_DIR "/bin/chordova", 10s, &error,
                                        {"/usr/bin/prlimit", "--nofile=128:128", "--"});
  ASSERT_TRUE(program) << error;
  IpcClient own(program->base_url(), program->token());
  ASSERT_EQ(own.invoke("platform").status, 200);

  // More connections than descriptors, each stuck in its head.
  const int port = std::stoi(program->base_url().substr(program->base_url().rfind(':') + 1));
  std::vector<int> slow;
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string partial = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: ";
    ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  // The interface's own kept-alive connection is served throughout.
  EXPECT_EQ(own.invoke("platform").status, 200);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (log_of(*program).find("newer ones are closed") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(log_of(*program).find("WARN  chordova_lib::host: "), std::string::npos) << log_of(*program);
  for (int fd : slow) ::close(fd);

  // Once they are gone, new connections are served again.
  bool served = false;
  deadline = std::chrono::steady_clock::now() + 10s;
  while (!served && std::chrono::steady_clock::now() < deadline) {
    IpcClient fresh(program->base_url(), program->token());
    served = fresh.invoke("platform").status == 200;
    if (!served) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served);
#endif
}

}  // namespace
}  // namespace chordova::app
