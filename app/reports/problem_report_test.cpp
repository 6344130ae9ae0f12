// Problem reports assembled from a request and the machine, their limits,
// cleaning and preview, the attached file, and the send's order of checks.
#include "app/reports/problem_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/test_log_capture.h"
#include "base/test_temp_folder.h"

namespace chordova::app::reports {
namespace {

namespace fs = std::filesystem;
using base::Json;

// The UTF-8 bytes of U+2026, the mark limit_report puts after a log line it has cut.
const std::string kEllipsis = "\xE2\x80\xA6";
const std::string kEmoji = "\xF0\x9F\x8E\xB8";  // U+1F3B8, two UTF-16 units

// Takes a string and not a char, so that a character of several bytes such as kEmoji is repeated
// whole.
std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A request that passes the strict reader, with both optional parts given as null. The fixture's
// request() unwraps the result unchecked, so this text has to stay readable.
Json request_json() {
  return Json::parse(R"({"description":"It stops","email":"","language":"en-GB","route":"#/tabs/t1",
    "storage":{"chordova.volume":0.5},"open":null,"file":null,"crash":false})");
}

// Each text is parsed with its repeated keys kept, so that the reader itself can refuse a second
// `description`. The table also shows that `open` and `file` may be absent while `crash` may not,
// and that members may come in any order.
TEST(SendRequestTest, ReadsStrictlyTable) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {"file id before kind", R"({"description":"","email":"","language":"","route":"","storage":{},
        "file":{"id":"t1","kind":"tab"},"crash":true})", ""},
      {"open and file absent", R"({"description":"","email":"","language":"","route":"","storage":{},"crash":false})", ""},
      {"repeated description", R"({"description":"a","description":"b","email":"","language":"","route":"",
        "storage":{},"crash":false})", "duplicate field `description`"},
      {"missing crash", R"({"description":"","email":"","language":"","route":"","storage":{}})",
       "missing field `crash`"},
      {"other file kind", R"({"description":"","email":"","language":"","route":"","storage":{},
        "file":{"kind":"routine","id":"r"},"crash":false})", "unknown variant `routine`"},
      {"file without id", R"({"description":"","email":"","language":"","route":"","storage":{},
        "file":{"kind":"tab"},"crash":false})", "missing field `id`"},
      {"open without settings", R"({"description":"","email":"","language":"","route":"","storage":{},
        "open":{"kind":"tab","name":"x"},"crash":false})", "missing field `settings`"},
      {"storage not an object", R"({"description":"","email":"","language":"","route":"","storage":[],
        "crash":false})", "expected a map"},
  };
  for (const Case& c : cases) {
    // The parse result is dereferenced unchecked, so each text in the table must be well-formed
    // JSON; the errors compared below come from the reader, not the parser.
    auto read = read_send_request(*base::parse_json_keeping_repeats(c.text));
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.name << ": " << (read ? "" : read.error());
    } else {
      ASSERT_FALSE(read) << c.name;
      // A part of the message is enough, so wording around it may change without breaking the
      // table.
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.name << ": " << read.error();
    }
  }
  // Relies on the case with a file staying first in the table; moving it would leave `file` empty
  // here.
  auto read = read_send_request(*base::parse_json_keeping_repeats(cases[0].text));
  EXPECT_EQ(read->file->kind, "tab");
  EXPECT_EQ(read->file->id, "t1");
}

// The least a report needs for these tests. The device is set to an empty object by hand, which
// the exact text in TextFormsKeepTheOrder shows as {}.
ProblemReport small_report() {
  ProblemReport r;
  r.installation = "0123456789abcdef0123456789abcdef";
  r.device = Json::object();
  return r;
}

