// One whole check against the loopback update server: the steps it reports,
// their log lines and levels, the marker, and what is left on disk.
#include "app/updates/feed_check.h"

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/test_temp_folder.h"
#include "testing/signer/minisign_signer.h"
#include "testing/signer/update_server.h"

namespace chordova::app::updates {
namespace {
namespace fs = std::filesystem;
using chordova::testing::sign_minisign;
using chordova::testing::to_base64;

// Builds a gzip-compressed tar in memory with one executable, bin/chordova, as its content. The 64
// KiB buffer is far more than this tiny script needs.
std::string package() {
  std::string out(1 << 16, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "bin/chordova");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0755);
  const std::string body = "#!/bin/sh\n";
  // The size is stored in the tar header, which is written ahead of the data.
  archive_entry_set_size(entry, static_cast<la_int64_t>(body.size()));
  archive_write_header(a, entry);
  archive_write_data(a, body.data(), body.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  // `used` is final only after closing, which flushes the compressor and writes the end of the
  // archive.
  out.resize(used);
  return out;
}

// Sorted, because directory order is unspecified. A folder that cannot be opened gives an empty
// list instead of an exception.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs check_update_feed against a local server with a fixed clock and a log kept in lines_. Tests
// publish a feed, call check() and compare the returned state, the log lines and the files under
// data_.
class FeedCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    // Version 1.3.0 stands as the installed one, so a refused package has something to leave
    // untouched.
    fs::create_directories(data_ / "versions/1.3.0/bin");
    fs::create_symlink("1.3.0", data_ / "versions/current");
    // The fixed day lies in ISO week 2026-W07, which the marker test counts on.
    updates_.env.now = [] { return WallClock::time_point(std::chrono::seconds(1'770'854'400)); };  // 2026-02-12
    // The level becomes a leading letter, so one text comparison covers level, target and message.
    updates_.env.log = [this](base::LogLevel level, std::string_view target, const std::string& text) {
      lines_.push_back(std::string(level == base::LogLevel::Error ? "E " : level == base::LogLevel::Warn ? "W " : "I ") +
                       std::string(target) + " " + text);
    };
    settings_ = {data_, data_ / "versions", server_.base(), key_.pubkey, "1.3.0"};
  }

  // The served bytes and the signature are separate arguments, so that a case can make them
  // disagree.
  void publish(const std::string& version, const std::string& served, const std::string& signature) {
    base::write_test_file(server_.root() / "p.tar.gz", served);
    base::write_test_file(server_.root() / "latest.json",
                          R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":")" + server_.base() +
                              R"(/p.tar.gz","signature":")" + signature + R"("}}})");
  }

  // A user's check, to its end.
  UpdateState check() {
    lines_.clear();
    *updates_.current.lock() = {UpdateKind::checking, "", true};
    // Blocks until the check is over, so the state read next is its outcome.
    check_update_feed(updates_, settings_);
    return update_state(updates_);
  }

  base::TestTempFolder folder_;
  // Members are built in order of declaration, so folder_ has to come before the server that takes
  // its path.
  chordova::testing::UpdateServer server_{folder_.path()};
  fs::path data_ = folder_ / "data";
  chordova::testing::SigningKey key_ = chordova::testing::make_signing_key();
  Updates updates_{UpdateEnv{}};
  FeedSettings settings_;
  std::vector<std::string> lines_;
};

