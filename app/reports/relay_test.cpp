/*
 * Checks how relay answers become errors, how text and addresses are cut and checked, how the
 * installation id is kept, and the order of checks before a send. No relay is needed: statuses and
 * bodies are passed in directly, and each feature request stops before anything is posted. The id
 * tests work on real files in a temporary folder.
 */
#include "app/reports/relay.h"

#include <fstream>

#include <gtest/gtest.h>

#include "base/test_temp_folder.h"

namespace chordova::app::reports {
namespace {

using Kind = ReportError::Kind;

TEST(RelayAnswers, StatusTable) {
  struct Case {
    long status;
    std::string body;
    std::optional<ReportError> result;
  };
  // An empty result means accepted, which 201 gives whatever its body; 200 and 204 do not count.
  // For a 400, a repeated `error` or text after the object makes the body unreadable, so the stock
  // reason is used. A 429 is TooMany only with a readable error.
  const std::vector<Case> cases = {
      {201, "", std::nullopt},
      {201, "not json", std::nullopt},
      {200, "", ReportError{}},
      {204, "", ReportError{}},
      {400, R"({"error":"Too short","extra":1})", refused("Too short")},
      {400, R"({"error":""})", refused("")},
      {400, "", refused("The relay refused it.")},
      {400, "nope", refused("The relay refused it.")},
      {400, R"({"message":"x"})", refused("The relay refused it.")},
      {400, R"({"error":"a","error":"b"})", refused("The relay refused it.")},
      {400, R"({"error":"a"} x)", refused("The relay refused it.")},
      {413, "anything", ReportError{Kind::TooLarge, {}}},
      {429, R"({"error":"slow down"})", ReportError{Kind::TooMany, {}}},
      {429, "", ReportError{}},
      {500, "", ReportError{}},
      {503, R"({"error":"x"})", ReportError{}},
  };
  for (const Case& c : cases) EXPECT_EQ(report_error_for_status(c.status, c.body), c.result) << c.status << c.body;
  EXPECT_EQ(serialize_report_error(refused("x")).dump(), R"({"kind":"refused","reason":"x"})");
  // The reason is set here to show that it is not written for this kind.
  EXPECT_EQ(serialize_report_error({Kind::FileTooLarge, "ignored"}).dump(), R"({"kind":"fileTooLarge"})");
  EXPECT_EQ(report_error_debug(refused("a \"b\"")), R"(Refused("a \"b\""))");
}

TEST(FeatureRequest, CutsAndAddressChecks) {
  const std::string emoji = "\U0001F3B8";
  std::string thousand;
  // A thousand emoji are 2000 UTF-16 units and 4000 bytes, so they fit the limit exactly.
  for (int i = 0; i < 1000; ++i) thousand += emoji;
  EXPECT_EQ(cut_utf16(std::string(2001, 'a'), 2000), std::string(2000, 'a'));
  EXPECT_EQ(cut_utf16(thousand, 2000), thousand);
  EXPECT_EQ(cut_utf16(thousand + emoji, 2000), thousand);
  // The "a" takes one unit, which leaves room for 999 emoji of four bytes each; the last unit
  // stays unused rather than splitting a character.
  EXPECT_EQ(cut_utf16("a" + thousand, 2000), "a" + thousand.substr(0, 999 * 4));

  // The star unwraps the successful result, so this compares the address inside it: blank text
  // succeeds with none.
  EXPECT_EQ(*check_email("   "), std::nullopt);
  EXPECT_EQ(*check_email("  jo@example.org \n"), "jo@example.org");
  EXPECT_FALSE(check_email("jo"));
  EXPECT_FALSE(check_email("a@b@c"));
}

TEST(FeatureRequest, InstallationIdKeptOrReplaced) {
  base::TestTempFolder tmp;
  // In capitals, so a kept id can be told from a new one, which is written in lower case.
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  struct Case {
    std::string file;
    bool kept;
  };
  // The extra member does not matter to the first case. The others fail by one rule each: 31
  // digits, a hyphen among 32 characters, a number in place of text, and a file that is not JSON.
  for (const Case& c : std::vector<Case>{{R"({"id":")" + upper + R"(","x":1})", true},
                                         {R"({"id":")" + upper.substr(1) + R"("})", false},
                                         {R"({"id":"0123456789abcdef-123456789abcdef"})", false},
                                         {R"({"id":12})", false},
                                         {"not json", false}}) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the id is read. Opening it also clears what the case before left.
    std::ofstream(tmp / "installation.json") << c.file;
    auto id = installation_id(tmp.path());
    ASSERT_TRUE(id);
    if (c.kept) {
      EXPECT_EQ(*id, upper);
      continue;
    }
    EXPECT_EQ(id->size(), 32u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
    std::ifstream in(tmp / "installation.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"id":")" + *id + R"("})");
    // A second call must read the id back, not make another.
    EXPECT_EQ(*installation_id(tmp.path()), *id);
  }
  // With no file, and then with two folder levels missing, an id is still made.
  std::filesystem::remove(tmp / "installation.json");
  EXPECT_TRUE(installation_id(tmp / "new" / "folder"));
}

TEST(FeatureRequest, ChecksInOrderBeforeAnythingIsSent) {
  base::TestTempFolder tmp;
  Reports reports;
  struct Case {
    FeatureRequest request;
    std::optional<std::filesystem::path> folder;
    std::string api;
    ReportError error;
  };
  // The first request is wrong twice, which shows that the description is checked before the
  // address. The last passes the checks on its text and folder but uses plain http, so it ends as
  // Offline.
  for (const Case& c : std::vector<Case>{
           {{" \n ", "not an address"}, tmp.path(), "https://127.0.0.1:1", refused("The description is empty.")},
           {{"hi", "a@b@c"}, tmp.path(), "https://127.0.0.1:1", refused("The e-mail address is not valid.")},
           {{"hi", ""}, std::nullopt, "https://127.0.0.1:1",
            refused("No settings folder: the data folder is not known")},
           {{"hi", ""}, tmp.path(), "http://127.0.0.1:1", ReportError{}},
       }) {
    auto sent = feature_request_send(c.request, c.folder, reports, c.api);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), c.error) << c.error.reason;
  }
}

}  // namespace
}  // namespace chordova::app::reports
