/*
 * Drives the report pipeline end to end on a temporary folder: tests put files in the waiting
 * folder or hand over a failure, call the sender or the start-up task, then look at which files
 * remain and which events came out. The fixture points the target at a debug folder, so an event
 * that would be posted becomes a JSON file that can be read back. Consent and target are fixture
 * state shared with the called code, so a test changes them before the call they should affect.
 * The last test covers text cutting and log collection, without the fixture.
 */
#include "app/reports/error_reports.h"

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/reports/crash_report.h"
#include "app/reports/report_text.h"
#include "base/test_temp_folder.h"
#include "base/time.h"

namespace chordova::app::reports {
namespace {

namespace fs = std::filesystem;

// Makes the parent folder first, since the fixture names the waiting folder but does not create
// it. The stream is a temporary, so it is closed and flushed when the statement ends, and the code
// under test sees the whole text. Binary mode keeps "\r\n" as written.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A missing folder gives an empty list, because the error code ends the loop before its first
// step. An empty result therefore does not prove that the folder exists; tests that care check
// fs::exists as well. Directory order is unspecified, hence the sort.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The root is the target's debug folder; the events lie one level deeper, one file each. Without
// that folder the result is empty, not an error. Order follows file names, so tests that need a
// certain event search for it.
std::vector<base::Json> debug_events(const fs::path& root) {
  std::vector<base::Json> out;
  for (const std::string& name : names(root / "error-reports-debug"))
    out.push_back(base::Json::parse(read(root / "error-reports-debug" / name)));
  return out;
}

const std::string kId = "0123456789abcdef0123456789abcdef";

class ErrorReportsTest : public ::testing::Test {
 protected:
  // The device name contains the entry of `words`, so a stored report shows whether words were
  // replaced. The answer starts out with consent and an id.
  ErrorReportsTest() : sharing(std::nullopt, usage::Answer{kId, true, true, false}) {
    store.folder = tmp / "error-reports-waiting";
    store.target.debug_folder = tmp / "debug";
    reports.version = "2.0.0";
    reports.machine = {"12", "X1", "Ryzen", "16 GB"};
    *reports.audio_output.lock() = "Jo Player's Headphones";
  }
  // The result refers to the fixture's own members, so a later change to store or sharing is seen
  // through it, and it must not outlive the test.
  RecordSources sources(std::optional<std::string> home = "/home/jo") {
    return {store, sharing, reports, words, std::move(home)};
  }
  // The uuid goes into the text as given, which lets a test store one that looks like a path.
  std::string report_text(const std::string& uuid) {
    ErrorReport r;
    r.uuid = uuid;
    r.at = "2024-01-01T00:00:00Z";
    r.failure = InterfaceError{ErrorSource::Error, "E", "m", {}};
    return serialize_error_report(r);
  }

