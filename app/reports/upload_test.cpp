// The relay client against a relay and storage of the test's own on
// 127.0.0.1, HTTPS from a certificate authority made for the run: the three
// requests in order and byte for byte, and what each answer makes of it.
#include "app/reports/upload.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/test_temp_folder.h"
#include "testing/tls_server.h"

namespace chordova::app::reports {
namespace {

namespace fs = std::filesystem;
using base::Json;

const std::string kTab = CHORDOVA_TESTDATA_DIR "/guitarpro/guitarpro5/bends.gp5";
// The literal is split after \x9C because a hex escape takes every hex digit that follows, and the
// "be" of the next word would be read as part of it.
const std::string kName = "\xC3\x9C" "berdrive (live) take 2.gp5";

// Runs the tests against one server process shared by the suite. The two sides talk through the
// captured folder: a test puts the planned answers there, and the requests that arrived are read
// back from it. The static members hold the suite's state, while the report and the attachment are
// fresh for each test.
class UploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new base::TestTempFolder();
    // The certificates must exist before the server starts from the same folder, and the test
    // authority must be trusted before the first upload, or the client would reject the
    // connection.
    ASSERT_TRUE(chordova::testing::make_test_certificates(folder_->path(), "Relay Test CA"));
    captured_ = folder_->path() / "captured";
    fs::create_directories(captured_);
    port_ = chordova::testing::start_tls_server(folder_->path(), CHORDOVA_SOURCE_DIR "/app/reports/testing/relay_server.py",
                                                {captured_.string()}, &pid_);
    ASSERT_GT(port_, 0);
    chordova::testing::trust_test_ca(folder_->path());
  }
  static void TearDownTestSuite() {
    chordova::testing::stop_tls_server(pid_);
    delete folder_;
  }

  UploadTest() {
    // The folder outlives a single test, so the requests and answers of the previous one are
    // removed before they can be counted again.
    for (const auto& e : fs::directory_iterator(captured_)) fs::remove(e.path());
    report_.installation = "0123456789abcdef0123456789abcdef";
    report_.description = "It stops";
    report_.device = Json::object();
    attachment_ = Attachment{kName, base::read_whole_file(kTab)};
  }

  static std::string base_url() { return "https://127.0.0.1:" + std::to_string(port_) + "/reports"; }

  // Each entry is a pair of status and body, listed in the order the requests are expected.
  static void answers(const Json& list) { base::write_test_file(captured_ / "answers.json", list.dump()); }

  struct Request {
    std::string line;
    std::string head;
    std::string body;
  };
  static std::vector<Request> requests() {
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(captured_))
      if (e.path().filename().string().starts_with("request-")) paths.push_back(e.path());
    // Directory iteration has no defined order; sorting by file name puts the requests back in
    // sequence.
    std::sort(paths.begin(), paths.end());
    std::vector<Request> out;
    for (const auto& p : paths) {
      const std::string raw = base::read_whole_file(p);
      const std::size_t line_end = raw.find("\r\n");
      const std::size_t head_end = raw.find("\r\n\r\n");
      // The head starts after the first line's break and keeps the break of its last header. With
      // line_end 22 and head_end 60 it covers 38 characters from 24 up to 62, and the body starts
      // at 64.
      out.push_back({raw.substr(0, line_end), raw.substr(line_end + 2, head_end - line_end), raw.substr(head_end + 4)});
    }
    return out;
  }

  // Builds a slot answer. The default fields include a number, to show that it turns into an empty
  // value, and the "extra" member shows that unknown members are accepted. Passing an empty string
  // leaves "fields" out altogether.
  static std::string slot(const std::string& fields = R"("fields":{"a":"1","b":2},)") {
    return R"({"url":"https://127.0.0.1:{port}/storage/put",)" + fields + R"("key":"uploads/k1","extra":true})";
  }

  static inline base::TestTempFolder* folder_ = nullptr;
  static inline fs::path captured_;
  static inline pid_t pid_ = -1;
  static inline int port_ = 0;
  ProblemReport report_;
  Attachment attachment_;
};

