// The usage sender against a capture server of the test's own on 127.0.0.1,
// with a certificate authority made for the run.
#include "app/usage/sender.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/usage/queue.h"
#include "app/usage/testing/usage_fixture.h"
#include "base/test_temp_folder.h"
#include "testing/tls_server.h"


namespace chordova::app::usage {
namespace {

// send() passes this to the sender as the present time, in milliseconds, so a batch's age is
// exact: batch(kNow - 1000, 50) is one second old however long the test takes.
constexpr std::int64_t kNow = 1'800'000'000'000;

// One TLS server serves the whole suite, and the captured folder is the channel to it: a test
// writes the "statuses" file there and reads the "request-" files back. Each test has its own
// waiting folder, usage state and consent, so a test changes those freely without touching the
// next.
class UsageSenderTest : public ::testing::Test {
 protected:
  // The order matters: the certificates must exist before the server starts from the same folder,
  // and the captured folder before its path is handed over. A failed ASSERT returns at once and
  // leaves the later steps undone.
  static void SetUpTestSuite() {
    folder_ = new base::TestTempFolder();
    ASSERT_TRUE(chordova::testing::make_test_certificates(folder_->path(), "Usage Test CA"));
    captured_ = folder_->path() / "captured";
    std::filesystem::create_directories(captured_);
    port_ = chordova::testing::start_tls_server(folder_->path(), CHORDOVA_SOURCE_DIR "/app/usage/testing/capture_server.py",
                                                {captured_.string()}, &pid_);
    ASSERT_GT(port_, 0);
    chordova::testing::trust_test_ca(folder_->path());
  }
  // The server stops before its folder goes, since its certificates and the captured requests live
  // in there.
  static void TearDownTestSuite() {
    chordova::testing::stop_tls_server(pid_);
    delete folder_;
  }

  // Tests also call this themselves to begin a second scenario, so it must clear all that a run
  // leaves: captured requests, the scripted statuses, waiting files, a changed target and
  // withdrawn consent. home_ survives such a call, which is why the waiting folder is emptied by
  // hand.
  void SetUp() override {
    for (const auto& e : std::filesystem::directory_iterator(captured_)) std::filesystem::remove(e.path());
    waiting_ = home_.path() / "usage-waiting";
    std::filesystem::remove_all(waiting_);
    std::filesystem::create_directories(waiting_);
    usage_.folder = waiting_;
    usage_.target = {"https://127.0.0.1:" + std::to_string(port_), "phc_testkey", std::nullopt};
    sharing_ = testing::agreeing();
    // The model, chip, memory and language expected in a request's "$set" come from here; batch()
    // sets no such fields on its events.
    context_ = {"0.9.0", "Linux", "12", "Model", "Chip", "16 GB", std::string("en-GB"), std::nullopt};
  }

  // The file lies in the captured folder, so SetUp removes it. Call this after SetUp, or the
  // answer is lost.
  static void answer_with(const std::string& statuses) { base::write_test_file(captured_ / "statuses", statuses); }

  // A batch file of `count` lines whose first event was `first_ms`.
  std::filesystem::path batch(std::int64_t first_ms, std::size_t count, std::size_t lines = SIZE_MAX) {
    std::string text;
    // `lines` cuts what is written but not what the name claims: batch(t, 50, 10) makes a file
    // named for 50 events that holds 10. That is how the tests tell a count taken from the name
    // from one taken from the contents.
    for (std::size_t i = 0; i < std::min(count, lines); ++i) {
      Recorded r;
      // The start time and index together keep the ids of different batches apart.
      r.uuid = "u" + std::to_string(first_ms) + "-" + std::to_string(i);
      r.at = "2026-12-19T09:00:00.000Z";
      r.name = "used";
      r.props = {{"control", "tabs.zoom"}};
      r.run = "run";
      r.screen = "tabs";
      r.version = "0.9.0";
      r.macos = "12";
      text += recorded_line(r);
    }
    // The suffix is fixed, so two batches with the same time and count would share a name and the
    // second would overwrite the first. Callers therefore shift `first_ms`, as the loops do with
    // `+ i`.
    const auto path = waiting_ / batch_name(first_ms, count, "abcd0123");
    base::write_test_file(path, text);
    return path;
  }

  // `wrap` takes the place of the real poster rather than running around it, so a wrapper that
  // wants a request sent must make it itself. The target is copied at the call, so a test changes
  // usage_.target before calling.
  void send(const Poster& wrap = nullptr) {
    const AnalyticsTarget target = usage_.target;
    Poster post = [&](const std::string& body) { return posthog_request_text(body, target, "/batch/", "usage-events-debug"); };
    send_usage_batches(usage_, *sharing_, context_, wrap ? wrap : post, [] { return kNow; });
  }

