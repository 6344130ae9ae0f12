// Started with a fresh HOME, the program creates its library at the current
// schema before it answers its first command.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "app/testing/headless_program.h"
#include "base/test_temp_folder.h"

namespace chordova::app {
namespace {

using namespace std::chrono_literals;

TEST(LibraryAtStartup, FreshHomeGetsSchema22WithTwelveTables) {
#ifndef CHORDOVA_HAS_HOST
  GTEST_SKIP() << "this build has no host library";
#else
  std::string error;
  auto program = testing::HeadlessProgram::start(CHORDOVA_BINARY_DIR "/bin/chordova", 10s, &error);
  ASSERT_NE(program, nullptr) << error;
  testing::IpcClient client(program->base_url(), program->token());
  ASSERT_EQ(client.invoke("platform").status, 200);  // start-up has run

  const auto data = program->home() / ".local/share/com.kelvory.chordova.desktop";
  const auto file = data / "library.sqlite";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(data / "Tabs"));  // made by the first copy
  EXPECT_FALSE(std::filesystem::exists(data / "Exercises"));

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto one_int = [&](const char* sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
    int value = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return value;
  };
  EXPECT_EQ(one_int("PRAGMA user_version"), 22);
  EXPECT_EQ(one_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), 12);
  sqlite3_close(db);
#endif
}

// Killed while an import waits between writing the tab's file and naming
// it, the program settles the file at its next start: a tab whose row
// committed keeps its file under its own name, a copy without a row is
// gone, and the next import takes the first name no tab holds.
TEST(LibraryAtStartup, AKillDuringAnImportLeavesNoStrayFiles) {
#ifndef CHORDOVA_HAS_HOST
  GTEST_SKIP() << "this build has no host library";
#else
  struct Case {
    const char* step;
    std::size_t tabs;
    const char* next;
  };
  const Case cases[] = {{"written", 0, "Song.gp5"}, {"committed", 1, "Song (2).gp5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    base::TestTempFolder home;
    const auto stopped = home.path() / "stopped";
    ASSERT_EQ(::mkfifo(stopped.c_str(), 0600), 0);
    const auto source = home.path() / "Song.gp5";
    std::ofstream(source) << "tab bytes";
    const std::string import = nlohmann::json{{"path", source.string()}, {"title", "Song"}, {"artist", ""}}.dump();

    std::string error;
    ::setenv("CHORDOVA_TEST_STOP_AT", (std::string(c.step) + "=" + stopped.string()).c_str(), 1);
    auto program = testing::HeadlessProgram::start_in(CHORDOVA_BINARY_DIR "/bin/chordova", home.path(), 30s, &error);
    ::unsetenv("CHORDOVA_TEST_STOP_AT");
    ASSERT_NE(program, nullptr) << error;
    // The import's answer comes only when the program did not stop: then the
    // pipe hears so, instead of waiting for a step that never comes.
    std::thread importer([&] {
      testing::IpcClient client(program->base_url(), program->token());
      auto answer = client.invoke("library_import_tab", import);
      if (answer.status == 0) return;
      int fd = ::open(stopped.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return;
      std::string line = "answered " + answer.body + "\n";
      (void)!::write(fd, line.data(), line.size());
      ::close(fd);
    });
    std::string reached;
    {
      std::ifstream pipe(stopped);
      std::getline(pipe, reached);
    }
    EXPECT_EQ(reached, c.step);
    int status = program->end_with(SIGKILL);
    importer.join();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    program.reset();

    auto again = testing::HeadlessProgram::start_in(CHORDOVA_BINARY_DIR "/bin/chordova", home.path(), 30s, &error);
    ASSERT_NE(again, nullptr) << error;
    testing::IpcClient client(again->base_url(), again->token());
    auto listed = client.invoke("library_tabs");
    ASSERT_EQ(listed.status, 200) << listed.body;
    auto tabs = nlohmann::json::parse(listed.body)["tabs"];
    ASSERT_EQ(tabs.size(), c.tabs);
    std::set<std::string> stored, present;
    for (const auto& tab : tabs) stored.insert(tab["fileName"].get<std::string>());
    const auto folder = home.path() / ".local/share/com.kelvory.chordova.desktop/Tabs";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) present.insert(entry.path().filename());
    EXPECT_EQ(present, stored);
    auto imported = client.invoke("library_import_tab", import);
    ASSERT_EQ(imported.status, 200) << imported.body;
    EXPECT_EQ(nlohmann::json::parse(imported.body)["fileName"], c.next);
    again.reset();
  }
#endif
}

}  // namespace
}  // namespace chordova::app
