// The marketplace client and commands against a loopback HTTPS catalogue made
// at test time from real Guitar Pro files, on a real library.
#include "app/marketplace/commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "app/library/test_service.h"
#include "app/marketplace/answers.h"
#include "app/marketplace/marketplace.h"
#include "base/test_log_capture.h"
#include "base/test_temp_folder.h"
#include "library/exercises.h"
#include "testing/tls_server.h"

namespace chordova::app::marketplace {
namespace {

namespace mk = chordova::marketplace;
namespace store = chordova::library;
using library_service::testing::Outcome;
using library_service::testing::Service;

// A file that can't be opened reads as empty text. `requests()` leans on this: once the log is
// removed and no request has come, there is no file and the list is empty.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One server and one catalogue folder serve the whole suite, while each test opens a library in
// its own `service_`. Files a test changes under `root()` therefore stay changed for the tests
// after it, unless `SetUp` resets them or the test puts them back.
class MarketplaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Skipping here leaves `folder_` null, and `SetUp` takes that as the sign to skip each test,
    // since the catalogue's paths all hang off `folder_`.
    if (!std::filesystem::is_directory(CHORDOVA_TESTDATA_DIR "/guitarpro")) GTEST_SKIP() << "no test data";
    folder_ = new base::TestTempFolder();
    // The server is given the folder the certificates are written to, so they come first. The test
    // CA is trusted at the end of this function, before `SetUp` builds the first client.
    ASSERT_TRUE(chordova::testing::make_test_certificates(folder_->path()));
    const std::string make = "python3 " CHORDOVA_SOURCE_DIR "/testing/make_catalogue.py '" + root().string() +
                             "' " CHORDOVA_TESTDATA_DIR "/guitarpro --big";
    // The script runs through the shell, so `python3` has to be on the path. A result other than 0
    // stops the setup before a server is started.
    ASSERT_EQ(std::system(make.c_str()), 0);
    port_ = chordova::testing::start_tls_server(folder_->path(), CHORDOVA_SOURCE_DIR "/testing/marketplace_server.py",
                                                {root().string()}, &pid_);
    ASSERT_GT(port_, 0);
    chordova::testing::trust_test_ca(folder_->path());
  }
  static void TearDownTestSuite() {
    // The server goes first, because it serves files from inside the folder that is deleted next.
    chordova::testing::stop_tls_server(pid_);
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (!folder_) GTEST_SKIP();
    // Rules and the request log outlive a test, so both are reset: otherwise a 503 set by one test
    // would hit the next, and request lists would include earlier traffic. Tests that look at only
    // part of their requests remove the log again midway.
    rules("{}");
    std::filesystem::remove(root() / "_requests.log");
    service_.open_library();
    // `on_worker` looks the `Marketplace` up when a command is called, so it has to be in place
    // before the first call, not before the commands are installed.
    service_.app().manage(market("1.0.0"));
    install_marketplace_commands(service_.dispatcher());
  }

