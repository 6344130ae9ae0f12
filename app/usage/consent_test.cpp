/*
 * Tests the kept answer, the change of consent and the starting of outside programs. The consent
 * tests use real files in a temporary folder and a Usage without a queue, so clearing shows up as
 * a folder that is gone. The main one is a single story whose steps build on each other: errors
 * on, usage on as well, both off, then a call that gives neither. The last test runs small shell
 * scripts through spawn_reaped.
 */
#include "app/usage/consent.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/reports/last_start.h"
#include "app/reports/reports.h"
#include "app/usage/process.h"
#include "app/usage/testing/usage_fixture.h"
#include "app/usage/words.h"
#include "base/test_temp_folder.h"

namespace chordova::app::usage {
namespace {

// A missing file reads as an empty text.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SharingFile, ReadsSilentlyToTheDefault) {
  base::TestTempFolder folder;
  const auto file = folder.path() / "sharing.json";
  // The first id has 31 digits, one too few, so it is dropped and takes the usage switch with it,
  // while asked survives. The second has 32 and passes with capitals and an unknown field beside
  // it. A doubled field or broken text loses everything, asked included.
  struct Case {
    std::string text;
    bool asked, errors, usage;
    bool id;
  } cases[] = {
      {R"({"usageStatistics":true,"id":"0123456789abcdef0123456789abcde","asked":true})", true, false, false, false},
      {R"({"asked":true,"errorReports":true,"usageStatistics":true,"id":"0123456789ABCDEF0123456789abcdef","x":1})",
       true, true, true, true},
      {R"({"asked":true,"asked":true})", false, false, false, false},
      {"not json", false, false, false, false},
  };
  for (const auto& c : cases) {
    base::write_test_file(file, c.text);
    const Answer a = read_sharing_answer(file);
    EXPECT_EQ(a.asked, c.asked) << c.text;
    EXPECT_EQ(a.error_reports, c.errors) << c.text;
    EXPECT_EQ(a.usage_statistics, c.usage) << c.text;
    EXPECT_EQ(a.id.has_value(), c.id) << c.text;
  }
  EXPECT_FALSE(read_sharing_answer(folder.path() / "missing.json").asked);
}

TEST(SharingAnswer, StoresClearsAndFollowsTheLastStart) {
  testing::LogCapture log("usage-consent");
  base::TestTempFolder home;
  const auto config = home.path() / "config";
  auto sharing = std::make_shared<Sharing>(config / "sharing.json", Answer{});
  reports::ErrorReports errors;
  errors.folder = config / "error-reports-waiting";
  Usage usage;
  usage.folder = config / "usage-waiting";
  *usage.session_id.lock() = "first";
  int sessions = 0;
  // The context only refers to sharing, errors and usage, so they must outlive it. The callback
  // counts how often session events would start.
  ConsentContext context{*sharing, errors, usage, config, "0.9.0", [&] { ++sessions; }};
  reports::write_last_start(config, reports::LastStart{5, std::nullopt, std::string("0.9.0"), true});
  // Both folders are made beforehand, so that a missing one later proves it was cleared.
  std::filesystem::create_directories(*usage.folder);
  std::filesystem::create_directories(*errors.folder);

  // Errors on and usage off, so just the usage folder may go.
  auto state = sharing_answer(context, true, false);
  EXPECT_EQ(state.dump(), R"({"available":true,"asked":true,"errorReports":true,"usageStatistics":false})");
  const std::string file = read_file(config / "sharing.json");
  // The id is random, so it is taken from the file and put into the expected text.
  const auto id = base::Json::parse(file)["id"].get<std::string>();
  EXPECT_EQ(file, R"({"asked":true,"errorReports":true,"usageStatistics":false,"id":")" + id + R"("})");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_FALSE(std::filesystem::exists(*usage.folder));
  EXPECT_TRUE(std::filesystem::exists(*errors.folder));
  // With usage off, the version and the end mark written above are taken out of the last start's
  // record.
  EXPECT_FALSE(reports::read_last_start(config)->version);
  EXPECT_FALSE(reports::read_last_start(config)->ended);

  // Usage switched on: the same id, a new session and its opening events.
  state = sharing_answer(context, std::nullopt, true);
  // Error reports were on already, so an id was stored and is kept instead of the newly drawn one.
  EXPECT_EQ(base::Json::parse(read_file(config / "sharing.json"))["id"], id);
  EXPECT_NE(*usage.session_id.lock(), "first");
  EXPECT_EQ(sessions, 1);
  EXPECT_EQ(reports::read_last_start(config)->version, std::optional<std::string>("0.9.0"));

  // Both off: no id, both kinds of waiting data cleared.
  std::filesystem::create_directories(*usage.folder);
  // The usage folder was made again just before, since the first answer had removed it; the errors
  // folder is still there from the beginning.
  sharing_answer(context, false, false);
  EXPECT_EQ(read_file(config / "sharing.json"), R"({"asked":true,"errorReports":false,"usageStatistics":false,"id":null})");
  EXPECT_FALSE(std::filesystem::exists(*usage.folder));
  EXPECT_FALSE(std::filesystem::exists(*errors.folder));
  // Neither given: only asked.
  EXPECT_EQ(sharing_answer(context, std::nullopt, std::nullopt)["asked"], true);
  // Neither turning off nor the call without switches starts a session.
  EXPECT_EQ(sessions, 1);
  const std::string text = log.text();
  EXPECT_NE(text.find("error reports on, usage statistics off"), std::string::npos);
  EXPECT_NE(text.find("error reports off, usage statistics off"), std::string::npos);
}

TEST(SharingAnswer, WithoutAFolderHoldsForTheRun) {
  testing::LogCapture log("usage-consent-nofolder");
  auto sharing = std::make_shared<Sharing>(std::nullopt, Answer{});
  reports::ErrorReports errors;
  Usage usage;
  // Without a config folder there is no last start to update, and the empty callback must be
  // skipped although usage is switched on.
  ConsentContext context{*sharing, errors, usage, std::nullopt, "0.9.0", nullptr};
  EXPECT_EQ(sharing_answer(context, false, true)["usageStatistics"], true);
  EXPECT_TRUE(sharing_snapshot(*sharing).usage_statistics);
  EXPECT_NE(log.text().find("the answer about what may be sent could not be kept: no config folder"),
            std::string::npos);
}

TEST(OpenExternally, StartsReapsAndEndsWhatHangs) {
  base::TestTempFolder folder;
  const auto bin = folder.path() / "bin";
  std::filesystem::create_directories(bin);
  // Writes its arguments to a file next to itself, named after the script, which is read at the
  // end.
  base::write_test_file(bin / "opener", "#!/bin/sh\necho \"$@\" > \"$0.args\"\n");
  // With exec the sleep takes the shell's place, so ending the started process ends the sleep and
  // leaves no child behind.
  base::write_test_file(bin / "hanger", "#!/bin/sh\nexec sleep 60\n");
  std::filesystem::permissions(bin / "opener", std::filesystem::perms::owner_all);
  std::filesystem::permissions(bin / "hanger", std::filesystem::perms::owner_all);
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    std::optional<bool> ended;
  };
  for (const char* program : {"opener", "hanger"}) {
    // Shared with the callback, so it stays valid if a failed assertion leaves the test before the
    // callback has run.
    auto wait = std::make_shared<Wait>();
    // Only the hanging script gets the short limit of 300 milliseconds; the other has the normal
    // one.
    auto error = spawn_reaped((bin / program).string(), {"https://example.invalid/privacy"},
                              std::string(program) == "hanger" ? std::chrono::milliseconds(300) : kCommandLimit, [wait](bool ended) {
                                std::lock_guard<std::mutex> l(wait->m);
                                wait->ended = ended;
                                wait->cv.notify_all();
                              });
    ASSERT_FALSE(error) << *error;
    std::unique_lock<std::mutex> l(wait->m);
    // The condition is checked before waiting, so a callback that came first is not missed.
    wait->cv.wait(l, [&] { return wait->ended.has_value(); });
    // False means the limit ended the program.
    if (std::string(program) == "hanger") EXPECT_FALSE(*wait->ended);
  }
  EXPECT_EQ(read_file(bin / "opener.args"), "https://example.invalid/privacy\n");
  // A program that cannot be started is reported by the returned error, without waiting for a
  // callback.
  EXPECT_TRUE(spawn_reaped((bin / "missing").string(), {}, std::chrono::milliseconds(10)).has_value());
}

}  // namespace
}  // namespace chordova::app::usage
