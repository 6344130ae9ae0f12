// The problem report's commands through the dispatcher: a bad request is the
// dispatcher's argument error and records nothing; a good one is previewed.
#include "app/report_commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/commands.h"
#include "app/reports/reports.h"
#include "app/usage/usage.h"
#include "base/test_temp_folder.h"
#include "library/startup.h"

namespace chordova::app {
namespace {

using namespace std::chrono_literals;

// The program and its states live for the whole run, as in the program: a
// command's task may still be returning when its answer has arrived.
class ReportCommandsTest : public ::testing::Test {
 protected:
  // Runs once for all tests in the suite. The states the two commands ask for are registered
  // before the first call.
  static void SetUpTestSuite() {
    folder_ = new base::TestTempFolder();
    app_ = new App();
    dispatcher_ = new Dispatcher(*app_, command_table());
    auto reports = std::make_shared<reports::Reports>();
    reports->version = "0.9.0";
    // Neither this folder nor the data folder is created here, so a file found there later was
    // made by a command.
    reports->log_folder = folder_->path() / "log";
    app_->manage(reports);
    app_->manage(std::make_shared<reports::PendingCrash>(std::nullopt));
    auto usage = std::make_shared<usage::Usage>();
    usage->config_folder = folder_->path() / "data";
    app_->manage(usage);
    app_->manage(library::make_library_state(folder_->path() / "data"));
    install_report_commands(*dispatcher_);
  }
  // Only the folder is deleted; the app and the dispatcher are left in place because a worker may
  // still refer to them.
  static void TearDownTestSuite() { delete folder_; }

  // Turns the asynchronous dispatcher into a plain call: it sends the request and waits until the
  // answer arrives or 20 seconds pass.
  static platform::IpcAnswer call(const std::string& command, const std::string& body) {
    struct Box {
      std::mutex m;
      std::condition_variable cv;
      std::optional<platform::IpcAnswer> got;
    };
    // The callback shares ownership of the box, so an answer that comes after the timeout still
    // has somewhere to go.
    auto box = std::make_shared<Box>();
    platform::IpcRequest request;
    request.command = command;
    request.body = body;
    dispatcher_->handle(std::move(request), [box](platform::IpcAnswer a) {
      std::lock_guard l(box->m);
      box->got = std::move(a);
      box->cv.notify_all();
    });
    std::unique_lock l(box->m);
    // The predicate covers an answer that arrived before the wait began, as well as spurious
    // wake-ups.
    box->cv.wait_for(l, 20s, [&] { return box->got.has_value(); });
    if (!box->got) {
      // A timeout is recorded as a failure and an empty answer is returned, so the caller's own
      // checks still run.
      ADD_FAILURE() << "no answer";
      return {};
    }
    return *box->got;
  }

  static std::filesystem::path data() { return folder_->path() / "data"; }

  static inline base::TestTempFolder* folder_ = nullptr;
  static inline App* app_ = nullptr;
  static inline Dispatcher* dispatcher_ = nullptr;
};

// The bad requests come first and the good one last, because the good one creates the installation
// file whose absence is checked in between.
TEST_F(ReportCommandsTest, BadRequestsAreArgumentErrorsTable) {
  // The fields that are the same in several requests. It has no closing braces, so each use adds
  // its own.
  const std::string rest = R"("email":"","language":"en","route":"","storage":{},"crash":false)";
  struct Case {
    const char* command;
    std::string body;
    std::string error;
  };
  // The rows cover a repeated field, a missing one, an unknown attachment kind and a request that
  // is absent altogether. The last has its own wording because the argument is missing before its
  // content can be read.
  const Case cases[] = {
      {"report_preview", R"({"request":{"description":"a","description":"b",)" + rest + "}}",
       "invalid args `request` for command `report_preview`: duplicate field `description`"},
      {"report_send", R"({"request":{"email":"","language":"en","route":"","storage":{},"crash":false}})",
       "invalid args `request` for command `report_send`: missing field `description`"},
      {"report_send", R"({"request":{"description":"a","file":{"kind":"song","id":"x"},)" + rest + "}}",
       "invalid args `request` for command `report_send`: unknown variant `song`, expected one of `tab`, `exercise`"},
      {"report_send", "{}", "command report_send missing required key request"},
  };
  for (const Case& c : cases) {
    const platform::IpcAnswer a = call(c.command, c.body);
    EXPECT_FALSE(a.ok) << c.body;
    // The error travels as a JSON string, so it is parsed before the comparison and quoting plays
    // no part.
    EXPECT_EQ(base::Json::parse(a.json), c.error) << c.body;
  }
  // Nothing was made: not even the installation id.
  EXPECT_FALSE(std::filesystem::exists(data() / "installation.json"));

  // The same tail with a single description is accepted, so the refusals above were due to the
  // fields each row changed.
  const platform::IpcAnswer preview = call("report_preview", R"({"request":{"description":"It stops",)" + rest + "}}");
  ASSERT_TRUE(preview.ok) << preview.json;
  const base::Json text = base::Json::parse(preview.json);
  ASSERT_TRUE(text.is_string());
  // The preview is a string that itself contains JSON, which is why it takes a second parse to
  // reach the fields.
  const base::Json report = base::Json::parse(text.get<std::string>());
  EXPECT_EQ(report["description"], "It stops");
  EXPECT_EQ(report["app"]["version"], "0.9.0");
  // Only the presence of the key is checked, since the displays depend on the machine running the
  // test.
  EXPECT_TRUE(report["device"].contains("displays"));
  // Building a preview is enough to create the installation file, even though nothing is sent.
  EXPECT_TRUE(std::filesystem::exists(data() / "installation.json"));
}

}  // namespace
}  // namespace chordova::app