  static std::filesystem::path root() { return folder_->path() / "catalogue"; }
  static std::string base() { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  // The version is used twice: the commands hand it to the catalogue readers, and the user agent
  // carries it, which is how it shows up in the request log.
  static std::shared_ptr<Marketplace> market(const std::string& version) {
    auto m = std::make_shared<Marketplace>();
    m->version = version;
    m->client.emplace<CatalogueClient>(catalogue_base(base()), "Chordova/" + version + " (Linux)",
                                       build_https_client(30));
    return m;
  }
  static void rules(const std::string& json) { base::write_test_file(root() / "_rules.json", json); }
  // Each request's path and query, user agent and header count.
  static std::vector<std::string> requests() {
    std::vector<std::string> out;
    std::istringstream in(read_text(root() / "_requests.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  static std::vector<std::string> paths() {
    auto out = requests();
    // Fields in a log line are split by tabs, and the path is the first of them. Cutting there
    // keeps `/v1/packs/warm-ups/3/notes.gp5?listen` with its query and drops the user agent and
    // header count.
    for (auto& r : out) r = r.substr(0, r.find('\t'));
    return out;
  }
  const CatalogueClient& fetcher() { return std::get<CatalogueClient>(service_.app().state<Marketplace>()->client); }
  std::vector<store::Exercise> exercises() { return *store::list_exercises(service_.library().connection); }
  std::size_t exercise_files() {
    const auto folder = service_.folder() / "Exercises";
    // The folder may not exist before something is added, and a directory iterator throws on a
    // missing path, so that case counts as 0.
    if (!std::filesystem::exists(folder)) return 0;
    return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
  }
  Outcome add(const std::string& id, const std::string& items) { return add_in(service_, id, items); }
  // Takes item names split by spaces and gives each empty settings: `a.gp5 b.gp5` becomes
  // `{"a.gp5":{},"b.gp5":{}}`. Names go into the JSON unescaped, so they must hold no quote or
  // backslash. The service is passed in so that a test can add to a second one.
  static Outcome add_in(Service& service, const std::string& id, const std::string& items) {
    std::string practices;
    std::istringstream in(items);
    for (std::string item; in >> item;) practices += (practices.empty() ? "" : ",") + ("\"" + item + "\":{}");
    return service.call("marketplace_add", R"({"id":")" + id + R"(","practices":{)" + practices + "}}");
  }

  static inline base::TestTempFolder* folder_ = nullptr;
  static inline pid_t pid_ = -1;
  static inline int port_ = 0;
  Service service_;
};

TEST_F(MarketplaceTest, AddressesWalkThePathAndEncodeIt) {
  // `packs/../catalogue.json` steps in and out again and stays inside, `packs/../../x` climbs
  // above the root, and `packs/..` ends on the root itself, which names no file. Encoding works on
  // UTF-8 bytes, so é becomes %C3%A9, and a space becomes %20 rather than a plus.
  struct Case {
    const char* path;
    mk::FetchPurpose purpose;
    const char* address;  // null: outside the catalogue
  } cases[] = {
      {"catalogue.json", mk::FetchPurpose::Plain, "B/v1/catalogue.json"},
      {"./catalogue.json", mk::FetchPurpose::Plain, "B/v1/catalogue.json"},
      {"packs/../catalogue.json", mk::FetchPurpose::Plain, "B/v1/catalogue.json"},
      {"packs//x/pack.json", mk::FetchPurpose::Plain, "B/v1/packs/x/pack.json"},
      {"images/a b+c.png", mk::FetchPurpose::Plain, "B/v1/images/a%20b%2Bc.png"},
      {"images/é-._~", mk::FetchPurpose::Listen, "B/v1/images/%C3%A9-._~?listen"},
      {"packs/a/1/x.gp5", mk::FetchPurpose::Add, "B/v1/packs/a/1/x.gp5?add"},
      {"../catalogue.json", mk::FetchPurpose::Plain, nullptr},
      {"packs/../../x", mk::FetchPurpose::Plain, nullptr},
      {"/catalogue.json", mk::FetchPurpose::Plain, nullptr},
      {"", mk::FetchPurpose::Plain, nullptr},
      {".", mk::FetchPurpose::Plain, nullptr},
      {"packs/..", mk::FetchPurpose::Plain, nullptr},
  };
  for (const auto& c : cases) {
    // The base's trailing slashes are trimmed, so `B///` leads to `B/v1/` without empty steps.
    auto address = catalogue_address(catalogue_base("B///"), c.path, c.purpose);
    if (c.address) {
      EXPECT_EQ(address, std::optional<std::string>(c.address)) << c.path;
    } else {
      EXPECT_FALSE(address) << c.path;
      // The same path also goes through the client, to show that the fetch itself refuses it and
      // not just the address helper. The empty log after the loop shows that the refusal comes
      // before a request is sent.
      auto fetched = fetcher().fetch_catalogue_file(c.path, mk::kFileLimit, c.purpose);
      ASSERT_FALSE(fetched);
      EXPECT_EQ(fetched.error(), (FetchFailure{mk::FetchKind::Refused, std::string("outside the catalogue: ") + c.path}));
    }
  }
  EXPECT_TRUE(requests().empty());
  ASSERT_TRUE(fetcher().fetch_catalogue_file("packs/../catalogue.json", mk::kFileLimit, mk::FetchPurpose::Plain));
  // The server sees the walked path, without the dots. The header count is compared as well, so a
  // header added to the client's requests changes the 4 and fails here.
  EXPECT_EQ(requests(), (std::vector<std::string>{"/v1/catalogue.json\tChordova/1.0.0 (Linux)\t4"}));
}

TEST_F(MarketplaceTest, FetchSortsAnswersByStatusAndLength) {
  rules(R"({"s/503":{"status":503},"s/403":{"status":403},"s/301":{"status":301},"s/204":{"status":204},
           "cut.json":{"cut":true},"over":{"declare":5242881},"cut.json":{"cut":true}})");
  base::write_test_file(root() / "cut.json", std::string(10000, ' '));
  using K = mk::FetchKind;
  // Among the statuses in this table only 503 counts as unreachable. 403, 301 and 204 are refused,
  // so a redirect isn't followed and an empty success isn't taken for a file, and 404 has a kind
  // of its own.
  struct Case {
    const char* path;
    std::uint64_t limit;
    // Null means the fetch must succeed with exactly `limit` bytes.
    std::optional<FetchFailure> failure;
  } cases[] = {
      {"s/503", mk::kFileLimit, FetchFailure{K::Unreachable, "s/503: answered 503"}},
      {"s/403", mk::kFileLimit, FetchFailure{K::Refused, "s/403: answered 403"}},
      {"s/301", mk::kFileLimit, FetchFailure{K::Refused, "s/301: answered 301"}},
      {"s/204", mk::kFileLimit, FetchFailure{K::Refused, "s/204: answered 204"}},
      {"s/404", mk::kFileLimit, FetchFailure{K::NotThere, "s/404: not there"}},
      {"over", mk::kImageLimit, FetchFailure{K::TooLarge, "over: larger than 5 MB"}},
      {"sized/5242880", mk::kImageLimit, std::nullopt},
      {"sized/5242881", mk::kImageLimit, FetchFailure{K::TooLarge, "sized/5242881: larger than 5 MB"}},
      {"sized/1572865", 1'572'864, FetchFailure{K::TooLarge, "sized/1572865: larger than 1 MB"}},
  };
  // The limit is inclusive: 5242880 bytes pass and one more fails. The text gives the limit in
  // whole megabytes rounded down, so 1572864, which is 1.5 × 1048576, is reported as 1 MB.
  for (const auto& c : cases) {
    auto fetched = fetcher().fetch_catalogue_file(c.path, c.limit, mk::FetchPurpose::Plain);
    if (!c.failure) {
      ASSERT_TRUE(fetched) << c.path << ": " << fetched.error().text;
      EXPECT_EQ(fetched->size(), c.limit);
    } else {
      ASSERT_FALSE(fetched) << c.path;
      EXPECT_EQ(fetched.error(), *c.failure) << c.path << ": " << fetched.error().text;
    }
  }
  // A cut answer counts as unreachable and must not pass as a short file. The wording after the
  // path depends on how the connection failed, so only the start is compared.
  auto cut = fetcher().fetch_catalogue_file("cut.json", mk::kFileLimit, mk::FetchPurpose::Plain);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, K::Unreachable);
  EXPECT_TRUE(cut.error().text.starts_with("cut.json: ")) << cut.error().text;
}

TEST_F(MarketplaceTest, TheClientReadsItsAddressFromTheTestServers) {
  const auto servers = folder_->path() / "servers.json";
  // `base()` already ends in a slash, so the address written here ends in three; the client's base
  // must come out with a single one before `v1`.
  base::write_test_file(servers, R"({"marketplace":")" + base() + R"(//"})");
  ::setenv("CHORDOVA_TEST_SERVERS", servers.c_str(), 1);
  // The address is taken while the marketplace is made, so the variable can be unset straight
  // after and doesn't reach the other tests.
  auto m = make_marketplace("0.9.0");
  ::unsetenv("CHORDOVA_TEST_SERVERS");
  const auto& client = std::get<CatalogueClient>(m->client);
  EXPECT_EQ(client.base, "https://127.0.0.1:" + std::to_string(port_) + "/v1");
  EXPECT_EQ(client.user_agent, "Chordova/0.9.0 (Linux)");
}

TEST_F(MarketplaceTest, CatalogueAnswersAcceptedPacksAndLogsTheRest) {
  base::TestLogCapture log("marketplace-catalogue");
  Outcome answer = service_.call("marketplace_catalogue");
  ASSERT_TRUE(answer.ok) << answer.body;
  auto json = answer.json();
  ASSERT_EQ(json["kinds"].size(), 2u);
  EXPECT_EQ(json["kinds"][0]["id"], "exercises");
  std::vector<std::string> ids;
  for (const auto& p : json["packs"]) ids.push_back(p["id"]);
  // `tomorrow` stays in the list although it needs a newer app; it is marked by `needsNewer`, not
  // dropped like the faulty entries logged below.
  EXPECT_EQ(ids, (std::vector<std::string>{"warm-ups", "cafe-blues", "tomorrow", "big", "bigger"}));
  // Compares the dumped text, so the order of the keys counts as well as their values: moving a
  // field in `card_json` fails here.
  EXPECT_EQ(json["packs"][0].dump(),
            R"({"id":"warm-ups","version":3,"kind":"exercises","title":"Warm-ups","subtitle":"Ten minutes before you play",)"
            R"("colour":"#3a6ea5","cover":"warm.png","style":["Rock"],"technique":["Alternate picking"],"level":"Beginner",)"
            R"("tuning":"Standard","price":{"free":true},"rating":{"stars":4.5,"count":12},"minApp":"0.1.0",)"
            R"("added":"2026-03-01","summary":{"exercises":["Notes","Hammer-ons","Slides"],"text":"Three short drills"},)"
            R"("needsNewer":false})");
  EXPECT_TRUE(json["packs"][2]["needsNewer"]);
  EXPECT_FALSE(json["packs"][2].contains("cover"));
  EXPECT_EQ(json["start"][1]["packs"], Json::parse(R"(["cafe-blues","warm-ups"])"));
  // Reading the catalogue leaves the library alone, so no event may follow.
  EXPECT_TRUE(answer.events.empty());
  const std::string text = log.text();
  EXPECT_NE(text.find("marketplace: pack red-pack: its colour red is not #rrggbb, left out"), std::string::npos) << text;
  EXPECT_NE(text.find("marketplace: pack #5: no kind, left out"), std::string::npos);
  EXPECT_NE(text.find("marketplace: pack routine-pack: its kind routines has no packs yet, left out"), std::string::npos);
  // `song-pack` is absent from the ids above and must not be logged either, unlike the three packs
  // before it, which each leave a line.
  EXPECT_EQ(text.find("song-pack"), std::string::npos);
}

TEST_F(MarketplaceTest, RefusalsAnswerTheirCodes) {
  // `rules` decides how the server answers, and `logged` is looked for as a part of the log,
  // because the wording after a cut connection isn't fixed. The 403 gives `unreadable` since the
  // server did answer; in these cases 5xx statuses and the cut connection give `unreachable`.
  struct Case {
    const char* rules;
    const char* command;
    const char* args;
    const char* code;
    const char* logged;
  } cases[] = {
      {R"({"catalogue.json":{"status":503}})", "marketplace_catalogue", "{}", "unreachable",
       "marketplace: catalogue.json can't be reached: catalogue.json: answered 503"},
      {R"({"catalogue.json":{"status":403}})", "marketplace_pack_lines", R"({"pack":"warm-ups"})", "unreadable",
       "marketplace: catalogue.json can't be read: catalogue.json: answered 403"},
      {"{}", "marketplace_pack_lines", R"({"pack":"Warm-ups"})", "unreadable",
       "marketplace: pack Warm-ups can't be read: not in the catalogue"},
      {R"({"packs/warm-ups/3/pack.json":{"cut":true}})", "marketplace_pack_lines", R"({"pack":"warm-ups"})",
       "unreachable", "marketplace: pack warm-ups can't be reached: packs/warm-ups/3/pack.json: "},
      {R"({"kinds/drum-beats.json":{"status":500}})", "marketplace_page", R"({"page":{"kind":"drum-beats"}})",
       "unreachable", "marketplace: kind drum-beats can't be reached: kinds/drum-beats.json: answered 500"},
      {"{}", "marketplace_exercise_file", R"({"pack":"warm-ups","item":"../x.gp5","why":"listen"})", "unreadable",
       "marketplace: pack warm-ups can't be read: not a pack's file: ../x.gp5"},
      {"{}", "marketplace_image", R"({"name":"cafe.gif"})", "unreadable",
       "marketplace: an image can't be read, drawn instead: cafe.gif: not PNG, JPEG or WebP"},
      {R"({"images/warm.png":{"status":502}})", "marketplace_image", R"({"name":"warm.png"})", "unreachable",
       "marketplace: an image can't be read, drawn instead: images/warm.png: answered 502"},
  };
  for (const auto& c : cases) {
    // Each case writes the whole rules file again, so a failure set for one case is gone in the
    // next.
    rules(c.rules);
    base::TestLogCapture log("marketplace-refusals");
    Outcome answer = service_.call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
    EXPECT_EQ(answer.text(), c.code) << c.command << " " << c.args;
    const std::string text = log.text();
    EXPECT_NE(text.find(c.logged), std::string::npos) << c.command << " " << c.args << "\n" << text;
  }
}

TEST_F(MarketplaceTest, NewerFormatNeedsANewerApp) {
  const std::string kept = read_text(root() / "catalogue.json");
  // The suite shares this file, so it is put back before the first check. Only the two calls in
  // between see format 2.
  base::write_test_file(root() / "catalogue.json", R"({"format":2})");
  base::TestLogCapture log("marketplace-newer");
  Outcome catalogue = service_.call("marketplace_catalogue");
  Outcome added = add("warm-ups", "notes.gp5 hammer.gp5 slides.gp5");
  base::write_test_file(root() / "catalogue.json", kept);
  // One cause gives two codes: the catalogue command says that a newer app is needed, while the
  // add answers `failed` and leaves the reason to the log.
  EXPECT_EQ(catalogue.text(), "needs_newer_app");
  EXPECT_EQ(added.text(), "failed");
  const std::string text = log.text();
  EXPECT_NE(text.find("INFO"), std::string::npos);
  EXPECT_NE(text.find("marketplace: catalogue.json needs a newer Chordova"), std::string::npos) << text;
  EXPECT_NE(text.find("marketplace: pack warm-ups couldn't be added: the catalogue needs a newer Chordova"),
            std::string::npos);
}

TEST_F(MarketplaceTest, PagesLinesFilesAndImages) {
  Outcome page = service_.call("marketplace_page", R"({"page":{"pack":"warm-ups"}})");
  ASSERT_TRUE(page.ok) << page.body;
  EXPECT_EQ(page.json()["pack"]["blocks"].size(), 5u);
  EXPECT_EQ(page.json()["pack"]["exercises"][1].dump(),
            R"({"name":"Hammer-ons","target":100,"item":"hammer.gp5","bars":{"first":2,"last":2},"track":0})");
  Outcome kind = service_.call("marketplace_page", R"({"page":{"kind":"routines"}})");
  EXPECT_EQ(kind.json()["kind"]["blocks"].size(), 2u);
  Outcome lines = service_.call("marketplace_pack_lines", R"({"pack":"cafe-blues"})");
  EXPECT_EQ(lines.json().size(), 2u);

  // The page calls above made requests too; removing the log leaves only those of the two file
  // reads to compare.
  std::filesystem::remove(root() / "_requests.log");
  Outcome listen = service_.call("marketplace_exercise_file", R"({"pack":"warm-ups","item":"notes.gp5","why":"listen"})");
  Outcome settings =
      service_.call("marketplace_exercise_file", R"({"pack":"warm-ups","item":"notes.gp5","why":"settings"})");
  ASSERT_TRUE(listen.bytes && settings.bytes);
  EXPECT_EQ(listen.body, read_text(CHORDOVA_TESTDATA_DIR "/guitarpro/guitarpro5/notes.gp5"));
  // Each file read costs three requests, as the catalogue and the pack's own file are read again
  // every time. Only the exercise file itself carries `?listen`, so the reads leading up to it
  // aren't marked as listening.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/v1/catalogue.json", "/v1/packs/warm-ups/3/pack.json",
                                               "/v1/packs/warm-ups/3/notes.gp5?listen", "/v1/catalogue.json",
                                               "/v1/packs/warm-ups/3/pack.json", "/v1/packs/warm-ups/3/notes.gp5"}));

  // The signature's 8 bytes plus 5242872 of filling make exactly 5242880, the largest image
  // allowed. The filling is no real picture, which shows that only the leading bytes are judged.
  base::write_test_file(root() / "images" / "exact.png",
                        std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5'242'880 - 8, 'p'));
  Outcome exact = service_.call("marketplace_image", R"({"name":"exact.png"})");
  EXPECT_TRUE(exact.ok && exact.bytes && exact.body.size() == 5'242'880u);
  std::filesystem::remove(root() / "_requests.log");
  // The four backslashes are two in the JSON text and one in the name the command gets. All five
  // names must be turned away before the fetch, as the empty log confirms.
  for (const char* bad : {"", ".png", "../a.png", "a/b.png", "a\\\\b.png"}) {
    Outcome refused = service_.call("marketplace_image", std::string(R"({"name":")") + bad + "\"}");
    EXPECT_EQ(refused.text(), "unreadable") << bad;
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(MarketplaceTest, BadArgumentsAreTheDispatchersError) {
  // In the `page` cases, two keys, no key, an unknown kind and an unknown key each fail while the
  // arguments are read, before a worker is started.
  struct Case {
    const char* command;
    const char* args;
  } cases[] = {
      {"marketplace_page", R"({"page":{"pack":"warm-ups","kind":"routines"}})"},
      {"marketplace_page", R"({"page":{}})"},
      {"marketplace_page", R"({"page":{"kind":"songs"}})"},
      {"marketplace_page", R"({"page":{"song":"x"}})"},
      {"marketplace_exercise_file", R"({"pack":"warm-ups","item":"notes.gp5","why":"keep"})"},
      {"marketplace_add", R"({"id":"warm-ups","practices":[]})"},
      {"marketplace_add", R"({"id":"warm-ups","practices":{"notes.gp5":{"countIn":3}}})"},
  };
  for (const auto& c : cases) {
    Outcome answer = service_.call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_TRUE(answer.text().starts_with("invalid args `")) << c.args << ": " << answer.text();
  }
  EXPECT_TRUE(requests().empty());
  // A repeated item keeps its last settings.
  Outcome repeated = service_.call(
      "marketplace_add", R"({"id":"cafe-blues","practices":{"bends.gp5":{"countIn":3},"bends.gp5":{},"vibrato.gp5":{}}})");
  // `countIn` 3 is refused when it stands alone in the table above, so success here shows that the
  // first settings were dropped before they were read.
  EXPECT_TRUE(repeated.ok) << repeated.body;
}

TEST_F(MarketplaceTest, AddPutsThePackInItsFolderAndAddsOnlyWhatIsMissing) {
  EXPECT_EQ(service_.call("marketplace_packs_in_library").body, "[]");
  base::TestLogCapture log("marketplace-add");
  Outcome first = add("warm-ups", "notes.gp5 hammer.gp5 slides.gp5");
  ASSERT_TRUE(first.ok) << first.body;
  EXPECT_TRUE(first.changed());
  auto added = exercises();
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(service_.call("marketplace_packs_in_library").body,
            R"([{"id":"warm-ups","items":["hammer.gp5","notes.gp5","slides.gp5"]}])");

  // The event comes even though nothing was added, because the add announces after its second hold
  // and before it looks at the result.
  Outcome again = add("warm-ups", "notes.gp5 hammer.gp5 slides.gp5");
  EXPECT_EQ(again.text(), "already_added");
  EXPECT_TRUE(again.changed());

  // Deleting one exercise leaves the pack partly in the library, the case in which an add must
  // fill the gap instead of answering `already_added`.
  const auto hammer = std::find_if(added.begin(), added.end(), [](const auto& e) { return e.name == "Hammer-ons"; });
  ASSERT_NE(hammer, added.end());
  ASSERT_TRUE(store::delete_exercise(service_.library(), hammer->id));
  std::filesystem::remove(root() / "_requests.log");
  Outcome refill = add("warm-ups", "hammer.gp5");
  ASSERT_TRUE(refill.ok) << refill.body;
  // The items still held aren't fetched, and settings for the missing one are enough. The
  // catalogue is read without a mark, while the pack's file and the exercise carry `?add`.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/v1/catalogue.json", "/v1/packs/warm-ups/3/pack.json?add",
                                               "/v1/packs/warm-ups/3/hammer.gp5?add"}));
  auto now = exercises();
  ASSERT_EQ(now.size(), 3u);
  for (const auto& e : now) {
    // The refilled exercise must join the folder of the first add rather than start a new one. Its
    // place is 2 because it stands second in the pack, after Notes, and not last as the newest
    // arrival.
    EXPECT_EQ(e.folder_id, added[0].folder_id) << e.name;
    if (e.name == "Hammer-ons") {
      ASSERT_TRUE(e.pack);
      EXPECT_EQ(e.pack->place, 2u);
    }
  }
  EXPECT_NE(log.text().find("marketplace: pack warm-ups added, 1 exercises"), std::string::npos);
}

