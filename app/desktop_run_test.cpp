// Real starts of the built program in one HOME, one after the other: how
// each run ended is what the next one finds.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/testing/headless_program.h"
#include "base/test_temp_folder.h"

namespace chordova::app {
namespace {

using namespace std::chrono_literals;
using testing::HeadlessProgram;
namespace fs = std::filesystem;

// Gives each test its own home folder, in which several runs of the program follow one another.
// The tests read and plant files there directly, and do so between runs, when no program is using
// them.
class DesktopRuns : public ::testing::Test {
 protected:
  fs::path data() const { return home_.path() / ".local/share/com.kelvory.chordova.desktop"; }
  fs::path log_folder() const { return home_.path() / ".local/state/com.kelvory.chordova.desktop"; }

  // Reads the whole log anew on each call. Before the first run there is no file, and the result
  // is an empty text.
  std::string log() const {
    std::ifstream in(log_folder() / "Chordova.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Starts the program, waits until it answers, and returns the log lines
  // this run added.
  std::unique_ptr<HeadlessProgram> start(std::string* added) {
    // The log is appended to across runs, so its size before the start marks where this run's
    // lines begin; cutting there keeps an earlier run's "ended" line from satisfying a later
    // check.
    const std::size_t before = log().size();
    std::string error;
    auto program = HeadlessProgram::start_in(CHORDOVA_BINARY_DIR "/bin/chordova", home_.path(), 20s, &error);
    EXPECT_TRUE(program) << error;
    if (program) {
      testing::IpcClient client(program->base_url(), program->token());
      // An answered command shows that the program is up and serving, so its start-up lines can be
      // looked for in the log.
      EXPECT_EQ(client.invoke("platform").body, "\"linux\"");
    }
    *added = log().substr(before);
    return program;
  }

  // Writes the answer the user would have given. Call it between runs, so that the next start
  // reads it.
  void agree_to_statistics() {
    fs::create_directories(data());
    std::ofstream(data() / "sharing.json")
        << R"({"asked":true,"errorReports":false,"usageStatistics":true,"id":"0123456789abcdef0123456789abcdef"})";
  }

  base::TestTempFolder home_;
};

// The runs form one chain in which each start checks the ending arranged just before it, so the
// steps can't be reordered or removed singly.
TEST_F(DesktopRuns, EachStartKnowsHowTheRunBeforeEnded) {
  std::string added;
  auto program = start(&added);
  ASSERT_TRUE(program);
  EXPECT_NE(added.find("the run before ended: first"), std::string::npos) << added;
  // SIGTERM must lead to an ordinary exit, not to death by the signal.
  EXPECT_TRUE(WIFEXITED(program->end_with(SIGTERM)));

  // Statistics off: the record carries no version.
  program = start(&added);
  EXPECT_NE(added.find("the run before ended: off"), std::string::npos) << added;
  program->end_with(SIGTERM);

  agree_to_statistics();
  program = start(&added);
  // This run's own report isn't checked, as the run before it still had statistics off. It is the
  // first with statistics on, and the next start finds its quit.
  program->end_with(SIGTERM);
  program = start(&added);
  EXPECT_NE(added.find("the run before ended: quit"), std::string::npos) << added;
  // SIGKILL can't be caught, so the run has no chance to note its end and the next start must say
  // "unknown".
  program->end_with(SIGKILL);

  program = start(&added);
  EXPECT_NE(added.find("the run before ended: unknown"), std::string::npos) << added;
  program->end_with(SIGTERM);

  // The run before ended by SIGTERM, which would read as a quit; the planted panic record must
  // take precedence over that.
  std::ofstream(log_folder() / "panic.json")
      << R"({"time":"2026-01-01T00:00:00Z","version":"0.9.0","thread":"usage","message":"boom","location":"x.cpp:1:1"})";
  program = start(&added);
  EXPECT_NE(added.find("the run before ended in a panic at 2026-01-01T00:00:00Z (Chordova 0.9.0, thread usage): boom"),
            std::string::npos)
      << added;
  EXPECT_NE(added.find("the run before ended: panic"), std::string::npos) << added;
  // The record is used up by the start that reports it, or later starts would report the same
  // panic again.
  EXPECT_FALSE(fs::exists(log_folder() / "panic.json"));

  // A crash leaves its report; the next start picks it up once.
  const int status = program->end_with(SIGSEGV);
  // The program must still die by the signal after writing its report, so that its parent sees a
  // crash and not an exit.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
  std::vector<fs::path> reports;
  for (const auto& entry : fs::directory_iterator(log_folder() / "crash-reports")) reports.push_back(entry.path());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].filename().string().starts_with("chordova-"));
  EXPECT_EQ(reports[0].extension(), ".ips");

  program = start(&added);
  // SI_USER marks a signal sent by a process, as end_with does here, in contrast to one raised by
  // a bad memory access.
  EXPECT_NE(added.find("the run before crashed: SIGSEGV SI_USER from pid"), std::string::npos) << added;
  EXPECT_NE(added.find("(Segmentation fault)"), std::string::npos) << added;
  EXPECT_NE(added.find("the run before ended: crash"), std::string::npos) << added;
  program->end_with(SIGTERM);
  program = start(&added);
  EXPECT_EQ(added.find("the run before crashed"), std::string::npos) << added;
  EXPECT_NE(added.find("the run before ended: quit"), std::string::npos) << added;
  program->end_with(SIGTERM);
}

// Each file a start reads is present but unreadable. The program must come up all the same and
// behave as on a first start.
TEST_F(DesktopRuns, DamagedStateFilesFallBackToTheirDefaults) {
  fs::create_directories(data());
  fs::create_directories(log_folder() / "crash-reports");
  for (const char* name : {"sharing.json", "last-start.json", "whats-new-seen.json", ".window-state.json",
                           "audio-input.json", "audio-output.json"})
    std::ofstream(data() / name) << "{\"broken";
  // These bytes are neither valid UTF-8 nor JSON.
  std::ofstream(log_folder() / "panic.json") << "\xff\xfe";
  // The first line is whole JSON and the body breaks off, so a reader that checks only the first
  // line would be misled.
  std::ofstream(log_folder() / "crash-reports" / "chordova-1.ips") << "{\"name\":\"chordova\"}\n{";
  std::string added;
  auto program = start(&added);
  ASSERT_TRUE(program);
  EXPECT_NE(added.find("the run before ended: first"), std::string::npos) << added;
  EXPECT_NE(added.find("What's New: the last version shown can't be read, starting anew"), std::string::npos) << added;
  // An unreadable record is removed too; otherwise each later start would stumble over it.
  EXPECT_FALSE(fs::exists(log_folder() / "panic.json"));
  program->end_with(SIGTERM);
}

}  // namespace
}  // namespace chordova::app