TEST_F(UploadTest, AReportWithoutFileIsOneJsonPost) {
  answers(Json::array({Json::array({201, ""})}));
  ASSERT_TRUE(upload_report(base_url(), report_, std::nullopt));
  auto got = requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].line, "POST /reports HTTP/1.1");
  EXPECT_NE(got[0].head.find("Content-Type: application/json"), std::string::npos);
  // Without an attachment the report is not changed by the upload, so rendering it again must give
  // the very bytes that were sent.
  EXPECT_EQ(got[0].body, report_json(report_));
}

TEST_F(UploadTest, SlotThenFileThenReportByteForByte) {
  // The three answers belong to the slot, the storage and the report; 204 shows that storage need
  // not answer 201.
  answers(Json::array({Json::array({201, slot()}), Json::array({204, ""}), Json::array({201, "{}"})}));
  ASSERT_TRUE(upload_report(base_url(), report_, attachment_));
  auto got = requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].line, "POST /reports/uploads HTTP/1.1");
  EXPECT_EQ(got[0].body, R"({"installation":"0123456789abcdef0123456789abcdef","name":")" + kName + R"(","bytes":)" +
                             std::to_string(attachment_.bytes.size()) + "}");

  EXPECT_EQ(got[1].line, "POST /storage/put HTTP/1.1");
  const std::string type = "Content-Type: multipart/form-data; boundary=";
  const std::size_t at = got[1].head.find(type);
  ASSERT_NE(at, std::string::npos);
  // "chordova-" has 9 characters and the identifier 32, which makes 41; the hex check below
  // therefore starts at position 9.
  const std::string boundary = got[1].head.substr(at + type.size(), 41);
  EXPECT_TRUE(boundary.starts_with("chordova-"));
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef", 9), std::string::npos);
  // Field b is the number 2 in the slot, so its value is empty here. In the file name, the
  // two-byte first letter becomes one underscore, and the space and bracket on either side of
  // "live" become two each.
  const std::string expected = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n" +
                               "--" + boundary + "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n\r\n" +
                               "--" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"_berdrive__live__take_2.gp5\"\r\n"
                               "Content-Type: application/octet-stream\r\n\r\n" +
                               attachment_.bytes + "\r\n--" + boundary + "--\r\n";
  // Compared as a plain condition, so a mismatch prints the short message instead of two binary
  // bodies.
  EXPECT_TRUE(got[1].body == expected) << "multipart body differs";

  EXPECT_EQ(got[2].line, "POST /reports HTTP/1.1");
  const Json posted = Json::parse(got[2].body);
  EXPECT_EQ(posted["file"].dump(), R"({"key":"uploads/k1","name":")" + kName + R"(","bytes":)" +
                                       std::to_string(attachment_.bytes.size()) + "}");
  // The upload has written the file's key, name and size into report_, so this rendering includes
  // them as the posted one did.
  EXPECT_EQ(got[2].body, report_json(report_));
}