// This thread holds the library while it calls the command. If the handler waited for the library
// itself, `invoke` would not return and the test would hang here.
TEST_F(MarketplaceTest, PacksInLibraryNeverWaitsOnTheDeliveringThread) {
  std::mutex m;
  std::condition_variable done;
  std::optional<platform::IpcAnswer> answer;
  {
    auto held = service_.state()->lock();  // as an add writing its files would
    platform::IpcRequest request;
    request.command = "marketplace_packs_in_library";
    request.body = "{}";
    ASSERT_TRUE(service_.dispatcher().invoke(std::move(request), [&](platform::IpcAnswer a) {
      std::lock_guard<std::mutex> l(m);
      answer = std::move(a);
      done.notify_all();
    }));
    std::lock_guard<std::mutex> l(m);
    // The answer can't be there yet, since the worker needs the library that `held` keeps until
    // the end of this block. `m` guards `answer` because the worker's thread writes it.
    EXPECT_FALSE(answer) << "answered while the library was held";
  }
  std::unique_lock<std::mutex> l(m);
  // The answer may arrive before this wait begins; the predicate is tested first, so a
  // notification already sent isn't missed.
  done.wait(l, [&] { return answer.has_value(); });
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->json, "[]");
}

TEST_F(MarketplaceTest, ARefusedAddLeavesNoTrace) {
  // The cases fail at different depths: `red-pack` at the lookup in the catalogue, the 404 only
  // when the pack's second file is fetched. What was downloaded by then must not reach the library
  // or its folder.
  struct Case {
    const char* name;
    const char* rules;
    const char* id;
    const char* items;
    const char* logged;
  } cases[] = {
      {"second file 404", R"({"packs/warm-ups/3/hammer.gp5":{"status":404}})", "warm-ups",
       "notes.gp5 hammer.gp5 slides.gp5", "packs/warm-ups/3/hammer.gp5: not there"},
      {"missing settings", "{}", "warm-ups", "notes.gp5 slides.gp5", "warm-ups: the file hammer.gp5 has no settings"},
      {"needs newer", "{}", "tomorrow", "later.gp5", "the catalogue needs a newer Chordova"},
      {"not listed", "{}", "red-pack", "x.gp5", "not in the catalogue"},
      {"over the budget", "{}", "bigger", "a.gp5 b.gp5", "bigger: its files are larger than 100 MB together"},
  };
  // The cases share one library, so its staying empty after each of them also shows that nothing
  // builds up over several failures.
  for (const auto& c : cases) {
    rules(c.rules);
    base::TestLogCapture log("marketplace-refused");
    Outcome answer = add(c.id, c.items);
    EXPECT_EQ(answer.text(), "failed") << c.name;
    // All of these fail before the second hold, so the event that follows it isn't sent.
    EXPECT_TRUE(answer.events.empty()) << c.name;
    EXPECT_TRUE(exercises().empty()) << c.name;
    EXPECT_EQ(exercise_files(), 0u) << c.name;
    EXPECT_NE(log.text().find(std::string("marketplace: pack ") + c.id + " couldn't be added: " + c.logged),
              std::string::npos)
        << c.name;
  }
  // The counterpart to `bigger`: `big` stays inside the budget and is added to the same library,
  // which the earlier failures have left usable.
  Outcome exact = add("big", "a.gp5 b.gp5");
  ASSERT_TRUE(exact.ok) << exact.body;
  EXPECT_EQ(exercise_files(), 2u);
}