TEST(LimitReportTest, CutsAndCleansTable) {
  struct Case {
    const char* name;
    std::string description;
    std::string kept;
  };
  const std::string a5001 = repeat("a", 5001);
  // The description's limit counts characters, not bytes or UTF-16 units: 5000 emoji are 20000
  // bytes and 10000 units, yet stay whole. Trimming comes first and is not repeated: 4999 b's, a
  // space and a c make 5001 characters, so the cut takes the c and leaves the space at the end.
  const Case cases[] = {
      {"5001 characters keep 5000", a5001, repeat("a", 5000)},
      {"5000 emoji whole", repeat(kEmoji, 5000), repeat(kEmoji, 5000)},
      {"trimmed before the cut", " \n" + repeat("b", 4999) + " c  ", repeat("b", 4999) + " "},
      {"only white space", " \n\t ", ""},
  };
  for (const Case& c : cases) {
    ProblemReport r = small_report();
    r.description = c.description;
    limit_report(r);
    EXPECT_EQ(r.description, c.kept) << c.name;
  }
  ProblemReport r = small_report();
  // Control characters become spaces, one for each character, so the two bytes of U+0085 give a
  // single space. The name is then cut to 200 characters: "Solo  take " is 11 and 189 n's fill the
  // rest.
  r.open = OpenThing{"tab\n", "Solo\x01 take\xC2\x85" + repeat("n", 300), Json::object()};
  // One character past the limit for a log line. The ellipsis is added after the 2000 kept
  // characters, not counted among them.
  r.log = {repeat("x", 2001), "short"};
  limit_report(r);
  EXPECT_EQ(r.open->kind, "tab ");
  EXPECT_EQ(r.open->name, "Solo  take " + repeat("n", 189));
  EXPECT_EQ(r.log[0], repeat("x", 2000) + kEllipsis);
  EXPECT_EQ(r.log[1], "short");
  // The kind has a limit of its own, 40 characters, and gets no ellipsis when cut.
  r.open->kind = repeat("k", 41);
  limit_report(r);
  EXPECT_EQ(r.open->kind, repeat("k", 40));
}

TEST(LimitReportTest, DropsOldestLinesOnlyPastTheTarget) {
  // Lines of 1300 characters: each costs 1303 bytes (quotes and comma).
  auto sized = [](std::size_t total) {
    // Builds a report whose JSON is exactly `total` bytes. The log gives the bulk, and the
    // description fills the gap with plain letters, each of which adds one byte.
    ProblemReport r = small_report();
    // The letters change from line to line, so the tests can tell which line was dropped. At 1300
    // characters the lines stay below the 2000 limit and are not shortened, which would upset the
    // sums.
    for (int i = 0; i < 200; ++i) r.log.push_back(repeat(std::string(1, static_cast<char>('a' + i % 26)), 1300));
    const std::size_t base = report_json(r).size();
    // The filler must fit the description's own limit; otherwise limit_report would shorten it and
    // the report would shrink for the wrong reason.
    EXPECT_LT(total - base, kDescriptionChars);
    r.description = repeat("d", total - base);
    EXPECT_EQ(report_json(r).size(), total);
    return r;
  };
  // Exactly at the target nothing is dropped, so the limit is inclusive.
  ProblemReport at = sized(kReportSizeTarget);
  limit_report(at);
  EXPECT_EQ(at.log.size(), 200u);

  ProblemReport over = sized(kReportSizeTarget + 1);
  // Copied before the call, because limit_report changes the report in place.
  const std::string second = over.log[1];
  limit_report(over);
  ASSERT_EQ(over.log.size(), 199u);
  // One byte too many costs one whole line, taken from the front: the former second line now
  // leads.
  EXPECT_EQ(over.log[0], second);

  // 1304 bytes over: the first line's 1303 are not enough, so two go.
  ProblemReport further = sized(kReportSizeTarget + 1304);
  limit_report(further);
  EXPECT_EQ(further.log.size(), 198u);
}

