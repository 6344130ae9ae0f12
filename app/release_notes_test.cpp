/*
 * Runs settle_release_notes against a temporary folder for each state the seen file and the update
 * marker can leave behind. Each row gives the files before the start, the running version, the
 * notes expected to be owed and the seen file expected afterwards. The last test covers a start
 * without a folder.
 */
#include "app/release_notes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/test_temp_folder.h"

namespace chordova::app {
namespace {

// Turns the owed variant into text, so that a failed row prints readably. The cast is there
// because the value sits behind a lock, which is taken through a non-const object; the value is
// copied out before the lock is released.
std::string owed_text(const updates::WhatsNew& whats_new) {
  const updates::NotesOwed owed = *const_cast<updates::WhatsNew&>(whats_new).owed.lock();
  if (std::holds_alternative<updates::NothingOwed>(owed)) return "nothing";
  if (std::holds_alternative<updates::OwedFromStart>(owed)) return "from the beginning";
  return "after " + std::get<updates::OwedAfter>(owed).seen.text();
}

// The files put in place have no final newline and the rewritten ones do, so the text comparison
// also tells an untouched file from one written again. The "not JSON" row has the update marker as
// well, which shows that a damaged seen file owes nothing even after an update.
TEST(ReleaseNotes, OwedFromTheSeenFileAndTheUpdateMarker) {
  struct Case {
    const char* name;
    std::optional<std::string> seen;  // whats-new-seen.json
    bool update_checked;
    const char* running;
    const char* owed;
    std::optional<std::string> seen_after;  // the file after start-up
  } cases[] = {
      {"fresh installation", std::nullopt, false, "1.5.2", "nothing", "{\"version\":\"1.5.2\"}\n"},
      {"updated, never shown", std::nullopt, true, "1.5.2", "from the beginning", std::nullopt},
      {"older seen", R"({"version":"1.4.0"})", false, "1.5.2", "after 1.4.0", R"({"version":"1.4.0"})"},
      {"same seen", R"({"version":"1.5.2"})", false, "1.5.2", "nothing", R"({"version":"1.5.2"})"},
      {"downgrade", R"({"version":"1.6.0"})", false, "1.5.2", "nothing", R"({"version":"1.6.0"})"},
      {"pre-release seen", R"({"version":"1.5.0-beta.1"})", false, "1.5.0", "after 1.5.0-beta.1",
       R"({"version":"1.5.0-beta.1"})"},
      {"no version", R"({"other":1})", false, "1.5.2", "nothing", "{\"version\":\"1.5.2\"}\n"},
      {"not a version", R"({"version":"one"})", false, "1.5.2", "nothing", "{\"version\":\"1.5.2\"}\n"},
      {"not JSON", "{", true, "1.5.2", "nothing", "{\"version\":\"1.5.2\"}\n"},
  };
  for (const Case& c : cases) {
    // A new folder for each row keeps a file written by one case from deciding the next.
    base::TestTempFolder folder;
    if (c.seen) base::write_test_file(folder / "whats-new-seen.json", *c.seen);
    if (c.update_checked) base::write_test_file(folder / "update-checked.json", "{}");
    auto whats_new = settle_release_notes(folder.path(), c.running);
    EXPECT_EQ(owed_text(*whats_new), c.owed) << c.name;
    EXPECT_EQ(whats_new->seen_file, folder / "whats-new-seen.json");
    const bool exists = std::filesystem::exists(folder / "whats-new-seen.json");
    // An empty seen_after means that the file must not exist, not that its content is ignored.
    EXPECT_EQ(exists, c.seen_after.has_value()) << c.name;
    if (exists && c.seen_after) EXPECT_EQ(base::read_whole_file(folder / "whats-new-seen.json"), *c.seen_after) << c.name;
  }
}

TEST(ReleaseNotes, NoFolderOwesNothing) {
  auto whats_new = settle_release_notes(std::nullopt, "0.9.0");
  EXPECT_EQ(owed_text(*whats_new), "nothing");
  // Without a path there is nowhere to write the version later either.
  EXPECT_FALSE(whats_new->seen_file);
}

}  // namespace
}  // namespace chordova::app