TEST_F(MarketplaceTest, WithoutAClientNothingIsRequested) {
  auto none = std::make_shared<Marketplace>();
  none->version = "1.0.0";
  // The variant holds a text instead of a client here; the commands log this text as their reason.
  none->client = std::string(kNoClient);
  // A second service is needed, as the one from `SetUp` already has a market with a working
  // client.
  Service other;
  other.open_library();
  other.app().manage(none);
  install_marketplace_commands(other.dispatcher());
  base::TestLogCapture log("marketplace-no-client");
  EXPECT_EQ(other.call("marketplace_catalogue").text(), "unreadable");
  EXPECT_EQ(other.call("marketplace_image", R"({"name":"warm.png"})").text(), "unreadable");
  EXPECT_EQ(add_in(other, "warm-ups", "notes.gp5").text(), "failed");
  // The server is running and would have logged a request, so the empty list means that the
  // commands stopped before sending one.
  EXPECT_TRUE(requests().empty());
  const std::string text = log.text();
  EXPECT_NE(text.find("marketplace: catalogue.json can't be read: no HTTPS client could be made"), std::string::npos);
  EXPECT_NE(text.find("marketplace: pack warm-ups couldn't be added: no HTTPS client could be made"), std::string::npos);
}

}  // namespace
}  // namespace chordova::app::marketplace

