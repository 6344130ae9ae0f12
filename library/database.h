// A thin RAII layer over the SQLite C API: one connection with a small cache
// of prepared statements, statements that bind by number and read by column
// name or position, and a transaction that rolls back unless committed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "library/library_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace chordova::library {

class StatementCache;
class Statement;

// Propagates the error of an expression whose result is a Result or Status.
#define LIBRARY_CONCAT_INNER(a, b) a##b
#define LIBRARY_CONCAT(a, b) LIBRARY_CONCAT_INNER(a, b)
#define LIBRARY_TRY(expr)                                                                 \
  do {                                                                                    \
    auto&& library_try_result = (expr);                                                   \
    if (!library_try_result) return ::chordova::library::fail(library_try_result.error()); \
  } while (false)
#define LIBRARY_TRY_ASSIGN(lhs, expr)                                                         \
  auto&& LIBRARY_CONCAT(library_try_, __LINE__) = (expr);                                     \
  if (!LIBRARY_CONCAT(library_try_, __LINE__))                                                \
    return ::chordova::library::fail(LIBRARY_CONCAT(library_try_, __LINE__).error());         \
  lhs = std::move(*LIBRARY_CONCAT(library_try_, __LINE__))

class Connection {
 public:
  // Read-write, created when missing, no per-connection mutex (callers
  // serialise), extended result codes, 5000 ms busy time-out, foreign keys on.
  static Result<Connection> open(const std::filesystem::path& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs statements separated by semicolons, not through the cache.
  Status execute_batch(const std::string& sql);
  // A statement from the cache, or freshly prepared and cached on release.
  Result<Statement> prepare(std::string_view sql);

  bool is_autocommit() const;
  int changes() const;
  LibraryError last_error() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db);
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
};

// A read-only view of the current row of a statement. Getters never fail
// themselves: the first conversion failure sticks and later reads answer
// defaults, so a reader takes all its columns and then checks `error()`.
class Row {
 public:
  // `names`, when given, are the statement's column names, read once for
  // all its rows.
  explicit Row(sqlite3_stmt* stmt, const std::vector<std::string>* names = nullptr) : stmt_(stmt), names_(names) {}

  std::string text(std::string_view column);
  std::optional<std::string> opt_text(std::string_view column);
  std::int64_t i64(std::string_view column);
  std::optional<std::int64_t> opt_i64(std::string_view column);
  std::uint32_t u32(std::string_view column);
  std::optional<std::uint32_t> opt_u32(std::string_view column);
  std::optional<std::uint8_t> opt_u8(std::string_view column);
  bool flag(std::string_view column);

  // The position of `column`, for reading many rows by position; -1, with
  // the failure recorded, when the statement has no such column.
  int column(std::string_view name) { return find(name); }

  std::string text_at(int index);
  std::optional<std::string> opt_text_at(int index);
  std::int64_t i64_at(int index);
  std::optional<std::int64_t> opt_i64_at(int index);
  std::uint32_t u32_at(int index);
  std::optional<std::uint32_t> opt_u32_at(int index);
  bool flag_at(int index) { return i64_at(index) != 0; }
  // The text at `index` without a copy, valid until the statement steps on.
  std::string_view text_view_at(int index);
  std::optional<std::string_view> opt_text_view_at(int index) { return view(index, true); }

  bool is_null(std::string_view column);
  // Records a failure found by a reader of its own (a JSON column, an enum).
  void conversion_failed(std::string message);

  bool ok() const { return !error_; }
  const std::optional<LibraryError>& error() const { return error_; }

 private:
  int find(std::string_view column);
  // The integer at `index`, or absent for NULL; a non-integer fails.
  std::optional<std::int64_t> integer(int index, bool nullable);
  std::optional<std::string_view> view(int index, bool nullable);
  std::optional<std::string> string(int index, bool nullable);
  std::uint32_t to_u32(std::int64_t value, int index);

  sqlite3_stmt* stmt_;
  const std::vector<std::string>* names_;
  int next_ = 0;
  std::optional<LibraryError> error_;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  void bind(int index, std::nullptr_t);
  void bind(int index, std::int64_t value);
  void bind(int index, std::uint32_t value) { bind(index, static_cast<std::int64_t>(value)); }
  void bind(int index, int value) { bind(index, static_cast<std::int64_t>(value)); }
  void bind(int index, bool value) { bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  void bind(int index, std::string_view text);
  void bind(int index, const std::string& text) { bind(index, std::string_view(text)); }
  void bind(int index, const char* text) { bind(index, std::string_view(text)); }
  template <class T>
  void bind(int index, const std::optional<T>& value) {
    if (value) bind(index, *value); else bind(index, nullptr);
  }

  // Binds ?1, ?2, ... in order.
  template <class... Args>
  Statement& with(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Steps once: true with a row ready, false when done.
  Result<bool> step();
  // Steps to the end; answers the number of rows changed.
  Result<int> run();
  Row row() { return Row(stmt_, names_.empty() ? nullptr : &names_); }

 private:
  friend class Connection;
  Statement(Connection* connection, StatementCache* cache, std::string sql, sqlite3_stmt* stmt);
  Connection* connection_;
  StatementCache* cache_;
  std::string sql_;
  sqlite3_stmt* stmt_;
  std::optional<LibraryError> bind_error_;
  // The column names, taken at the first row (the step that may re-prepare).
  std::vector<std::string> names_;
};

// Every row of a statement read with `read` (Row& -> value); the first row
// that fails ends the list with its failure.
template <class Read>
auto collect_rows(Statement& statement, Read read) -> Result<std::vector<std::invoke_result_t<Read, Row&>>> {
  std::vector<std::invoke_result_t<Read, Row&>> out;
  for (;;) {
    LIBRARY_TRY_ASSIGN(bool has_row, statement.step());
    if (!has_row) break;
    Row row = statement.row();
    auto value = read(row);
    if (!row.ok()) return fail(*row.error());
    out.push_back(std::move(value));
  }
  return out;
}

// "BEGIN DEFERRED" (or another begin) until commit; leaving the scope
// without a commit rolls back when the connection is still in a transaction.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection, const char* begin_sql = "BEGIN DEFERRED");
  Transaction(Transaction&& other) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Status commit();
  void rollback();

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_;
};

}  // namespace chordova::library