  base::TestTempFolder tmp;
  ErrorReports store;
  usage::Sharing sharing;
  Reports reports;
  std::vector<std::string> words{"Jo Player"};
};

// Counts and ages are tested apart: first 25 young files, then a handful around the age limit that
// stays well below the count limit.
TEST_F(ErrorReportsTest, PruneKeepsTheTwentyNewestWithinThirtyDays) {
  const std::uint64_t now = 1'700'000'000'000;
  const fs::path& w = *store.folder;
  // Stamps run from now - 1000 to now - 976. With 20 kept, the five oldest go and now - 995
  // becomes the first name. The stamps have equal length, so name order is time order.
  for (int i = 0; i < 25; ++i) write(w / fmt::format("{}-a.json", now - 1000 + static_cast<std::uint64_t>(i)), "{}");
  prune_waiting_reports(w, now);
  EXPECT_EQ(names(w).size(), 20u);
  EXPECT_EQ(names(w).front(), fmt::format("{}-a.json", now - 1000 + 5));

  fs::remove_all(w);
  // 2,592,000,000 ms is exactly 30 days: a file of that age stays, one a millisecond older goes. A
  // stamp in the future stays. "notes" and the negative number are no valid stamps, so those files
  // are deleted. "123-x.txt" has another extension, and ".json" has none as std::filesystem sees
  // it, so both are left alone.
  for (const std::string& n : {fmt::format("{}-edge.json", now - 2'592'000'000), fmt::format("{}-old.json", now - 2'592'000'001),
                               fmt::format("{}-future.json", now + 5), std::string("notes.json"), std::string("-5.json"),
                               std::string("123-x.txt"), std::string(".json")})
    write(w / n, "{}");
  prune_waiting_reports(w, now);
  EXPECT_EQ(names(w), (std::vector<std::string>{".json", "123-x.txt", fmt::format("{}-edge.json", now - 2'592'000'000),
                                                fmt::format("{}-future.json", now + 5)}));
}

TEST_F(ErrorReportsTest, SendsEachReadableReportOnceAndDropsDamagedOnes) {
  // The sender gets no time from its caller, so the names carry the real clock; age then cannot be
  // the reason why a file disappears.
  const std::uint64_t now = static_cast<std::uint64_t>(base::unix_millis_now());
  write(*store.folder / fmt::format("{}-a.json", now - 2), report_text("aaaa"));
  write(*store.folder / fmt::format("{}-b.json", now - 1), "not json");
  // Relative to the folder that holds the debug events, this uuid would lead to "escape" right
  // under the temporary folder. The event must still be written, under a name that stays inside.
  write(*store.folder / fmt::format("{}-c.json", now), report_text("../../escape"));
  send_error_reports(store, sharing, {});
  EXPECT_TRUE(names(*store.folder).empty());
  const auto events = debug_events(tmp.path() / "debug");
  // Three files went in and two events came out: the damaged one is deleted without an event, so
  // it cannot block or repeat in later runs.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e["api_key"], "phc_\u2026");
    EXPECT_EQ(e["distinct_id"], kId);
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "escape"));
  // Listing the whole temporary folder also catches a stray file under a name not thought of here.
  EXPECT_EQ(names(tmp.path()), (std::vector<std::string>{"debug", "error-reports-waiting"}));
}

TEST_F(ErrorReportsTest, NothingLeavesWithoutConsentOrItsId) {
  // The stamp is from 2023, long past thirty days, yet the file must remain: a run that may not
  // send does not apply the age limit either.
  write(*store.folder / "1700000000000-a.json", report_text("a"));
  // The first answer has an id but no consent, the second has consent but no id. Either gap alone
  // stops the run and leaves the report waiting.
  for (usage::Answer answer : {usage::Answer{kId, true, false, true}, usage::Answer{std::nullopt, true, true, false}}) {
    *sharing.answer.lock() = answer;
    send_error_reports(store, sharing, {});
    EXPECT_EQ(names(*store.folder).size(), 1u);
    EXPECT_FALSE(fs::exists(tmp.path() / "debug"));
  }
}

TEST_F(ErrorReportsTest, InterfaceErrorsAreCutCleanedAndRecordedOncePerRun) {
  // The message is longer than its limit, so the path and the word at its end are cut away.
  // Cleaning is checked on the frame's file and the audio name instead.
  InterfaceError e{ErrorSource::Error, "TypeError", std::string(2500, 'x') + " /home/jo/a Jo Player", {}};
  for (int i = 0; i < 60; ++i) e.frames.push_back({"f", "/home/jo/app.js", 1, 2, "0a1b-C2"});
  // An id that is too long or holds a character outside hex digits and dashes is dropped whole,
  // not shortened, while its frame stays.
  e.frames[1].chunk_id = std::string(65, 'a');
  e.frames[2].chunk_id = "0g";
  *sharing.answer.lock() = usage::Answer{kId, true, true, false};
  store.target = {};  // no target: nothing recorded
  // The same error is taken again below and must be recorded then, so a call that records nothing
  // must not mark the error as seen.
  take_interface_error(sources(), e, 5);
  EXPECT_FALSE(fs::exists(*store.folder));
  // Recorded directly, the sender (without a target) leaves it waiting.
  record_error_report(sources(), "2.0.0", "en", std::nullopt, Failure(InterfaceError{}), 5);
  ASSERT_EQ(names(*store.folder).size(), 1u);
  // The stamp 5 is padded to 13 digits; without the zeros, sorting by name would not be sorting by
  // time.
  EXPECT_TRUE(names(*store.folder)[0].starts_with("0000000000005-")) << names(*store.folder)[0];
  fs::remove_all(*store.folder);

  // A debug folder that cannot be made fails the post: the file stays.
  write(tmp / "blocker", "");
  store.target.debug_folder = tmp / "blocker";
  const auto now = static_cast<std::uint64_t>(base::unix_millis_now());
  take_interface_error(sources(), e, now);
  // The later stamp would give a second file with another name, so a single file shows that the
  // repeat was recognised by the error itself and not by an overwritten file.
  take_interface_error(sources(), e, now + 1);
  const auto files = names(*store.folder);
  ASSERT_EQ(files.size(), 1u);
  auto stored = parse_error_report(read(*store.folder / files[0]));
  ASSERT_TRUE(stored) << stored.error();
  const auto& iface = std::get<InterfaceError>(stored->failure);
  EXPECT_EQ(iface.frames.size(), 50u);
  EXPECT_EQ(iface.frames[0].chunk_id, "0a1b-C2");
  EXPECT_FALSE(iface.frames[1].chunk_id);
  EXPECT_FALSE(iface.frames[2].chunk_id);
  EXPECT_EQ(iface.frames[0].file, "~/app.js");
  EXPECT_EQ(iface.message, std::string(2000, 'x') + "\u2026");
  EXPECT_EQ(stored->app.audio, "\u2026's Headphones");
  // Nothing in the fixture sets a language, and the stored report says so instead of leaving the
  // field empty.
  EXPECT_EQ(stored->app.language, "unknown");
  EXPECT_EQ(stored->uuid.size(), 36u);
  // In a version 4 uuid, index 14 holds the version digit and index 19 the variant, one of 8, 9, a
  // or b.
  EXPECT_EQ(stored->uuid[14], '4');
  EXPECT_NE(std::string("89ab").find(stored->uuid[19]), std::string::npos);
}

TEST_F(ErrorReportsTest, StartTaskTurnsTheHandedCrashIntoOneEvent) {
  // The text is a one-line JSON header followed by a JSON body. The frames use images 1, 0 and 1,
  // so the order of first use differs from the order in usedImages.
  const std::string ips =
      R"({"name":"chordova","timestamp":"2024-05-01 10:11:12.00 +0200","app_version":"1.9.0"})"
      "\n"
      R"({"exception":{"type":"SIGSEGV","signal":"","subtype":"SEGV_MAPERR at 0x0"},"termination":{"indicator":"Segmentation fault"},)"
      R"("faultingThread":0,"threads":[{"name":"audio","frames":[{"imageIndex":1,"imageOffset":16},{"imageIndex":0,"imageOffset":32,"symbol":"/home/jo/x"},{"imageIndex":1,"imageOffset":48}]}],)"
      R"("usedImages":[{"name":"libc.so.6","uuid":"aa","base":4096,"size":10,"arch":"x86_64"},{"name":"chordova","uuid":"bb","base":65536,"size":20,"arch":"x86_64"}]})";
  auto crash = read_ips_report(ips, "chordova");
  ASSERT_TRUE(crash);
  // Images in first use, own by the executable's name.
  ASSERT_EQ(crash->stack.images.size(), 2u);
  EXPECT_EQ(crash->stack.images[0].name, "chordova");
  EXPECT_TRUE(crash->stack.images[0].own);
  EXPECT_FALSE(crash->stack.images[1].own);
  // The third frame named image 1 in the text; "chordova" was used first and is now image 0, so
  // frame indexes must be rewritten along with the list.
  EXPECT_EQ(crash->stack.frames[2].image, 0u);

  // A report already waiting shows that the task sends the backlog together with the new crash.
  write(*store.folder / fmt::format("{}-old.json", base::unix_millis_now()), report_text("old"));
  run_error_report_task(sources(), PendingRecord{std::nullopt, crash}, "de",
                        static_cast<std::uint64_t>(base::unix_millis_now()));
  EXPECT_TRUE(names(*store.folder).empty());
  const auto events = debug_events(tmp.path() / "debug");
  ASSERT_EQ(events.size(), 2u);
  const base::Json* crash_event = nullptr;
  for (const auto& e : events)
    if (e["properties"]["kind"] == "crash") crash_event = &e;
  ASSERT_TRUE(crash_event);
  const base::Json& p = (*crash_event)["properties"];
  // 10:11:12 at +0200 is 08:11:12 in UTC. Time and version come from the crash text and the
  // language from the previous run, not from the running program, whose version is 2.0.0.
  EXPECT_EQ((*crash_event)["timestamp"], "2024-05-01T08:11:12Z");
  EXPECT_EQ(p["$app_version"], "1.9.0");
  EXPECT_EQ(p["language"], "de");
  EXPECT_EQ(p["thread"], "audio");
  const base::Json& frames = p["$exception_list"][0]["stacktrace"]["frames"];
  ASSERT_EQ(frames.size(), 3u);
  // Frames are reversed in the event, so this is the crash's third one: base 65536 (0x10000) plus
  // offset 48 (0x30).
  EXPECT_EQ(frames[0]["instruction_addr"], "0x10030");
  EXPECT_EQ(frames[1]["function"], "~/x");
  EXPECT_EQ(p["$debug_images"][0]["code_file"], "chordova");
}

// Unlike the sender, which leaves files waiting, the start-up task removes the folder when consent
// is refused, and the panic handed over is not stored.
TEST_F(ErrorReportsTest, RefusedConsentAtStartClearsTheFolder) {
  write(*store.folder / "1700000000000-a.json", report_text("a"));
  *sharing.answer.lock() = usage::Answer{kId, true, false, true};
  run_error_report_task(sources(), PendingRecord{base::PanicRecord{"", "1", "main", "m", "l"}, std::nullopt}, {}, 1);
  EXPECT_FALSE(fs::exists(*store.folder));
  EXPECT_FALSE(fs::exists(tmp.path() / "debug"));
}

TEST(ReportText, TruncateAndLogFiles) {
  EXPECT_EQ(truncate_with_ellipsis("abcd", 3), "abc\u2026");
  EXPECT_EQ(truncate_with_ellipsis("abc", 3), "abc");
  // The limit counts whole characters: each of these takes four bytes in UTF-8, and a cut by bytes
  // would split one.
  EXPECT_EQ(truncate_with_ellipsis("\U0001F3B8\U0001F3B8\U0001F3B8", 2), "\U0001F3B8\U0001F3B8\u2026");

  base::TestTempFolder tmp;
  // Each line ends in "\r\n" and is followed by an empty one. The expected results hold neither
  // the carriage return nor the empty lines, which do not count towards the limit.
  auto lines = [](int n, const char* tag) {
    std::string s;
    for (int i = 0; i < n; ++i) s += fmt::format("{} {}\r\n\n", tag, i);
    return s;
  };
  write(tmp / "Chordova.log", lines(30, "now"));
  write(tmp / "Chordova_2024-01-01_00-00-00.log", lines(200, "first"));
  write(tmp / "Chordova_2024-02-01_00-00-00.log", lines(200, "second"));
  // The current log gives its 30 lines and the newest dated log the remaining 70, its numbers 130
  // to 199. The older log is not reached. The result runs from old to new.
  const auto got = collect_log_files(tmp.path(), 100);
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.front(), "second 130");
  EXPECT_EQ(got[69], "second 199");
  EXPECT_EQ(got.back(), "now 29");
  EXPECT_TRUE(collect_log_files(tmp / "missing", 100).empty());
}

}  // namespace
}  // namespace chordova::app::reports
