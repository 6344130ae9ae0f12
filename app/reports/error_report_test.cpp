/*
 * Checks the reader and the writer of error reports against each other. Reports are joined from
 * pieces of text, so a case can hold what the writer would not produce, such as a repeated key, a
 * missing field or a number out of range. One test sends written forms through both directions and
 * compares bytes, one runs a table of accepted and refused texts, and one shows how looser input
 * comes out in the fixed form.
 */
#include "app/reports/error_report.h"

#include <gtest/gtest.h>

namespace chordova::app::reports {
namespace {

// The os differs from the default macOS, so a reader that dropped it would be noticed. The keys
// stand in the writer's order, which the byte comparison needs.
const std::string kApp =
    R"({"os":"Linux","macos":"12","model":"X1","chip":"Ryzen","memory":"16 GB","audio":"Built-in","language":"en","build":"release"})";

// Joins the pieces without checking or escaping them, so broken JSON reaches the parser as it is.
std::string with_failure(const std::string& failure, const std::string& app = kApp, const std::string& log = "[]") {
  return R"({"uuid":"u","at":"2024-01-01T00:00:00Z","version":"1.0.0","failure":)" + failure + R"(,"app":)" + app +
         R"(,"log":)" + log + "}";
}

// One frame has all three values and the other just its offset, which covers both the filled and
// the null form.
const std::string kStack = R"({"frames":[{"image":0,"offset":16,"symbol":"main"},{"image":null,"offset":5,"symbol":null}],)"
                           R"("images":[{"name":"chordova","uuid":"ab","base":4096,"size":10,"arch":"x86_64","own":true}]})";

TEST(ErrorReportFile, WrittenFormsReadBackAndWriteTheSameBytes) {
  const std::string panic = R"({"kind":"panic","message":"m","location":"a.cpp:1:2","thread":"main","stack":)" + kStack + "}";
  const std::string crash =
      R"({"kind":"crash","exception":"SIGSEGV","detail":"SEGV_MAPERR at 0x0","termination":"","thread":"main","stack":)" +
      kStack + "}";
  // The column is the largest 32-bit value, and the ü shows that text outside ASCII is written
  // unescaped.
  const std::string iface =
      R"({"kind":"interface","source":"unhandledrejection","name":"TypeError","message":"x is ü",)"
      R"("frames":[{"function":"f","file":"a.js","line":1,"column":4294967295,"chunkId":"0a1b-C2"}]})";
  for (const std::string& failure : {panic, crash, iface}) {
    // Cuts the closing brace off kApp to add a timezone as the last key, where the writer puts it.
    const std::string text = with_failure(failure, kApp.substr(0, kApp.size() - 1) + R"(,"timezone":"Europe/Berlin"})");
    auto report = parse_error_report(text);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(serialize_error_report(*report), text);
  }
}

// The error is a part of the expected message, so the wording around it may change.
struct ReadCase {
  const char* name;
  std::string text;
  const char* error;  // nullptr: reads
};

TEST(ErrorReportFile, StrictReaderTable) {
  // Holds no kind, so a case can put it first, last, twice or not at all.
  const std::string p = R"("message":"m","location":"l","thread":"t")";
  // Left open after the line key: a case adds the value and the closing brace.
  const std::string frame = R"({"function":"f","file":"a.js","line":)";
  auto iface = [](const std::string& frames) {
    return with_failure(R"({"kind":"interface","source":"error","name":"E","message":"m","frames":[)" + frames + "]}");
  };
  // The case with a null os swaps just that pair, by taking kApp from the comma before macos
  // onwards. The case with two uuids drops the opening brace with substr(1) and puts another uuid
  // in front.
  const std::vector<ReadCase> cases = {
      {"kind last", with_failure("{" + p + R"(,"kind":"panic"})"), nullptr},
      {"kind twice", with_failure(R"({"kind":"panic",)" + p + R"(,"kind":"panic"})"), "duplicate field `kind`"},
      {"no kind", with_failure("{" + p + "}"), "missing field `kind`"},
      {"capital kind", with_failure(R"({"kind":"Panic",)" + p + "}"), "unknown variant"},
      {"message twice", with_failure(R"({"kind":"panic",)" + p + R"(,"message":"n"})"), "duplicate field `message`"},
      {"uuid twice", R"({"uuid":"a",)" + with_failure(R"({"kind":"panic",)" + p + "}").substr(1), "duplicate field `uuid`"},
      {"line max", iface(frame + "4294967295}"), nullptr},
      {"line null", iface(frame + "null}"), nullptr},
      {"line 2^32", iface(frame + "4294967296}"), "invalid value"},
      {"line -1", iface(frame + "-1}"), "invalid value"},
      {"line 12.0", iface(frame + "12.0}"), "invalid type"},
      {"line text", iface(frame + R"("12"})"), "invalid type"},
      {"os null", with_failure(R"({"kind":"panic",)" + p + "}", R"({"os":null)" + kApp.substr(kApp.find(",\"macos"))),
       "invalid type"},
      {"no model", with_failure(R"({"kind":"panic",)" + p + "}",
                                R"({"macos":"1","chip":"c","memory":"m","audio":"a","language":"l","build":"b"})"),
       "missing field `model`"},
      {"no log", with_failure(R"({"kind":"panic",)" + p + "}").substr(0, with_failure(R"({"kind":"panic",)" + p + "}").find(",\"log\"")) + "}",
       "missing field `log`"},
      {"log null", with_failure(R"({"kind":"panic",)" + p + "}", kApp, "null"), "invalid type"},
      {"image without own", with_failure(R"({"kind":"crash","exception":"e","detail":"d","termination":"t","thread":"t","stack":{"frames":[],"images":[{"name":"n","uuid":"u","base":1,"size":2,"arch":"a"}]}})"),
       "missing field `own`"},
      {"frame without offset", with_failure(R"({"kind":"crash","exception":"e","detail":"d","termination":"t","thread":"t","stack":{"frames":[{"image":null}],"images":[]}})"),
       "missing field `offset`"},
      {"unknown keys deep", with_failure(R"({"x":{"kind":[1,{"a":2}]},"kind":"panic",)" + p + R"(,"y":[{}]})"), nullptr},
      {"trailing space", with_failure(R"({"kind":"panic",)" + p + "}") + " \n", nullptr},
      {"second value", with_failure(R"({"kind":"panic",)" + p + "}") + " {}", "trailing"},
      {"empty", "", ""},
  };
  for (const ReadCase& c : cases) {
    auto report = parse_error_report(c.text);
    if (!c.error) {
      EXPECT_TRUE(report) << c.name << ": " << report.error();
    } else {
      // Has to end the test on failure, since the next line asks for an error that a report read
      // in full does not have.
      ASSERT_FALSE(report) << c.name;
      EXPECT_NE(report.error().find(c.error), std::string::npos) << c.name << ": " << report.error();
    }
  }
}

// The missing stack is written as null, the missing os becomes macOS, and the null timezone leaves
// no key behind.
TEST(ErrorReportFile, NormalisedOnReading) {
  const std::string panic_no_stack = R"({"kind":"panic","message":"m","location":"l","thread":"t"})";
  const std::string app_no_os = R"({"macos":"1","model":"m","chip":"c","memory":"m","audio":"a","language":"l","build":"b","timezone":null})";
  auto report = parse_error_report(with_failure(panic_no_stack, app_no_os));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->app.os, "macOS");
  EXPECT_FALSE(report->app.timezone);
  const std::string written = serialize_error_report(*report);
  EXPECT_NE(written.find(R"("thread":"t","stack":null})"), std::string::npos) << written;
  EXPECT_EQ(written.find("timezone"), std::string::npos);

  // The source onerror is accepted but not kept: after one write it has become error.
  auto onerror = parse_error_report(
      with_failure(R"({"kind":"interface","source":"onerror","name":"E","message":"m","frames":[]})"));
  ASSERT_TRUE(onerror);
  EXPECT_NE(serialize_error_report(*onerror).find(R"("source":"error")"), std::string::npos);
}

}  // namespace
}  // namespace chordova::app::reports