// strip_ids removes members called "id" at each depth, through arrays too, and the object's last
// member moves into the gap: {"id":1,"a":2,"b":3} becomes {"b":3,"a":2}. redact_value leaves ids
// alone but replaces the words in both keys and strings. Two keys that turn into the same mark
// merge: "Jane":1 and "Doe":2 leave one member, in the first's place with the second's value.
TEST(ReportValueTest, StripIdsAndRedactValueTable) {
  const std::vector<std::string> words = {"Jane", "Doe"};
  struct Case {
    const char* name;
    const char* in;
    const char* stripped;
    const char* redacted;
  };
  const Case cases[] = {
      {"nested id", R"({"a":{"id":"x","b":"y"},"c":1})", R"({"a":{"b":"y"},"c":1})", R"({"a":{"id":"x","b":"y"},"c":1})"},
      {"last member takes the place", R"({"id":1,"a":2,"b":3})", R"({"b":3,"a":2})", R"({"id":1,"a":2,"b":3})"},
      {"ids inside arrays", R"([{"id":1},{"k":[{"id":2,"v":"Jane"}]}])", R"([{},{"k":[{"v":"Jane"}]}])",
       R"([{"id":1},{"k":[{"id":2,"v":"…"}]}])"},
      {"keys redacted, later value wins in place", R"({"Jane":1,"x":true,"Doe":2})", R"({"Jane":1,"x":true,"Doe":2})",
       R"({"…":2,"x":true})"},
  };
  for (const Case& c : cases) {
    const Json in = Json::parse(c.in);
    // Compared as text, so the order of the members counts as well as their values.
    EXPECT_EQ(strip_ids(in).dump(), Json::parse(c.stripped).dump()) << c.name;
    EXPECT_EQ(redact_value(in, words).dump(), Json::parse(c.redacted).dump()) << c.name;
  }
}

// The compact form is compared whole, which fixes the order of the keys and shows that `open` and
// `crash` are left out when unset, while an empty log, settings and device still appear.
TEST(ReportValueTest, TextFormsKeepTheOrder) {
  ProblemReport r = small_report();
  r.description = "d";
  r.email = "a@b";
  r.file = ReportFile{"k", "n", 3};
  EXPECT_EQ(report_json(r),
            R"({"installation":"0123456789abcdef0123456789abcdef","description":"d","email":"a@b","app":{"version":"",)"
            R"("os":"","macos":"","model":"","chip":"","memory":"","audio":"","language":""},"log":[],"settings":{},)"
            R"("device":{},"file":{"key":"k","name":"n","bytes":3}})");
  const std::string text = render_report_text(r);
  // The readable form indents by two spaces, keeps empty arrays and objects on one line and ends
  // without a newline.
  EXPECT_TRUE(text.starts_with("{\n  \"installation\": \"0123"));
  EXPECT_NE(text.find("\"log\": [],\n  \"settings\": {},"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  }\n}"));
}

class AttachmentTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so the tests do not share this one.
  base::TestTempFolder folder_;
};

TEST_F(AttachmentTest, OnlyRegularFilesWithinTheLimit) {
  const fs::path exact = folder_.path() / "exact.gp5";
  { std::ofstream(exact).close(); }
  // resize_file needs a file that already exists, hence the empty one made first. Growing it this
  // way reaches the limit without writing the content out.
  fs::resize_file(exact, kAttachmentLimit);
  auto read = read_attachment(exact);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes.size(), kAttachmentLimit);
  EXPECT_EQ(read->name, "exact.gp5");
  fs::resize_file(exact, kAttachmentLimit + 1);
  auto over = read_attachment(exact);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, ReportError::Kind::FileTooLarge);

  // Opening a pipe for reading normally waits until someone opens it for writing, and nobody does
  // here. A read_attachment that simply opened it would hang the test.
  const fs::path fifo = folder_.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string reason;
  };
  // The pipe and the device share one reason, while a directory and a missing path carry the
  // system's own text and error number. /dev/zero has no end, so it must be refused by its type
  // and not by reading up to the limit.
  const Case cases[] = {
      {fifo, "The attached file could not be read: not a regular file"},
      {"/dev/zero", "The attached file could not be read: not a regular file"},
      {folder_.path(), "The attached file could not be read: Is a directory (os error 21)"},
      {folder_.path() / "gone.gp5", "The attached file could not be read: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto refusal = read_attachment(c.path);
    ASSERT_FALSE(refusal) << c.path;
    EXPECT_EQ(refusal.error(), refused(c.reason)) << c.path;
  }
}

