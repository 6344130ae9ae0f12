// Helpers for the library's tests: a temporary data folder, raw SQL on a
// database file, and a normalised dump of a schema.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/library.h"

namespace chordova::library::testing {

class TempFolder {
 public:
  TempFolder() {
    // Memory-backed when there is one: opening libraries syncs the disk often.
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "chordova-library-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs SQL on a file with a connection of its own (no foreign keys).
inline void run_sql(const std::filesystem::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

// Rows of a query as text, one line per row, columns joined by '|'.
inline std::vector<std::string> query_rows(Connection& connection, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(connection.handle(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
      << sqlite3_errmsg(connection.handle());
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    std::string line;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i) line += '|';
      const unsigned char* text = sqlite3_column_text(stmt, i);
      line += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(line);
  }
  sqlite3_finalize(stmt);
  return rows;
}

inline std::string query_one(Connection& connection, const std::string& sql) {
  auto rows = query_rows(connection, sql);
  return rows.empty() ? std::string("<no row>") : rows.front();
}

// The schema's SQL with white space normalised, so that tables made at once
// and tables grown column by column compare equal when they are the same.
inline std::vector<std::string> normalised_schema(Connection& connection) {
  std::vector<std::string> out;
  for (std::string sql : query_rows(connection, "SELECT type || ' ' || name || ': ' || sql FROM sqlite_schema "
                                                "WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name")) {
    std::string compact;
    bool space = false;
    for (char c : sql) {
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        space = true;
        continue;
      }
      bool tight = c == ')' || c == ',';
      if (space && !compact.empty() && !tight && compact.back() != '(') compact += ' ';
      space = false;
      compact += c;
    }
    out.push_back(compact);
  }
  return out;
}

inline Library open_or_fail(const std::filesystem::path& folder) {
  auto library = open_library(folder);
  if (!library) {
    ADD_FAILURE() << library_error_display(library.error());
    std::abort();
  }
  return std::move(*library);
}

}  // namespace chordova::library::testing