  // A directory is listed in no fixed order, so the paths are sorted by name before each is
  // replaced by its file's text. Tests that tell sent[0] from sent[1] depend on that.
  static std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(captured_))
      if (e.path().filename().string().starts_with("request-")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    for (auto& p : out) p = base::read_whole_file(p);
    return out;
  }
  static base::Json body_of(const std::string& request) {
    // The headers end at the first blank line; the 4 skips its two line breaks.
    return base::Json::parse(request.substr(request.find("\r\n\r\n") + 4));
  }
  // Counts every entry in the folder, "open.jsonl" and stray files included, not just batches.
  std::size_t waiting_count() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(waiting_), {}));
  }

  // A pointer lets the suite's set-up and tear-down decide when the folder is made and deleted,
  // instead of program start and exit.
  static inline base::TestTempFolder* folder_ = nullptr;
  static inline std::filesystem::path captured_;
  static inline pid_t pid_ = -1;
  static inline int port_ = 0;
  base::TestTempFolder home_;
  std::filesystem::path waiting_;
  Usage usage_;
  std::shared_ptr<Sharing> sharing_;
  UsageContext context_;
};

TEST_F(UsageSenderTest, OneBatchGoesInOnePostAndIsDeleted) {
  answer_with("200\n");
  batch(kNow - 1000, 50);
  send();
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].starts_with("POST /batch/ HTTP/1.1\r\n")) << sent[0];
  EXPECT_NE(sent[0].find("Content-Type: application/json\r\n"), std::string::npos);
  const base::Json body = body_of(sent[0]);
  EXPECT_EQ(body["api_key"], "phc_testkey");
  ASSERT_EQ(body["batch"].size(), 50u);
  const base::Json& e = body["batch"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : e.items()) keys.push_back(k);
  // The list is compared in order, so this pins the sequence of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"event", "distinct_id", "uuid", "timestamp", "properties"}));
  EXPECT_EQ(e["distinct_id"], testing::kId);
  // Comparing the dumped text pins order and number format too: the event's own property first,
  // then the person's facts, then the stamps.
  EXPECT_EQ(e["properties"].dump(),
            R"({"control":"tabs.zoom","$process_person_profile":true,"$set":{"$app_version":"0.9.0","$os":"Linux",)"
            R"("$os_version":"12","model":"Model","chip":"Chip","memory":"16 GB","language":"en-GB"},"screen":"tabs",)"
            R"("$session_id":"run","$app_version":"0.9.0","$os":"Linux","$os_version":"12","build":"release"})");
  EXPECT_EQ(waiting_count(), 0u);
}

// The event brings its own "build" of "x". The stamp changes the value to "release" but leaves the
// key third, while new stamps go to the end. No r.screen is set, so the event's own "screen" stays
// as given.
TEST_F(UsageSenderTest, StampsReplaceAnEventsOwnKeyInPlace) {
  Recorded r;
  r.uuid = "u";
  r.at = "2026-12-19T09:00:00.000Z";
  r.name = "screen";
  r.props = {{"screen", "tabs"}, {"seconds", 3}, {"build", "x"}};
  r.run = "run";
  r.version = "0.9.0";
  r.macos = "12";
  r.timezone = "Europe/Berlin";
  base::write_test_file(waiting_ / batch_name(kNow - 1000, 1, "abcd0123"), recorded_line(r));
  send();
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(body_of(sent[0])["batch"][0]["properties"].dump(),
            R"({"screen":"tabs","seconds":3,"build":"release","$process_person_profile":true,"$set":{"$app_version":)"
            R"("0.9.0","$os":"Linux","$os_version":"12","model":"Model","chip":"Chip","memory":"16 GB","language":)"
            R"("en-GB"},"$session_id":"run","$app_version":"0.9.0","$os":"Linux","$os_version":"12",)"
            R"("$timezone":"Europe/Berlin"})");
}

TEST_F(UsageSenderTest, AnswersKeepOrDropTheFiles) {
  // A null warning means the log must not speak of a refusal at all. 408 and 429 are kept although
  // they are 4xx answers, unlike 400 and 404, which cost the file and leave a warning with the
  // event count.
  struct Case {
    const char* status;
    bool kept;
    const char* warning;
  } cases[] = {
      {"201", false, nullptr}, {"204", false, nullptr}, {"408", true, nullptr}, {"429", true, nullptr},
      {"302", true, nullptr},  {"500", true, nullptr},  {"503", true, nullptr},
      {"400", false, "50 usage events were refused (400) and are not sent again"},
      {"404", false, "50 usage events were refused (404) and are not sent again"},
  };
  for (const auto& c : cases) {
    // Clears the request of the case before, or the count of one request below would fail from the
    // second case on.
    SetUp();
    testing::LogCapture log("usage-sender");
    answer_with(std::string(c.status) + "\n");
    const auto file = batch(kNow - 1000, 50);
    send();
    EXPECT_EQ(requests().size(), 1u) << c.status;  // a redirect is not followed
    EXPECT_EQ(std::filesystem::exists(file), c.kept) << c.status;
    const std::string text = log.text();
    if (c.warning) EXPECT_NE(text.find(c.warning), std::string::npos) << text;
    else EXPECT_EQ(text.find("refused"), std::string::npos) << text;
    std::filesystem::remove(file);
  }
}