// The limit is passed in, so ten bytes are enough to try both sides of it: a limit of 10 takes the
// file, a limit of 9 answers FileTooLarge.
TEST_F(AttachmentTest, AFileThatGrowsPastTheLimitIsRefused) {
  const fs::path file = folder_.path() / "growing";
  base::write_test_file(file, "0123456789");
  auto read = read_attachment(file, 10);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, "0123456789");
  auto small = read_attachment(file, 9);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().kind, ReportError::Kind::FileTooLarge);
}

// A machine of the test's own: a config folder, a log, the states.
class ProblemReportTest : public ::testing::Test {
 protected:
  // Sets the word "Jane" in the audio output, the log and a settings file, so the tests can see it
  // removed from each place. No crash is pending at the start.
  ProblemReportTest() : pending_(std::nullopt) {
    reports_.version = "1.2.3";
    reports_.machine = {"12", "ThinkPad X13", "Ryzen 7", "16 GB"};
    *reports_.audio_output.lock() = "Jane Headphones · 48000 Hz · buffer 256";
    reports_.log_folder = home_.path() / "log";
    fs::create_directories(*reports_.log_folder);
    base::write_test_file(*reports_.log_folder / "Chordova.log", "first line\nJane opened a tab\n");
    config_ = home_.path() / "config";
    fs::create_directories(*config_);
    // The id holds a lower-case "jane" that a search for "Jane" would miss; it goes because ids
    // are stripped from settings files.
    base::write_test_file(*config_ / "audio-output.json", R"({"id":"pulse:jane","name":"Jane Headphones","rate":48000})");
    // Not JSON on purpose: the report is expected to leave this file out and still be built.
    base::write_test_file(*config_ / ".window-state.json", "not json");
  }

  // Stands in for the machine. The text after the config folder is the reason given when that
  // folder is absent; the describer returns fixed facts and the personal words to redact; the last
  // path is the home folder, shown as ~ in the report.
  ReportSources sources() {
    return ReportSources{reports_, pending_, config_, "the data folder is not known",
                         [] { return ComputerFacts{Json{{"mac", nullptr}}, {"Jane", "jane-desk"}}; },
                         home_.path().string()};
  }

  static SendRequest request() { return *read_send_request(request_json()); }

  // Puts a crash in place whose message holds both a personal word and a path under the home
  // folder, so one record tests both replacements.
  void pend_crash() {
    PendingRecord record;
    record.panic = base::PanicRecord{"2026-12-19T10:00:00Z", "1.2.3", "main",
                                     "Jane pressed " + home_.path().string() + "/tabs/x.gp5", "mixer:12:3"};
    *pending_.record.lock() = record;
  }

  // Declared first and so destroyed last, after the members that hold paths into it.
  base::TestTempFolder home_;
  Reports reports_;
  PendingCrash pending_;
  std::optional<fs::path> config_;
};