TEST_F(FeedCheckTest, RefusedPackagesAreLoggedAndChangeNothing) {
  const std::string data = package();
  std::string flipped = data;
  // One changed bit keeps the length, so size alone cannot give the change away.
  flipped[flipped.size() / 2] ^= 1;
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
  };
  // The cases break the content, the key, the encoding, the signature's format and the signed
  // version in turn. In the last one the signature fits the bytes, but it names 1.3.0 while the
  // feed offers 1.4.0.
  const Case cases[] = {
      {"flipped byte", flipped, sign_minisign(key_, data, "version:1.4.0")},
      {"other key", data, sign_minisign(chordova::testing::make_signing_key(), data, "version:1.4.0")},
      {"bad base64", data, "%%%"},
      {"junk text", data, to_base64("junk")},
      {"no version", data, sign_minisign(key_, data, "timestamp:1")},
      {"1.3.0 signed for 1.4.0", data, sign_minisign(key_, data, "version:1.3.0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish("1.4.0", c.served, c.signature);
    EXPECT_EQ(check().kind, UpdateKind::failed);
    // The feed itself is in order, so its version is reported as found before the signature is
    // refused.
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[0], "I chordova_lib::updates::run Update check: version 1.4.0 found, installing it");
    EXPECT_TRUE(lines_[1].starts_with("E chordova_lib::updates::run Update 1.4.0 refused: its signature did not match ("))
        << lines_[1];
    // Neither a 1.4.0 folder nor a leftover of the attempt may remain.
    EXPECT_EQ(listing(data_ / "versions"), (std::vector<std::string>{"1.3.0", "current"}));
  }
  // Correctly signed, but older than the running 1.3.0, so it is not installed and the check ends
  // idle.
  publish("1.2.0", data, sign_minisign(key_, data, "version:1.2.0"));
  EXPECT_EQ(check().kind, UpdateKind::idle);
  EXPECT_EQ(lines_, std::vector<std::string>{"I chordova_lib::updates::run Update check: no newer version"});

  // The same bytes with a matching signature install, which shows that the refusals above came
  // from the signatures and the flipped byte.
  publish("1.4.0", data, sign_minisign(key_, data, "version:1.4.0"));
  EXPECT_EQ(check(), (UpdateState{UpdateKind::installed, "1.4.0", false}));
  EXPECT_EQ(fs::read_symlink(data_ / "versions/current"), "1.4.0");
}

TEST_F(FeedCheckTest, FeedFailuresKeepTheMarker) {
  // The week is one behind the clock's 2026-W07 and the month is current, so just the week is due,
  // and a rewrite would show in the text.
  base::write_test_file(data_ / "update-checked.json", R"({"answered":"2025-01-10","week":"2026-W06","month":"2026-02"})");
  struct Case {
    const char* name;
    std::string feed;
    std::string line;
  };
  // The last feed has 1024 * 1024 + 1 = 1,048,577 bytes, one more than the limit named in its
  // message.
  const Case cases[] = {
      {"junk", "not json", "E chordova_lib::updates::run Update check failed: the feed's answer is not JSON: "},
      {"no version", R"({"version":"v2"})", "E chordova_lib::updates::run Update check failed: the feed's version is not a version"},
      {"too big", std::string(1024 * 1024 + 1, ' '), "E chordova_lib::updates::run Update check failed: the feed's answer is over 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::write_test_file(server_.root() / "latest.json", c.feed);
    EXPECT_EQ(check().kind, UpdateKind::failed);
    // A feed that cannot be used ends the check at once, with no line about a found version.
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_TRUE(lines_[0].starts_with(c.line)) << lines_[0];
  }
  std::ifstream in(data_ / "update-checked.json");
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), R"({"answered":"2025-01-10","week":"2026-W06","month":"2026-02"})");

  // An accepted answer rewrites it with this week; only "week" was due.
  base::write_test_file(server_.root() / "latest.json", R"({"version":"1.3.0"})");
  // The offered version equals the running one: nothing to install, yet the answer counts and
  // updates the marker.
  EXPECT_EQ(check().kind, UpdateKind::idle);
  std::ifstream again(data_ / "update-checked.json");
  std::stringstream rewritten;
  rewritten << again.rdbuf();
  // The first answer's date and the month stay; the week moves from W06 to W07.
  EXPECT_EQ(rewritten.str(), "{\"answered\":\"2025-01-10\",\"week\":\"2026-W07\",\"month\":\"2026-02\"}\n");
  std::ifstream query(server_.root() / "last-query");
  std::stringstream asked;
  asked << query.rdbuf();
  // The query starts with "week", so neither "first" nor "month" was sent ahead of the system
  // fields.
  EXPECT_TRUE(asked.str().starts_with("week&os=linux&arch=")) << asked.str();
}

}  // namespace
}  // namespace chordova::app::updates
