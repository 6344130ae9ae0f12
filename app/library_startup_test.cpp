// Started with a fresh HOME, the program creates its library at the current
// schema before it answers its first command.
#include <filesystem>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/testing/headless_program.h"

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

}  // namespace
}  // namespace chordova::app