TEST_F(ProblemReportTest, TheReportCarriesNoPersonalWords) {
  pend_crash();
  SendRequest r = request();
  // The word appears in a value and in a key, since both are redacted.
  r.storage = Json{{"chordova.lastTab", "Jane's solo"}, {"chordova.Jane", 1}};
  // This id is expected to survive: ids are stripped from the settings files but not from the open
  // thing's settings.
  r.open = OpenThing{"tab", "Jane's solo", Json{{"title", "Jane's solo"}, {"id", "t1"}}};
  r.crash = true;
  auto text = report_preview(sources(), r);
  ASSERT_TRUE(text) << report_error_debug(text.error());
  const Json j = Json::parse(*text);
  // Searches the whole text, so a leak in a part without its own check below still fails the test.
  EXPECT_EQ(text->find("Jane"), std::string::npos) << *text;
  EXPECT_EQ(text->find(home_.path().string()), std::string::npos) << *text;
  EXPECT_EQ(j["app"]["audio"], "… Headphones · 48000 Hz · buffer 256");
  EXPECT_EQ(j["app"]["language"], "en-GB");
  EXPECT_EQ(j["log"], Json::array({"first line", "… opened a tab"}));
  EXPECT_EQ(j["settings"]["route"], "#/tabs/t1");
  // With the id gone, `rate` has moved into its place ahead of `name`. The unreadable window state
  // file has no entry.
  EXPECT_EQ(j["settings"]["shell"].dump(), R"({"audio-output.json":{"rate":48000,"name":"… Headphones"}})");
  EXPECT_EQ(j["open"]["settings"]["id"], "t1");
  EXPECT_EQ(j["crash"]["panic"]["message"], "… pressed ~/tabs/x.gp5");
  EXPECT_EQ(j["device"].dump(), R"({"mac":null})");
  // An empty address and a null file give no member at all, rather than an empty one.
  EXPECT_FALSE(j.contains("email"));
  EXPECT_FALSE(j.contains("file"));
}

TEST_F(ProblemReportTest, PreviewAndSendRefuseTable) {
  struct Case {
    const char* name;
    // Changes the request or the sources just before the preview and the send, starting from a
    // pair that would pass.
    std::function<void(SendRequest&, ReportSources&)> change;
    std::optional<std::string> send_reason;  // none: sent
    // The address, the description and the log folder matter to the send alone. Without a settings
    // folder or the computer's description no report can be put together, so the preview fails
    // too.
    bool preview_ok;
  };
  // Set by the one case that wants a crash; the loop then puts the record in place and clears both
  // before the next case. A blank description passes only when a crash is both asked for and
  // pending.
  bool pending = false;
  const Case cases[] = {
      {"two @ in the e-mail", [](SendRequest& r, ReportSources&) { r.email = "a@b@c"; },
       "The e-mail address is not valid.", true},
      {"blank description", [](SendRequest& r, ReportSources&) { r.description = " \n "; }, "The description is empty.",
       true},
      {"blank with a crash asked but none pending", [](SendRequest& r, ReportSources&) {
         r.description = "";
         r.crash = true;
       }, "The description is empty.", true},
      {"blank with a pending crash", [&](SendRequest& r, ReportSources&) {
         r.description = "";
         r.crash = true;
         pending = true;
       }, std::nullopt, true},
      {"no log folder", [](SendRequest&, ReportSources& s) { s.reports.log_folder.reset(); },
       "Chordova has no log folder.", true},
      {"no settings folder", [](SendRequest&, ReportSources& s) { s.config_folder.reset(); },
       "No settings folder: the data folder is not known", false},
      {"the description fails", [](SendRequest&, ReportSources& s) {
         s.describe = []() -> ComputerFacts { throw std::runtime_error("the worker was cancelled"); };
       }, "The computer could not be described: the worker was cancelled", false},
  };
  for (const Case& c : cases) {
    pending = false;
    *pending_.record.lock() = std::nullopt;
    // One case clears the log folder through its sources, which reaches the fixture's own object.
    // The copy is put back at the end of the loop, or later cases would fail for the wrong reason.
    const auto kept_log = reports_.log_folder;
    SendRequest r = request();
    ReportSources s = sources();
    c.change(r, s);
    if (pending) pend_crash();
    auto preview = report_preview(s, r);
    EXPECT_EQ(bool(preview), c.preview_ok) << c.name;
    // The address is kept out of the preview, whether or not it is valid.
    if (preview) {
      EXPECT_EQ(preview->find("a@b@c"), std::string::npos) << c.name;
    }
    int delivered = 0;
    // No case names a file, so the path given by the resolver plays no part in the results.
    auto sent = report_send(
        s, r, [](const FileOf&) { return base::Expected<fs::path, std::string>(fs::path("/nowhere")); },
        [&](ProblemReport&, std::optional<Attachment>, const std::vector<std::string>&) {
          ++delivered;
          return base::Expected<void, ReportError>();
        });
    if (c.send_reason) {
      ASSERT_FALSE(sent) << c.name;
      EXPECT_EQ(sent.error(), refused(*c.send_reason)) << c.name;
      // A refused report must not reach the delivery step at all.
      EXPECT_EQ(delivered, 0) << c.name;
    } else {
      EXPECT_TRUE(sent) << c.name;
      EXPECT_EQ(delivered, 1) << c.name;
    }
    reports_.log_folder = kept_log;
  }
}

