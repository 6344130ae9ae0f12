/*
 * Pins the JSON that build_exception_event makes of a crash, a panic and an interface error, down
 * to member order where whole dumps or key lists are compared. report_with wraps one failure in
 * otherwise constant report facts, so differences between cases come from the failure. kStack
 * serves the crash test and the second half of the panic test, which both expect its frames in
 * reverse order.
 */
#include "app/reports/exception_event.h"

#include <gtest/gtest.h>

namespace chordova::app::reports {
namespace {

ErrorReport report_with(Failure failure) {
  ErrorReport r;
  r.uuid = "0b7d3c1e-5f6a-4b2c-8d9e-0f1a2b3c4d5e";
  r.at = "2024-05-01T08:11:12Z";
  r.version = "1.2.0";
  r.failure = std::move(failure);
  r.app = {"Linux", "12", "X1", "Ryzen", "16 GB", "Built-in", "en", "release", std::nullopt};
  return r;
}

// Lists keys in iteration order. The expected lists are not alphabetical, so these checks hold
// only while base::Json keeps insertion order.
std::vector<std::string> keys(const base::Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// The frames cover three cases: a named one in image 0, an unnamed one in image 1, and index 7,
// for which no image exists. The first image's base has its top bit set, so addresses must be
// handled as unsigned.
const CrashStack kStack{{{0, 0x10, "main"}, {1, 0x20, std::nullopt}, {7, 0x30, std::nullopt}},
                        {{"chordova", "1a2b", 0xffff'ffff'0000'0000ULL, 4096, "x86_64", true},
                         {"libc.so.6", "c3", 0x7f00, 100, "x86_64", false}}};

TEST(ExceptionEvent, CrashFramesLastFirstWithAddressesAndImages) {
  const base::Json event = build_exception_event(
      report_with(CrashFailure{"SIGSEGV", "", "Segmentation fault", "audio", kStack}), "id1", "phc_…", {});
  EXPECT_EQ(keys(event), (std::vector<std::string>{"api_key", "event", "distinct_id", "uuid", "timestamp", "properties"}));
  const base::Json& p = event["properties"];
  const std::vector<std::string> k = keys(p);
  const std::vector<std::string> head{"$app_version", "$os", "$os_version", "build", "model", "chip",
                                      "memory",       "audio", "language",  "log"};
  // Stops the test before the iterator arithmetic below could leave a list that is too short.
  ASSERT_GE(k.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(k.begin(), k.begin() + head.size()), head);
  // Only the first ten and last five keys are pinned; keys between them may change without failing
  // here.
  EXPECT_EQ(std::vector<std::string>(k.end() - 5, k.end()),
            (std::vector<std::string>{"kind", "thread", "$exception_level", "$debug_images", "$exception_list"}));
  EXPECT_EQ(p["log"], "");
  EXPECT_FALSE(p.contains("$timezone"));
  // Debug ids turn to upper case, load addresses become hex text and sizes stay numbers.
  EXPECT_EQ(p["$debug_images"].dump(),
            R"([{"type":"elf","debug_id":"1A2B","image_addr":"0xffffffff00000000","image_size":4096,"arch":"x86_64","code_file":"chordova"},)"
            R"({"type":"elf","debug_id":"C3","image_addr":"0x7f00","image_size":100,"arch":"x86_64","code_file":"libc.so.6"}])");
  // The address is image base plus offset: 0x7f00 + 0x20 gives 0x7f20. Index 7 has no image, so
  // its frame carries no address and shows the offset 0x30 as its function.
  EXPECT_EQ(p["$exception_list"].dump(),
            R"([{"type":"SIGSEGV","value":"Segmentation fault","mechanism":{"type":"crash","handled":false,"synthetic":false},)"
            R"("stacktrace":{"type":"raw","frames":[)"
            R"({"platform":"native","in_app":false,"function":"0x30"},)"
            R"({"platform":"native","instruction_addr":"0x7f20","image_addr":"0x7f00","module":"libc.so.6","in_app":false},)"
            R"({"platform":"native","instruction_addr":"0xffffffff00000010","image_addr":"0xffffffff00000000","module":"chordova","in_app":true,"lang":"cpp","function":"main"}]}}])");
}

TEST(ExceptionEvent, CrashValueAndType) {
  struct Case {
    std::string exception, detail, termination, type, value;
  };
  // An empty exception falls back to the type "Crash". Detail and termination are joined by a
  // middle dot (the bytes C2 B7) only when both are there.
  for (const Case& c : std::vector<Case>{{"", "", "", "Crash", ""},
                                         {"SIGBUS", "BUS_ADRERR", "", "SIGBUS", "BUS_ADRERR"},
                                         {"SIGBUS", "", "Bus error", "SIGBUS", "Bus error"},
                                         {"SIGBUS", "a", "b", "SIGBUS", "a \xC2\xB7 b"}}) {
    const base::Json e = build_exception_event(
        report_with(CrashFailure{c.exception, c.detail, c.termination, "", {}}), "id", "k", {})["properties"];
    EXPECT_EQ(e["$exception_list"][0]["type"], c.type);
    EXPECT_EQ(e["$exception_list"][0]["value"], c.value);
    EXPECT_FALSE(e.contains("$debug_images"));
  }
}

TEST(ExceptionEvent, PanicLocationFrameAndFingerprint) {
  struct Case {
    std::string location, filename;
    std::optional<std::uint32_t> line, column;
  };
  for (const Case& c : std::vector<Case>{{"mixer:120:17", "mixer", 120, 17},
                                         {"a:b:12:x", "a:b", 12, std::nullopt},
                                         {"nowhere", "nowhere", std::nullopt, std::nullopt},
                                         {"a:x:1", "a:x:1", std::nullopt, std::nullopt}}) {
    const base::Json p = build_exception_event(
        report_with(PanicFailure{"index 7 out of range for length 3", c.location, "main", std::nullopt}), "id", "k",
        {})["properties"];
    const base::Json& frames = p["$exception_list"][0]["stacktrace"]["frames"];
    ASSERT_EQ(frames.size(), 1u) << c.location;
    EXPECT_EQ(frames[0]["filename"], c.filename);
    EXPECT_EQ(frames[0].contains("lineno"), c.line.has_value());
    if (c.line) EXPECT_EQ(frames[0]["lineno"], *c.line);
    EXPECT_EQ(frames[0].contains("colno"), c.column.has_value());
    // Each number in the message becomes #, and line and column stay out, so the same panic with
    // another index or at a moved line keeps its fingerprint.
    EXPECT_EQ(p["$exception_fingerprint"], "panic:" + c.filename + ":index # out of range for length #");
    EXPECT_FALSE(p.contains("$debug_images"));
  }
  const base::Json with_stack = build_exception_event(
      report_with(PanicFailure{"m", "f:1:2", "main", kStack}), "id", "k", {})["properties"];
  const base::Json& frames = with_stack["$exception_list"][0]["stacktrace"]["frames"];
  // Three frames come from kStack and one from the location. The location frame is last, right
  // after "main", the stack's frame 0.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[3]["platform"], "custom");
  EXPECT_EQ(frames[2]["function"], "main");
  EXPECT_TRUE(with_stack.contains("$debug_images"));
}

TEST(ExceptionEvent, InterfaceFrames) {
  InterfaceError e{ErrorSource::UnhandledRejection, "", "boom",
                   {{"", "a.js", 3, std::nullopt, std::nullopt}, {"g", "b.js", 1, 2, "0a1b"}}};
  const base::Json p = build_exception_event(report_with(e), "id", "k", {})["properties"];
  const base::Json& ex = p["$exception_list"][0];
  EXPECT_EQ(ex["type"], "Error");
  EXPECT_EQ(ex["mechanism"]["type"], "onunhandledrejection");
  EXPECT_EQ(ex["stacktrace"]["frames"].dump(),
            R"([{"platform":"web:javascript","function":"g","filename":"b.js","in_app":true,"lineno":1,"colno":2,"chunk_id":"0a1b"},)"
            R"({"platform":"web:javascript","function":"?","filename":"a.js","in_app":true}])");
  EXPECT_EQ(p["$exception_level"], "error");
  EXPECT_FALSE(p.contains("thread"));
}

}  // namespace
}  // namespace chordova::app::reports