namespace chordova::app::marketplace {
namespace {

// Builds the structures by hand and needs no server, so it also runs where the suite above is
// skipped for want of test data.
TEST(MarketplaceAnswers, CardsLeaveOutWhatIsMissingAndWriteNonFiniteStarsAsNull) {
  chordova::marketplace::Card card;
  card.id = "p";
  // Infinity keeps the rating present but its stars unwritable, which separates a null inside
  // `rating` from a card that has no `rating` key.
  card.rating = chordova::marketplace::Rating{std::numeric_limits<float>::infinity(), 3};
  Json json = card_json(card);
  EXPECT_TRUE(json["rating"]["stars"].is_null());
  EXPECT_EQ(json["rating"]["count"], 3);
  EXPECT_FALSE(json.contains("cover"));
  card.rating.reset();
  EXPECT_FALSE(card_json(card).contains("rating"));
  // The empty `along` and the missing bars must leave no keys behind, and track 0 must still be
  // written: zero is a value here, not an absence.
  chordova::marketplace::PackLine line{"One", "a.gp5", {}, std::nullopt, 90, 0};
  EXPECT_EQ(line_json(line).dump(), R"({"name":"One","target":90,"item":"a.gp5","track":0})");
}

}  // namespace
}  // namespace chordova::app::marketplace
