// The capped reader and the release notes against the loopback update server.
#include "app/updates/notes.h"

#include <gtest/gtest.h>

#include "base/test_temp_folder.h"
#include "testing/signer/update_server.h"

namespace chordova::app::updates {
namespace {

// One folder and one update server serve the whole suite, and each test starts with an empty notes
// folder. Files placed directly in the shared folder are not cleared between tests, which is why
// the tests that remember a version use different names, seen.json and seen2.json.
class NotesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new base::TestTempFolder();
    server_ = new chordova::testing::UpdateServer(folder_->path());
    ASSERT_TRUE(server_->ok());
    std::filesystem::create_directories(server_->root() / "notes");
  }
  static void TearDownTestSuite() {
    // The server was built on the folder's path, so it goes first.
    delete server_;
    delete folder_;
  }
  void SetUp() override {
    std::filesystem::remove_all(server_->root() / "notes");
    std::filesystem::create_directories(server_->root() / "notes");
  }
  Feed feed() const { return {server_->base(), build_https_client(30)}; }
  void publish(const std::string& name, const std::string& text) {
    base::write_test_file(server_->root() / "notes" / name, text);
  }
  // Dereferences the parse result unchecked, so the text has to be a valid version.
  static SemVer v(const char* text) { return *parse_semver(text); }

  static inline base::TestTempFolder* folder_ = nullptr;
  static inline chordova::testing::UpdateServer* server_ = nullptr;
};

TEST_F(NotesTest, CappedReads) {
  struct Case {
    std::string path;
    std::optional<std::size_t> body;  // absent: an error
    std::string error;
  };
  // The limit itself, 65536 bytes, is still accepted and one byte more is refused. The chunked
  // paths repeat this for answers that announce no length, where the size shows only while
  // reading. An empty body is a valid answer, not an error.
  const Case cases[] = {
      {"sized/65536", 65'536, ""},
      {"sized/65537", std::nullopt, "the answer is over 65536 bytes"},
      {"chunked/65536", 65'536, ""},
      {"chunked/70000", std::nullopt, "the answer is over 65536 bytes"},
      {"sized/0", 0, ""},
      {"status/304", std::nullopt, "the feed answered 304"},
      {"status/500", std::nullopt, "the feed answered 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = get_capped(feed(), c.path);
    if (c.body) {
      ASSERT_TRUE(answer) << answer.error();
      ASSERT_TRUE(std::holds_alternative<std::string>(*answer));
      EXPECT_EQ(std::get<std::string>(*answer).size(), *c.body);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.error);
    }
  }
  // A file that does not exist comes back as a successful NotThere, apart from the error cases
  // above, because callers treat it differently.
  auto missing = get_capped(feed(), "notes/9.9.9.md");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(std::holds_alternative<NotThere>(*missing));
}

TEST_F(NotesTest, BlocksArriveOneByOneAndHeadersAreChecked) {
  auto client = build_https_client(30);
  auto stream = http_get_blocking(*client, server_->base() + "/chunked/70000");
  ASSERT_TRUE(stream) << stream.error();
  EXPECT_EQ((*stream)->status(), 200);
  // A chunked answer has no length to report, unlike the sized one further down.
  EXPECT_FALSE((*stream)->length());
  std::size_t total = 0, blocks = 0;
  while (auto block = (*stream)->next()) {
    total += block->size();
    ++blocks;
    EXPECT_LE(block->size(), 16'384u);
  }
  // The loop ends when no block comes, which alone does not tell a complete body from a broken
  // one, so the error is checked as well.
  EXPECT_TRUE((*stream)->error().empty());
  EXPECT_EQ(total, 70'000u);
  // Four blocks of at most 16384 bytes hold 65536, so 70000 bytes need at least five.
  EXPECT_GE(blocks, 5u);
  auto sized = http_get_blocking(*client, server_->base() + "/sized/10");
  ASSERT_TRUE(sized);
  EXPECT_EQ((*sized)->length(), 10u);
  // A line break in a value, a space in a name and the DEL character must each stop the request,
  // as the first would otherwise let a value add a header line. A tab inside a value is allowed,
  // as the next check shows.
  for (const auto& header : {std::pair<std::string, std::string>{"User-Agent", "a\r\nX-Evil: 1"},
                             {"Bad Name", "v"}, {"X", std::string("a\x7f")}})
    EXPECT_FALSE(http_get_blocking(*client, server_->base() + "/sized/1", header));
  EXPECT_TRUE(http_get_blocking(*client, server_->base() + "/sized/1", std::pair<std::string, std::string>{"User-Agent", "a\tb"}));
  // Expects the connection to fail. Only the "context: cause" shape of the message is checked,
  // since the wording of the cause can vary by system.
  auto refused = http_get_blocking(*client, "https://127.0.0.1:1/x");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(": "), std::string::npos) << refused.error();
}

TEST_F(NotesTest, OwedNotesInOrder) {
  // With 1.2.0 seen and 1.4.0 running, only 1.3.0 and 1.4.0 remain: 1.1.0 and 1.2.0 are not newer
  // than the seen one, 1.5.0 is above the running one, the beta is a pre-release, the second 1.3.0
  // is a duplicate, and 7 and "x" are no versions.
  publish("index.json", R"(["1.1.0","1.2.0","1.3.0","1.3.0","1.4.0","1.5.0","1.4.1-beta.1",7,"x"])");
  publish("1.3.0.md", "three");
  publish("1.4.0.md", "four");
  WhatsNew state(folder_->path() / "seen.json", v("1.4.0"), OwedAfter{v("1.2.0")});
  auto answer = whats_new(state, feed());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"version":"1.4.0","notes":["three","four"]})");
  // Answering clears nothing: a second call answers the same.
  EXPECT_EQ(whats_new(state, feed())->dump(), answer->dump());

  // With one of two notes gone the other is still shown; only when both are gone does the call
  // fail.
  std::filesystem::remove(server_->root() / "notes/1.3.0.md");
  EXPECT_EQ(whats_new(state, feed())->dump(), R"({"version":"1.4.0","notes":["four"]})");
  std::filesystem::remove(server_->root() / "notes/1.4.0.md");
  auto none = whats_new(state, feed());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "none of the notes could be read");
  EXPECT_EQ(whats_new_running(state, feed()).error(), "the notes of 1.4.0 could not be read: they are not in the feed");
  // The byte 0xff can't occur in UTF-8, so the note is found but refused as text.
  publish("1.4.0.md", "\xff\xfe");
  EXPECT_EQ(whats_new_running(state, feed()).error(), "the notes of 1.4.0 could not be read: they are not text");

  // Clearing the debt makes the next call answer null before it asks the server for anything.
  mark_notes_seen(state);
  EXPECT_EQ(whats_new(state, feed())->dump(), "null");
}

