// The built program, started headless, answering commands over HTTP.
#include <fstream>
#include <sstream>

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

}  // namespace
}  // namespace chordova::app
