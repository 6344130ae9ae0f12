/*
 * These tests cover the log at three levels: the text of one line, the file with its renaming and
 * trimming, and the shared facade used from several threads. The file tests share a fixture with a
 * temporary folder and a fixed clock, so each rename gives the same known name and clashes can be
 * forced. Most of them pass a limit of 10 bytes, so that a short line is enough to cause a rename.
 * The facade tests start and stop the one process-wide log, so each ends with a stop.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "base/log_file.h"
#include "base/test_temp_folder.h"

namespace chordova::base {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

TEST(FormatLogLine, HasTheFixedForm) {
  struct Case {
    const char* name;
    LogLevel level;
    std::string_view message;
    std::optional<std::string> home;
    std::string_view line;
  };
  const std::string t = "2025-03-09T17:04:51Z";
  // The last case shows both replacements at once: the given home becomes "~", while another
  // user's folder keeps its place but loses its name.
  const Case cases[] = {
      {"error", LogLevel::Error, "boom", std::nullopt, "2025-03-09T17:04:51Z ERROR chordova_lib::audio: boom"},
      {"warn padded", LogLevel::Warn, "w", std::nullopt, "2025-03-09T17:04:51Z WARN  chordova_lib::audio: w"},
      {"info padded", LogLevel::Info, "i", std::nullopt, "2025-03-09T17:04:51Z INFO  chordova_lib::audio: i"},
      {"two line feeds", LogLevel::Info, "a\nb\nc", std::nullopt,
       "2025-03-09T17:04:51Z INFO  chordova_lib::audio: a \u21B5 b \u21B5 c"},
      {"carriage return kept", LogLevel::Info, "a\r\nb", std::nullopt,
       "2025-03-09T17:04:51Z INFO  chordova_lib::audio: a\r \u21B5 b"},
      {"invalid UTF-8 replaced", LogLevel::Info, "bad \xFF byte", std::nullopt,
       "2025-03-09T17:04:51Z INFO  chordova_lib::audio: bad \uFFFD byte"},
      {"home and other user", LogLevel::Info, "/home/me/x /home/you/y", "/home/me",
       "2025-03-09T17:04:51Z INFO  chordova_lib::audio: ~/x /home/\u2026/y"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_log_line(c.level, "chordova_lib::audio", c.message, c.home, t), c.line) << c.name;
}

class LogFileTest : public ::testing::Test {
 protected:
  // A clock that reads what the test sets.
  system_clock::time_point now = system_clock::from_time_t(1741539891);  // 2025-03-09T17:04:51Z
  LogFile::Clock clock() {
    // Captures the fixture, not the time, so a change to `now` would show at the next rename. The
    // fixture must outlive the LogFile holding this clock, which it does for a local of a test
    // body.
    return [this] { return now; };
  }
  fs::path current() const { return folder / "Chordova.log"; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder.path())) out.push_back(e.path().filename().string());
    // Folder iteration has no set order, so the names are sorted before being compared with a
    // list.
    std::sort(out.begin(), out.end());
    return out;
  }
  TestTempFolder folder;
};

TEST_F(LogFileTest, RenameName) {
  EXPECT_EQ(rotated_log_name(now), "Chordova_2025-03-09_17-04-51.log");
}

TEST_F(LogFileTest, FileAtTheLimitIsRenamedAtStart) {
  write_test_file(current(), std::string(1'000'000, 'x'));
  // 1,000,000 bytes is the default limit, and the check at start is "at or above", so the file
  // moves before the first line is written.
  LogFile log(folder.path(), clock());
  ASSERT_TRUE(log.is_open());
  log.write("first\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"Chordova.log", "Chordova_2025-03-09_17-04-51.log"}));
  EXPECT_EQ(read_whole_file(current()), "first\n");
  EXPECT_EQ(fs::file_size(folder / "Chordova_2025-03-09_17-04-51.log"), 1'000'000u);
}

TEST_F(LogFileTest, FileBelowTheLimitIsRenamedOnlyBeforeTheWriteThatPassesIt) {
  write_test_file(current(), std::string(999'999, 'x'));
  LogFile log(folder.path(), clock());
  // One byte under the limit is still accepted at start.
  EXPECT_EQ(names(), (std::vector<std::string>{"Chordova.log"}));
  log.write("a");  // exactly 1,000,000: still allowed
  EXPECT_EQ(fs::file_size(current()), 1'000'000u);
  log.write("b\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"Chordova.log", "Chordova_2025-03-09_17-04-51.log"}));
  EXPECT_EQ(read_whole_file(current()), "b\n");
}

TEST_F(LogFileTest, OneLongLineIntoAnEmptyFileIsWrittenWhole) {
  LogFile log(folder.path(), clock(), 10);
  // The size is 0, so 25 bytes go in despite the limit of 10. The next byte finds 25 + 1 > 10 and
  // causes the rename.
  log.write(std::string(25, 'z'));
  EXPECT_EQ(names(), (std::vector<std::string>{"Chordova.log"}));
  log.write("x");
  EXPECT_EQ(names(), (std::vector<std::string>{"Chordova.log", "Chordova_2025-03-09_17-04-51.log"}));
}

TEST_F(LogFileTest, ClashingNameIsMovedAsideNeverOverwritten) {
  write_test_file(folder / "Chordova_2025-03-09_17-04-51.log", "older");
  LogFile log(folder.path(), clock(), 10);
  // Fills the file exactly to the limit, so the next line must rename it.
  log.write("0123456789");
  log.write("second\n");  // renames within the same second as the existing file
  EXPECT_EQ(read_whole_file(folder / "Chordova_2025-03-09_17-04-51.log.bak"), "older");
  EXPECT_EQ(read_whole_file(folder / "Chordova_2025-03-09_17-04-51.log"), "0123456789");
  // 7 + 6 = 13 bytes pass the limit again. The target and its ".bak" both exist, so the target
  // moves to ".bak.bak" and the oldest text keeps its place.
  log.write("third\n");  // clashes again while a .bak exists
  EXPECT_EQ(read_whole_file(folder / "Chordova_2025-03-09_17-04-51.log.bak"), "older");
  EXPECT_EQ(read_whole_file(folder / "Chordova_2025-03-09_17-04-51.log.bak.bak"), "0123456789");
  EXPECT_EQ(read_whole_file(folder / "Chordova_2025-03-09_17-04-51.log"), "second\n");
  EXPECT_EQ(read_whole_file(current()), "third\n");
}

TEST_F(LogFileTest, TrimmingBeforeARenameKeepsTwoOlderFiles) {
  const char* older[] = {"Chordova_2025-01-01_00-00-01.log", "Chordova_2025-01-01_00-00-02.log",
                         "Chordova_2025-01-01_00-00-03.log", "Chordova_2025-01-01_00-00-04.log",
                         "Chordova_2025-01-01_00-00-05.log"};
  for (const char* n : older) write_test_file(folder / n, n);
  // These two lack the prefix or the ".log" ending, so they must neither count towards the kept
  // files nor be deleted.
  write_test_file(folder / "other.log", "not ours");
  write_test_file(folder / "Chordova_notes.txt", "not a log");
  LogFile log(folder.path(), clock(), 10);
  // The start trims to three.
  EXPECT_FALSE(fs::exists(folder / older[0]));
  EXPECT_FALSE(fs::exists(folder / older[1]));
  // Putting the two oldest back makes five again, so the trim before the rename has something to
  // remove that the one at start did not.
  write_test_file(folder / older[0], older[0]);
  write_test_file(folder / older[1], older[1]);
  log.write("0123456789");
  // 10 + 1 passes the limit: the five are cut to two, then the rename adds the file stamped by the
  // clock, which makes three.
  log.write("x");
  EXPECT_EQ(names(), (std::vector<std::string>{"Chordova.log", "Chordova_2025-01-01_00-00-04.log",
                                               "Chordova_2025-01-01_00-00-05.log",
                                               "Chordova_2025-03-09_17-04-51.log", "Chordova_notes.txt",
                                               "other.log"}));
}

TEST_F(LogFileTest, BakFilesCountAmongTheOlderFiles) {
  write_test_file(folder / "Chordova_2025-01-01_00-00-01.log.bak", "");
  write_test_file(folder / "Chordova_2025-01-01_00-00-01.log", "");
  write_test_file(folder / "Chordova_2025-01-01_00-00-02.log.bak", "");
  write_test_file(folder / "Chordova_2025-01-01_00-00-02.log.bak.bak", "");
  write_test_file(folder / "Chordova_2025-01-01_00-00-02.log", "");
  // Of one stamp the plain name is the newest; ".bak" files age in the order
  // they were moved aside.
  trim_rotated_logs(folder.path(), 2);
  EXPECT_EQ(names(), (std::vector<std::string>{"Chordova_2025-01-01_00-00-02.log",
                                               "Chordova_2025-01-01_00-00-02.log.bak.bak"}));
}

TEST_F(LogFileTest, UnusableFolderGivesNoFile) {
  // A file stands where a parent folder is needed, so creating the folder fails whatever rights
  // the test runs with.
  write_test_file(folder / "blocked", "a file where the folder should be");
  LogFile log(folder / "blocked" / "logs", clock());
  EXPECT_FALSE(log.is_open());
  // Writing without an open file must return quietly, as the log promises its callers.
  log.write("dropped\n");
}

TEST(FileLog, WritesInfoAndAboveFromManyThreads) {
  TestTempFolder folder;
  // The temporary folder doubles as the home folder, so a path inside it must appear as "~/x" in
  // the file.
  start_file_log(folder.path(), folder.path().string());
  log_error("t::a", "e {}", 1);
  log_warn("t::a", "w");
  log_info("t::a", "in {}", (folder / "x").string());
  log_debug("t::a", "never");
  // Goes round the templates, so this record is stopped by the level check inside log_record
  // itself.
  log_record(LogLevel::Trace, "t::a", "never");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] {
      for (int k = 0; k < 100; ++k) log_info("t::many", "line {}", k);
    });
  // All threads must be done before the stop, or their late lines would be dropped and the count
  // would fall short.
  for (auto& t : threads) t.join();
  stop_file_log();
  log_error("t::a", "after stop");

  std::string text = read_whole_file(folder / "Chordova.log");
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  // 3 single records and 4 threads of 100 lines each make 403; the debug, trace and after-stop
  // records add none.
  ASSERT_EQ(lines.size(), 403u);
  const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (ERROR|WARN |INFO ) t::(a|many): .*)");
  // The whole line must match, so two threads' lines mixed into one another would show up here.
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, form)) << l;
  // The first three positions are fixed, because those records were written before any thread
  // started.
  EXPECT_NE(lines[0].find("ERROR t::a: e 1"), std::string::npos);
  EXPECT_NE(lines[2].find("INFO  t::a: in ~/x"), std::string::npos);
  EXPECT_EQ(text.find("never"), std::string::npos);
  EXPECT_EQ(text.find("after stop"), std::string::npos);
}

TEST(FileLog, WithoutAFolderStaysSilent) {
  start_file_log(std::nullopt, std::nullopt);
  // Passes the level check but finds no file; the test holds when this simply returns.
  log_error("t::a", "nowhere");
  stop_file_log();
}

}  // namespace
}  // namespace chordova::base