TEST_F(UsageSenderTest, TransportFailureKeepsEverything) {
  // Nothing is expected to listen on port 1, so the connection fails before there is any HTTP
  // status to judge.
  usage_.target.address = "https://127.0.0.1:1";
  const auto file = batch(kNow - 1000, 5);
  send();
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(UsageSenderTest, RequestsHoldAtMostFiveHundredByTheNamedCounts) {
  // Twelve files of 50 make 600 events: ten files fill the first request to 500 and the last two
  // form the second with 100.
  for (int i = 0; i < 12; ++i) batch(kNow - 100'000 + i, 50);
  send();
  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(body_of(sent[0])["batch"].size(), 500u);
  EXPECT_EQ(body_of(sent[1])["batch"].size(), 100u);
  EXPECT_EQ(waiting_count(), 0u);

  // A first file of 600 goes alone; a short file lets the next one join.
  SetUp();
  // The names of the later two claim 50 + 490 = 540 events, over the limit, yet they share a
  // request: the first of them yields only 10 events, and 10 + 490 is exactly 500.
  batch(kNow - 3000, 600);
  batch(kNow - 2000, 50, 10);
  batch(kNow - 1000, 490);
  send();
  sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(body_of(sent[0])["batch"].size(), 600u);
  EXPECT_EQ(body_of(sent[1])["batch"].size(), 500u);
}

TEST_F(UsageSenderTest, BadLinesAreSkippedAndTheRestSent) {
  const auto file = batch(kNow - 1000, 3);
  std::string text = base::read_whole_file(file);
  // The bad lines go in after the first good one, so a reader that stopped at a bad line would
  // send one event instead of three.
  const std::size_t second = text.find('\n') + 1;
  // Three kinds of damage: JSON cut off midway, valid JSON with a number for the uuid, and bytes
  // that are not UTF-8.
  text.insert(second, "{\"uuid\":\"torn\n{\"uuid\":1}\n\xff\xfe\n");
  base::write_test_file(file, text);
  base::write_test_file(waiting_ / "open.jsonl", "x");
  base::write_test_file(waiting_ / "notes.txt", "x");
  // The ending is right but the name is not a batch name, so it must be deleted like "notes.txt".
  base::write_test_file(waiting_ / "12-x.jsonl", "x");
  send();
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(body_of(sent[0])["batch"].size(), 3u);
  EXPECT_EQ(waiting_count(), 1u);  // open.jsonl only
  EXPECT_TRUE(std::filesystem::exists(waiting_ / "open.jsonl"));
}

TEST_F(UsageSenderTest, AgeAndBacklogCapsComeFirst) {
  // The limit itself is still allowed: a batch exactly kWaitingAgeMs old stays and one a
  // millisecond older goes. A start time ahead of the clock does not count as old.
  const auto at_limit = batch(kNow - kWaitingAgeMs, 1);
  const auto too_old = batch(kNow - kWaitingAgeMs - 1, 1);
  const auto future = batch(kNow + 5000, 1);
  // With 429 nothing is deleted for having been sent, so a missing file can only have been dropped
  // by the caps.
  answer_with("429\n");
  send();
  EXPECT_TRUE(std::filesystem::exists(at_limit));
  EXPECT_FALSE(std::filesystem::exists(too_old));
  EXPECT_TRUE(std::filesystem::exists(future));

  SetUp();
  // The names claim 3000 + 2000 + 1000 = 6000 events, over the 5000 allowed; dropping the oldest
  // leaves 3000. Each file holds one line, so the cap must go by the names.
  const auto a = batch(kNow - 3000, 3000, 1), b = batch(kNow - 2000, 2000, 1), c = batch(kNow - 1000, 1000, 1);
  answer_with("429\n");
  send();
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(b));
  EXPECT_TRUE(std::filesystem::exists(c));
}

TEST_F(UsageSenderTest, ConsentIsReadBeforeEveryRequest) {
  for (int i = 0; i < 12; ++i) batch(kNow - 100'000 + i, 50);
  const AnalyticsTarget target = usage_.target;
  // Consent goes only after the first request has its answer. Those ten files are sent and
  // deleted; the second request is never made, and its two files stay.
  send([&](const std::string& body) {
    auto outcome = posthog_request_text(body, target, "/batch/", "usage-events-debug");
    *sharing_->answer.lock() = Answer{};  // switched off meanwhile
    return outcome;
  });
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(waiting_count(), 2u);

  // Brings consent back, so that the next line withdraws it before the run starts: no request is
  // made and the batch is kept.
  SetUp();
  *sharing_->answer.lock() = Answer{};
  batch(kNow - 1000, 1);
  send();
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(waiting_count(), 1u);
}

}  // namespace
}  // namespace chordova::app::usage
