/*
 * Checks the panic record from both ends: what record_panic and the thread boundary write, and
 * what take_previous_panic makes of a file it finds. The fixture installs the hook on a fresh
 * temporary folder for each test, so panic.json there comes from that test alone. Since an
 * existing record is not overwritten, the loops remove it before each case. Standard error is
 * captured around the panics, both to keep the test output quiet and to count the reports.
 */
#include "base/panic.h"

#include <gtest/gtest.h>

#include <barrier>
#include <regex>
#include <thread>

#include "base/log.h"
#include "base/strict_json.h"
#include "base/test_temp_folder.h"
#include "base/thread.h"

namespace chordova::base {
namespace {

namespace fs = std::filesystem;

class PanicTest : public ::testing::Test {
 protected:
  void SetUp() override { install_panic_hook(folder.path(), "1.2.3"); }
  // The hook is global and outlives the test. Pointing it at a folder that does not exist makes a
  // later panic fail to open its file, so it leaves nothing behind.
  void TearDown() override { install_panic_hook(folder / "gone", "none"); }
  fs::path record_file() const { return folder / "panic.json"; }
  Json record() const {
    auto j = parse_strict_json(read_whole_file(record_file()));
    // A record that does not parse fails the test here, and the caller goes on with a null value
    // instead of reading an error as a document.
    EXPECT_TRUE(j.has_value()) << (j ? "" : j.error());
    return j ? *j : Json();
  }
  // Runs `body` on a thread of the given name and waits for it.
  static void on_thread(const std::string& name, std::function<void()> body) {
    // The panic leaves `body` as an exception and has to be recorded by the boundary inside
    // Thread; `body` is captured by reference, which the join below makes valid.
    Thread t = Thread::spawn(name, kDetachedThreadStack, [&](std::stop_token) { body(); });
    t.join();
  }
  TestTempFolder folder;
};

TEST_F(PanicTest, RecordIsOneCompactLineInFieldOrder) {
  ::testing::internal::CaptureStderr();
  on_thread("usage", [] { panic("quote \" and\nline feed"); });
  std::string err = ::testing::internal::GetCapturedStderr();

  std::string text = read_whole_file(record_file());
  // The line feed in the message must appear as the two characters \n, or the record would span
  // two lines.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find(R"("message":"quote \" and\nline feed")"), std::string::npos) << text;
  // Matches the whole text, which fixes the order of the members, the absence of spaces and a
  // location that starts at the repository root.
  const std::regex form(
      R"(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","version":"1\.2\.3","thread":"usage","message":".*","location":"base/panic_test\.cpp:\d+:\d+"\})");
  EXPECT_TRUE(std::regex_match(text, form)) << text;
  // The previous hook still reports, once.
  EXPECT_NE(err.find("thread 'usage' panicked at"), std::string::npos) << err;
  // Searching again from one past the first hit shows that the boundary did not report the panic a
  // second time.
  EXPECT_EQ(err.find("panicked", err.find("panicked") + 1), std::string::npos) << err;
}

TEST_F(PanicTest, ThreadNames) {
  struct Case {
    const char* thread;  // nullptr: the test's own main thread
    const char* recorded;
  };
  const Case cases[] = {{nullptr, "main"}, {"usage", "usage"}, {"", "unnamed"}};
  for (const auto& c : cases) {
    // Without this the first case's record would stay and every later case would read "main".
    fs::remove(record_file());
    ::testing::internal::CaptureStderr();
    if (c.thread) {
      on_thread(c.thread, [] { record_panic("x", std::source_location::current()); });
    } else {
      record_panic("x", std::source_location::current());
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(record()["thread"], c.recorded);
  }
}

TEST_F(PanicTest, OnlyTheFirstPanicIsRecorded) {
  // Not even valid JSON, which shows that the existence of the file decides and not its content.
  write_test_file(record_file(), "left from before");
  ::testing::internal::CaptureStderr();
  record_panic("second", std::source_location::current());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_whole_file(record_file()), "left from before");
}

TEST_F(PanicTest, TwoThreadsAtOnceLeaveExactlyOneRecord) {
  // The outcome depends on timing, so the race is run twenty times.
  for (int round = 0; round < 20; ++round) {
    fs::remove(record_file());
    // Both threads wait here, so that their panics reach the creation of the file as close
    // together as possible.
    std::barrier start(2);
    ::testing::internal::CaptureStderr();
    {
      Thread a = Thread::spawn("a", kDetachedThreadStack, [&](std::stop_token) {
        start.arrive_and_wait();
        panic("from a");
      });
      Thread b = Thread::spawn("b", kDetachedThreadStack, [&](std::stop_token) {
        start.arrive_and_wait();
        panic("from b");
      });
    }
    ::testing::internal::GetCapturedStderr();
    Json r = record();
    // Either thread may win, but name and message must come from the same one; a mixture would
    // mean that two writers shared the file.
    EXPECT_TRUE((r["thread"] == "a" && r["message"] == "from a") ||
                (r["thread"] == "b" && r["message"] == "from b"))
        << r.dump();
  }
}

// panic() records before it throws, the other cases are recorded by the boundary. A second attempt
// could not change panic.json, so the number of "panicked at" reports on standard error is what
// reveals it.
TEST_F(PanicTest, BoundariesRecordEachExceptionOnce) {
  struct Case {
    const char* name;
    std::function<void()> body;
    const char* message;
  };
  const Case cases[] = {
      {"panic()", [] { panic("checked"); }, "checked"},
      {"formatted panic()", [] { panic(fmt::format("bad {}", 42)); }, "bad 42"},
      {"empty panic()", [] { panic(""); }, "(no message)"},
      {"std::exception", [] { throw std::runtime_error("what text"); }, "what text"},
      {"thrown Panic", [] { throw Panic("direct", std::source_location::current()); }, "direct"},
      {"not an exception", [] { throw 7; }, "(no message)"},
  };
  for (const auto& c : cases) {
    fs::remove(record_file());
    ::testing::internal::CaptureStderr();
    // The name is the same for each case; what varies is how the exception arises.
    on_thread("worker", c.body);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(record()["message"], c.message) << c.name;
    std::size_t first = err.find("panicked at");
    EXPECT_NE(first, std::string::npos) << c.name;
    EXPECT_EQ(err.find("panicked at", first + 1), std::string::npos) << c.name << ": " << err;
  }
}

TEST_F(PanicTest, ExceptionReachingNoBoundaryIsRecordedBeforeTheEnd) {
  // Forked, so the child writes into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  // A plain std::thread has no boundary, so the exception ends in std::terminate and the handler
  // set by install_panic_hook. The pattern is matched against the child's standard error.
  EXPECT_DEATH(
      {
        install_panic_hook(folder.path(), "1.2.3");
        std::thread([] { throw std::runtime_error("escaped"); }).join();
      },
      "escaped");
  // Read by the parent after the child has died, so the record must have reached the disk before
  // the abort.
  EXPECT_EQ(record()["message"], "escaped");
}

TEST_F(PanicTest, MissingLogFolderLeavesNoRecord) {
  install_panic_hook(folder / "missing-folder", "1");
  ::testing::internal::CaptureStderr();
  record_panic("x", std::source_location::current());
  ::testing::internal::GetCapturedStderr();
  // O_CREAT makes a file but no folders, so the hook must not have created the path.
  EXPECT_FALSE(fs::exists(folder / "missing-folder"));
}

// Each case puts one file in place and checks the result, the removal and the log line. The
// "valid" case carries an unknown member to show that extras are accepted.
TEST(PreviousPanic, IsReadRemovedAndLogged) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    bool record;
    const char* logged;  // part of the log line, or nullptr for none
  };
  const Case cases[] = {
      {"missing", std::nullopt, false, nullptr},
      {"valid", R"({"time":"2025-03-09T17:04:51Z","version":"1.0","thread":"main","message":"m","location":"a.cpp:1:2","extra":1})",
       true, "ERROR chordova_lib::app_log: the run before ended in a panic at 2025-03-09T17:04:51Z (Chordova 1.0, thread main): m at a.cpp:1:2"},
      {"empty object", "{}", false, "WARN  chordova_lib::app_log: the record of a panic could not be read: missing field `time`"},
      {"wrong type", R"({"time":1,"version":"","thread":"","message":"","location":""})", false,
       "could not be read: invalid type: integer `1`, expected a string"},
      {"trailing text", R"({"time":"","version":"","thread":"","message":"","location":""} x)", false,
       "could not be read: trailing characters"},
      {"not UTF-8", "{\"time\":\"\xFF\"}", false, "the record of a panic could not be read"},
  };
  for (const auto& c : cases) {
    TestTempFolder folder;
    // A folder of its own for the log, apart from the one that holds the record.
    TestTempFolder logs;
    if (c.content) write_test_file(folder / "panic.json", *c.content);
    start_file_log(logs.path(), std::nullopt);
    auto record = take_previous_panic(folder.path());
    // Stopped before the log is read, so that the file is finished by then.
    stop_file_log();
    EXPECT_EQ(record.has_value(), c.record) << c.name;
    EXPECT_FALSE(fs::exists(folder / "panic.json")) << c.name;
    std::string log = read_whole_file(logs / "Chordova.log");
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << ": " << log;
    } else {
      // A missing record is the normal start and must not be logged.
      EXPECT_EQ(log, "") << c.name;
    }
    if (record) {
      EXPECT_EQ(record->location, "a.cpp:1:2");
    }
  }
}

}  // namespace
}  // namespace chordova::base