TEST_F(ProblemReportTest, SendAttachesCleansAndClearsTheCrashOnlyAfterSuccess) {
  pend_crash();
  const fs::path tab = home_.path() / "Jane solo.gp5";
  base::write_test_file(tab, "GP5 bytes");
  SendRequest r = request();
  r.crash = true;
  r.email = "  jo@example.org ";
  r.file = FileOf{"tab", "t1"};
  // A default ReportError is Offline. While this holds a value the fake delivery fails with it;
  // resetting it makes the next delivery succeed.
  std::optional<ReportError> answer = ReportError{};  // Offline first
  std::vector<std::string> seen_words;
  ProblemReport delivered;
  std::optional<Attachment> attached;
  // Keeps copies of what it was handed, since the checks run after report_send has returned.
  auto deliver = [&](ProblemReport& report, std::optional<Attachment> a, const std::vector<std::string>& words) {
    delivered = report;
    attached = std::move(a);
    seen_words = words;
    if (answer) return base::Expected<void, ReportError>(base::unexpected(*answer));
    return base::Expected<void, ReportError>();
  };
  auto resolve = [&](const FileOf& f) {
    EXPECT_EQ(f.id, "t1");
    return base::Expected<fs::path, std::string>(tab);
  };
  // Started before the first send, because the log is checked once at the end for all three
  // outcomes.
  base::TestLogCapture log("problem-report-send");
  auto failed = report_send(sources(), r, resolve, deliver);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ReportError::Kind::Offline);
  // A failed delivery keeps the crash pending, so the user can send it again.
  EXPECT_TRUE(pending_crash_copy(pending_));
  EXPECT_EQ(delivered.email, "jo@example.org");
  ASSERT_TRUE(attached);
  // The attached file keeps its real name, though it holds one of the personal words.
  EXPECT_EQ(attached->name, "Jane solo.gp5");
  EXPECT_EQ(attached->bytes, "GP5 bytes");
  EXPECT_EQ(seen_words, (std::vector<std::string>{"Jane", "jane-desk"}));
  ASSERT_TRUE(delivered.crash);

  answer.reset();
  EXPECT_TRUE(report_send(sources(), r, resolve, deliver));
  // Once a delivery succeeds the crash is no longer pending.
  EXPECT_FALSE(pending_crash_copy(pending_));

  // The crash is gone by now, but the description is not blank, so the send gets as far as looking
  // for the file. The resolver's own text ends up in the refusal.
  auto gone = report_send(
      sources(), r, [](const FileOf&) { return base::Expected<fs::path, std::string>(base::unexpected(std::string("library file: entity not found"))); },
      deliver);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), refused("The attached file could not be found: library file: entity not found"));
  const std::string text = log.text();
  EXPECT_NE(text.find("problem report not sent: Offline"), std::string::npos);
  // Cannot match the failure lines by accident, since those read "not sent".
  EXPECT_NE(text.find("problem report sent"), std::string::npos);
  EXPECT_NE(text.find("problem report not sent: Refused(\"The attached file could not be found: library file: entity not found\")"),
            std::string::npos);
}

}  // namespace
}  // namespace chordova::app::reports
