// The error-report sender against a capture server of the test's own on
// 127.0.0.1, HTTPS from a certificate authority made for the run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/reports/error_reports.h"
#include "app/reports/relay.h"
#include "app/usage/testing/usage_fixture.h"
#include "base/test_temp_folder.h"
#include "base/time.h"
#include "testing/tls_server.h"


namespace chordova::app::reports {
namespace {

namespace fs = std::filesystem;

// The server, its certificates and the capture folder are shared by the whole suite, while home,
// store and consent are new for each test. Tests therefore must not overlap in time, as they would
// read each other's requests.
class ErrorSenderTest : public ::testing::Test {
 protected:
  // Certificates must exist before the server starts with them. The folder is held by pointer so
  // that TearDownTestSuite decides when it goes.
  static void SetUpTestSuite() {
    folder_ = new base::TestTempFolder();
    ASSERT_TRUE(chordova::testing::make_test_certificates(folder_->path(), "Report Test CA"));
    captured_ = folder_->path() / "captured";
    std::filesystem::create_directories(captured_);
    port_ = chordova::testing::start_tls_server(folder_->path(), CHORDOVA_SOURCE_DIR "/app/usage/testing/capture_server.py",
                                                {captured_.string()}, &pid_);
    ASSERT_GT(port_, 0);
    chordova::testing::trust_test_ca(folder_->path());
  }
  static void TearDownTestSuite() {
    // The server uses files in this folder, so it is stopped before the folder is deleted.
    chordova::testing::stop_tls_server(pid_);
    delete folder_;
  }

  // Emptying the capture folder also removes the "statuses" file, so answers planned by an earlier
  // test do not reach this one. The target has no debug folder, so reports go over HTTPS.
  ErrorSenderTest() : sharing_(std::nullopt, usage::Answer{usage::testing::kId, true, true, false}) {
    for (const auto& e : fs::directory_iterator(captured_)) fs::remove(e.path());
    store_.folder = home_ / "error-reports-waiting";
    store_.target = {"https://127.0.0.1:" + std::to_string(port_), "phc_testkey", std::nullopt};
  }

  // The returned path lets a test ask later whether this very report is still waiting. Stamp and
  // uuid form the name, so the stamps decide the sending order.
  fs::path waiting(std::uint64_t ms, const std::string& uuid) {
    ErrorReport r;
    r.uuid = uuid;
    r.at = "2026-12-19T09:00:00Z";
    r.version = "1.0.0";
    r.failure = PanicFailure{"index 7 out of range", "mixer:120:17", "main", std::nullopt};
    const fs::path path = *store_.folder / fmt::format("{}-{}.json", ms, uuid);
    fs::create_directories(path.parent_path());
    base::write_test_file(path, serialize_error_report(r));
    return path;
  }

  // Paths are sorted while they are still paths, then each is replaced by its file's content. The
  // prefix keeps the "statuses" file out.
  static std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(captured_))
      if (e.path().filename().string().starts_with("request-")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    for (auto& p : out) p = base::read_whole_file(p);
    return out;
  }

  static inline base::TestTempFolder* folder_ = nullptr;
  static inline fs::path captured_;
  static inline pid_t pid_ = -1;
  static inline int port_ = 0;
  base::TestTempFolder home_;
  ErrorReports store_;
  usage::Sharing sharing_;
};

TEST_F(ErrorSenderTest, AnswersDecideWhatStaysTable) {
  struct Case {
    const char* statuses;
    std::size_t posted;
    std::vector<bool> kept;  // per waiting report, in name order
    bool refused_line;
    bool sent_line;
  };
  // Statuses answer the posts in turn, and once they run out a post succeeds. A 400 or 404 deletes
  // the report and the run goes on; 408, 429 and 500 keep it and end the run. With "201, 500"
  // report a is sent, b fails and stays, and c is never tried: two posts, two files left.
  const std::vector<Case> cases = {
      {"", 3, {false, false, false}, false, true},
      {"400\n", 3, {false, false, false}, true, true},
      {"429\n", 1, {true, true, true}, false, false},
      {"201\n500\n", 2, {false, true, true}, false, true},
      {"404\n408\n", 2, {false, true, true}, true, false},
  };
  const auto now = static_cast<std::uint64_t>(base::unix_millis_now());
  for (const Case& c : cases) {
    // All cases run in one test body, so the constructor's clean-up is not enough; leftovers would
    // change the number of posts.
    for (const auto& e : fs::directory_iterator(captured_)) fs::remove(e.path());
    fs::remove_all(*store_.folder);
    const std::vector<fs::path> files = {waiting(now - 3, "a"), waiting(now - 2, "b"), waiting(now - 1, "c")};
    base::write_test_file(captured_ / "statuses", c.statuses);
    usage::testing::LogCapture log("error-sender");
    send_error_reports(store_, sharing_, {});
    const auto posted = requests();
    ASSERT_EQ(posted.size(), c.posted) << c.statuses;
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(fs::exists(files[i]), c.kept[i]) << c.statuses << i;
    const std::string text = log.text();
    EXPECT_EQ(text.find("an error report was refused (") != std::string::npos, c.refused_line) << text;
    EXPECT_EQ(text.find("error reports sent: ") != std::string::npos, c.sent_line) << text;
    // Oldest first, to the single-event path, with the project key.
    EXPECT_TRUE(posted[0].starts_with("POST /i/v0/e/ HTTP/1.1\r\n")) << posted[0];
    const base::Json body = base::Json::parse(posted[0].substr(posted[0].find("\r\n\r\n") + 4));
    EXPECT_EQ(body["uuid"], "a");
    EXPECT_EQ(body["api_key"], "phc_testkey");
    // The location "mixer:120:17" gives only its file, and the 7 in the message becomes "#", so
    // the same panic with another index or line has the same fingerprint.
    EXPECT_EQ(body["properties"]["$exception_fingerprint"], "panic:mixer:index # out of range");
  }
}

TEST_F(ErrorSenderTest, FeatureRequestPostedAndOnlyCreatedCounts) {
  Reports reports;
  reports.version = "1.0.0";
  reports.machine = {"12", "X1", "Ryzen", "16 GB"};
  const std::string api = "https://127.0.0.1:" + std::to_string(port_);
  // 201 counts as success; 200, though also a 2xx status, must come back as the default
  // ReportError.
  base::write_test_file(captured_ / "statuses", "201\n200\n");
  ASSERT_TRUE(feature_request_send({"  More tunings \n", " jo@example.org "}, home_.path(), reports, api));
  auto second = feature_request_send({"x", ""}, home_.path(), reports, api);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), ReportError{});
  const auto posted = requests();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_TRUE(posted[0].starts_with("POST /feature-requests HTTP/1.1\r\n")) << posted[0];
  // Read after sending, so it must be the id that the request carried. The comparison below is on
  // the exact text and therefore also fixes the order of the keys.
  const std::string id = *installation_id(home_.path());
  EXPECT_EQ(posted[0].substr(posted[0].find("\r\n\r\n") + 4),
            R"({"installation":")" + id +
                R"(","description":"More tunings","email":"jo@example.org","app":{"version":"1.0.0","os":"Linux","macos":"12"}})");
  // An empty address leaves the key out altogether instead of sending an empty string.
  EXPECT_EQ(posted[1].find("email"), std::string::npos);
}

}  // namespace
}  // namespace chordova::app::reports