// Walks through the outcomes of each stage and checks both the error and how many requests were
// made. The count proves that delivery stops where it fails: a refused slot ends after one
// request, refused storage after two.
TEST_F(UploadTest, EachStagesAnswerTable) {
  struct Case {
    const char* name;
    Json answers;
    // Empty when the delivery is expected to succeed.
    std::optional<ReportError> result;
    std::size_t requests;
    // Only the last case replaces this default; its plain http address must fail before a request
    // is made, so it expects none.
    std::string base = base_url();
  };
  // Slot and report must be answered with 201, and a 200 is an error for both, whereas storage
  // passes with 200 and even 299.
  const Json ok = Json::array({201, slot()});
  const Case cases[] = {
      {"slot 413", Json::array({Json::array({413, ""})}), ReportError{ReportError::Kind::FileTooLarge, {}}, 1},
      {"slot 400 with the relay's reason", Json::array({Json::array({400, R"({"error":"No files today."})"})}),
       refused("No files today."), 1},
      {"slot 400 without one", Json::array({Json::array({400, "nope"})}), refused("The relay refused it."), 1},
      {"slot 429", Json::array({Json::array({429, R"({"error":"slow down"})"})}), ReportError{ReportError::Kind::TooMany, {}}, 1},
      {"slot 200", Json::array({Json::array({200, slot()})}), ReportError{}, 1},
      {"slot without fields", Json::array({Json::array({201, slot("")})}), ReportError{}, 1},
      {"slot with a repeated key", Json::array({Json::array({201, R"({"url":"a","url":"b","fields":{},"key":"k"})"})}),
       ReportError{}, 1},
      {"slot naming plain http", Json::array({Json::array({201, R"({"url":"http://127.0.0.1:{port}/s","fields":{},"key":"k"})"})}),
       ReportError{}, 1},
      {"storage 403", Json::array({ok, Json::array({403, ""})}), ReportError{}, 2},
      {"storage 500", Json::array({ok, Json::array({500, ""})}), ReportError{}, 2},
      {"report 413", Json::array({ok, Json::array({200, ""}), Json::array({413, ""})}),
       ReportError{ReportError::Kind::TooLarge, {}}, 3},
      {"report 200", Json::array({ok, Json::array({200, ""}), Json::array({200, ""})}), ReportError{}, 3},
      {"report 201", Json::array({ok, Json::array({299, ""}), Json::array({201, ""})}), std::nullopt, 3},
      {"relay over plain http", Json::array(), ReportError{}, 0, "http://127.0.0.1:" + std::to_string(port_) + "/reports"},
  };
  for (const Case& c : cases) {
    for (const auto& e : fs::directory_iterator(captured_)) fs::remove(e.path());
    answers(c.answers);
    // A copy for each case, because a successful storage step writes into the report and would
    // carry over into the next case.
    ProblemReport report = report_;
    auto result = upload_report(c.base, report, attachment_);
    if (c.result) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.result) << c.name << ": " << report_error_debug(result.error());
    } else {
      EXPECT_TRUE(result) << c.name;
    }
    EXPECT_EQ(requests().size(), c.requests) << c.name;
  }
}

// Follows the daily count up to its limit. The first two writes leave two reports, the file of the
// 18th does not count, and two planted files make four. The fifth write still passes because the
// limit is checked before writing; the next one finds five and is refused.
TEST(FolderTargetTest, FiveADayAndNamesThatDoNotCollide) {
  base::TestTempFolder folder;
  ProblemReport report;
  report.installation = "i";
  report.device = Json::object();
  const std::string stamp = "2026-12-19T10-11-12Z";
  ASSERT_TRUE(write_to_folder(folder.path(), stamp, report, Attachment{"a.gp5", "GP"}));
  EXPECT_EQ(base::read_whole_file(folder.path() / (stamp + "-a.gp5")), "GP");
  // The report's key is the stored file's name, which joins the stamp and the attachment's name.
  EXPECT_NE(base::read_whole_file(folder.path() / (stamp + ".json")).find("\"key\": \"" + stamp + "-a.gp5\""), std::string::npos);
  ProblemReport second;
  second.device = Json::object();
  // The same stamp again: the plain name is taken, so the report gets the suffix -2.
  ASSERT_TRUE(write_to_folder(folder.path(), stamp, second, std::nullopt));
  EXPECT_TRUE(fs::exists(folder.path() / (stamp + "-2.json")));
  base::write_test_file(folder.path() / "2026-12-18T09-00-00Z.json", "{}");
  base::write_test_file(folder.path() / "2026-12-19T01-00-00Z.json", "{}");
  base::write_test_file(folder.path() / "2026-12-19T02-00-00Z.json", "{}");
  ASSERT_TRUE(write_to_folder(folder.path(), stamp, second, std::nullopt));
  auto sixth = write_to_folder(folder.path(), stamp, second, std::nullopt);
  ASSERT_FALSE(sixth);
  EXPECT_EQ(sixth.error().kind, ReportError::Kind::TooMany);
}

}  // namespace
}  // namespace chordova::app::reports