TEST_F(NotesTest, IndexFailuresAndAMissingIndex) {
  // OwedFromStart sets no lower bound, so the results below come from the index alone.
  WhatsNew state(folder_->path() / "seen2.json", v("1.4.0"), OwedFromStart{});
  publish("index.json", R"({"a":1})");
  auto object = whats_new(state, feed());
  ASSERT_FALSE(object);
  EXPECT_TRUE(object.error().starts_with("the list of notes could not be read: ")) << object.error();
  std::filesystem::remove(server_->root() / "notes/index.json");
  EXPECT_EQ(whats_new(state, feed())->dump(), "null");  // 404: nothing listed, the running version seen
  // Both halves of marking are checked: the version written to the file and the debt cleared in
  // memory.
  EXPECT_TRUE(std::filesystem::exists(folder_->path() / "seen2.json"));
  EXPECT_TRUE(std::holds_alternative<NothingOwed>(*state.owed.lock()));
}

// Needs no server, so it stands outside the fixture. The helper puts a space after each version,
// hence the trailing one in the expected texts.
TEST(NotesOrder, OwedVersions) {
  auto v = [](const char* t) { return *parse_semver(t); };
  auto texts = [](const std::vector<SemVer>& list) {
    std::string out;
    for (const auto& s : list) out += s.text() + " ";
    return out;
  };
  EXPECT_EQ(texts(owed_versions({v("1.4.0"), v("1.1.0"), v("1.4.0")}, std::nullopt, v("1.4.0"))), "1.1.0 1.4.0 ");
  // A pre-release sorts before its release, so 1.4.0 is still ahead of the running beta.
  EXPECT_EQ(texts(owed_versions({v("1.4.0")}, std::nullopt, v("1.4.0-beta.2"))), "");
  // The seen version itself is not owed again.
  EXPECT_EQ(texts(owed_versions({v("1.2.0"), v("1.3.0")}, v("1.2.0"), v("2.0.0"))), "1.3.0 ");
}

}  // namespace
}  // namespace chordova::app::updates
