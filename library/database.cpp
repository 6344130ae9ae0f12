/*
 * Wraps SQLite in owning types that report failures as values. A Connection owns the handle and a
 * cache of idle statements; prepare takes a statement from the cache or compiles it, and the
 * Statement's destructor gives it back. Binding and column errors are stored, and the first one is
 * kept, so callers can make several calls and check once. A Transaction rolls back unless it was
 * committed. Statements and transactions point at their Connection, which must outlive them and
 * stay at its address.
 */
#include "library/database.h"

#include <sqlite3.h>

#include <cstring>
#include <limits>
#include <list>
#include <utility>

#include <fmt/format.h>

namespace chordova::library {

namespace {

constexpr std::size_t kCacheCapacity = 16;
// How long SQLite waits for another connection's lock before it reports that the database is busy.
constexpr int kBusyTimeoutMs = 5000;

// Call this right after the failing call, as a later call on the same handle can replace the
// message.
LibraryError error_of(sqlite3* db) { return LibraryError::database(sqlite3_errmsg(db)); }

}  // namespace

// Idle prepared statements by SQL text, most recently used first. A statement
// in use is taken out, so eviction never finalizes one that is running.
class StatementCache {
 public:
  ~StatementCache() {
    for (auto& entry : idle_) sqlite3_finalize(entry.second);
  }

  // Removes the entry it returns. If the same SQL is prepared again while the first statement is
  // in use, a second one is compiled, and both may later sit in the cache.
  sqlite3_stmt* take(std::string_view sql) {
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->first == sql) {
        sqlite3_stmt* stmt = it->second;
        idle_.erase(it);
        return stmt;
      }
    }
    return nullptr;
  }

  void give_back(std::string sql, sqlite3_stmt* stmt) {
    // Ends the execution, which lets go of locks the statement still holds. Its result is ignored
    // because it only repeats the error of the last step.
    sqlite3_reset(stmt);
    // A reset keeps the bound values, so without this the next user would inherit them.
    sqlite3_clear_bindings(stmt);
    idle_.emplace_front(std::move(sql), stmt);
    // The 17th idle statement pushes out the one that has been unused the longest.
    while (idle_.size() > kCacheCapacity) {
      sqlite3_finalize(idle_.back().second);
      idle_.pop_back();
    }
  }

 private:
  std::list<std::pair<std::string, sqlite3_stmt*>> idle_;
};

// ---- Connection

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}

// The source is left without handle and cache, so its destructor closes nothing.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Finalizes the idle statements before the handle closes; sqlite3_close_v2 would otherwise
    // keep the connection alive until the last of them is gone.
    cache_.reset();
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() {
  cache_.reset();
  if (db_) sqlite3_close_v2(db_);
}

Result<Connection> Connection::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  // NOMUTEX turns off SQLite's own locking of the handle, so two threads must not use one
  // connection at the same time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually supplies a handle even when opening fails, and the message belongs to it, so
    // it is read before the close. Without a handle only the result code can be described.
    LibraryError error = LibraryError::database(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return fail(std::move(error));
  }
  // Takes ownership now, so that a failure further down closes the handle.
  Connection connection(db);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // SQLite keeps this setting per connection, so it has to be made on each open.
  LIBRARY_TRY(connection.execute_batch("PRAGMA foreign_keys = 1"));
  return connection;
}

Status Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  // Runs all statements in the text in order and stops at the first failure; what ran before it is
  // not undone here. The message is allocated by SQLite and must go back through sqlite3_free.
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    LibraryError error = LibraryError::database(message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return fail(std::move(error));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = cache_->take(sql);
  if (!stmt) {
    const char* tail = nullptr;
    // The length is passed because a string_view need not end in a zero byte. The flag tells
    // SQLite that the statement will be kept for a long time.
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                &stmt, &tail);
    if (rc != SQLITE_OK) return fail(error_of(db_));
    // Empty text or a mere comment compiles without error but yields no statement.
    if (!stmt) return fail(LibraryError::database("not a statement"));
  }
  // The statement keeps its own copy of the SQL, which becomes the cache key when it is given
  // back.
  return Statement(this, cache_.get(), std::string(sql), stmt);
}

bool Connection::is_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

int Connection::changes() const { return sqlite3_changes(db_); }

LibraryError Connection::last_error() const { return error_of(db_); }

// ---- Statement

Statement::Statement(Connection* connection, StatementCache* cache, std::string sql, sqlite3_stmt* stmt)
    : connection_(connection), cache_(cache), sql_(std::move(sql)), stmt_(stmt) {}

// Clearing the source's stmt_ ensures that only one of the two objects gives the statement back.
Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      cache_(other.cache_),
      sql_(std::move(other.sql_)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bind_error_(std::move(other.bind_error_)),
      names_(std::move(other.names_)) {}

Statement::~Statement() {
  if (stmt_) cache_->give_back(std::move(sql_), stmt_);
}

// Indexes start at 1, as in SQLite. A failure is not returned here but kept for step, and later
// failures do not replace it.
void Statement::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK && !bind_error_)
    bind_error_ = connection_->last_error();
}

void Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK && !bind_error_)
    bind_error_ = connection_->last_error();
}

void Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away after this
  // call.
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK &&
      !bind_error_)
    bind_error_ = connection_->last_error();
}

Result<bool> Statement::step() {
  // A statement with a failed binding never runs, so no query is made with a parameter silently
  // missing.
  if (bind_error_) return fail(*bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    // Copied once, at the first row, so that later lookups can compare plain strings.
    if (names_.empty()) {
      int count = sqlite3_column_count(stmt_);
      names_.reserve(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt_, i);
        names_.emplace_back(name ? name : "");
      }
    }
    return true;
  }
  if (rc == SQLITE_DONE) return false;
  // The error is read before the reset, which is another call on the same handle.
  LibraryError error = connection_->last_error();
  sqlite3_reset(stmt_);
  return fail(std::move(error));
}

// Steps through any rows and drops them, so a statement that returns rows also runs to its end.
// For one that is not an insert, update or delete, the count is still that of the last such
// statement.
Result<int> Statement::run() {
  for (;;) {
    LIBRARY_TRY_ASSIGN(bool more, step());
    if (!more) break;
  }
  return connection_->changes();
}

// ---- Row

namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// Returns -1 for an unknown column or after an earlier error. The getters accept -1 and return an
// empty value, so a reader can fetch all its fields and check the error once.
int Row::find(std::string_view column) {
  if (error_) return -1;
  // Readers mostly take columns in order, so the search starts after the
  // column found last.
  if (names_) {
    const auto& names = *names_;
    const int count = static_cast<int>(names.size());
    for (int k = 0, i = next_; k < count; ++k, ++i) {
      // Wraps around: with columns id, title, year, next_ is 2 after title, so year matches at
      // once, while id is found after one wrap.
      if (i >= count) i = 0;
      if (names[static_cast<std::size_t>(i)] == column) {
        next_ = i + 1;
        return i;
      }
    }
  } else {
    int count = sqlite3_column_count(stmt_);
    for (int k = 0; k < count; ++k) {
      // The same wrapping search without cached names; with no columns the loop body, and so the
      // division by zero, is never reached.
      int i = (next_ + k) % count;
      const char* name = sqlite3_column_name(stmt_, i);
      if (name && column == name) {
        next_ = i + 1;
        return i;
      }
    }
  }
  error_ = LibraryError::database(fmt::format("Invalid column name: {}", column));
  return -1;
}

void Row::conversion_failed(std::string message) {
  if (!error_) error_ = LibraryError::database(std::move(message));
}

// The stored type must match: the text "12" is an error and is not converted. An empty result
// means either a permitted NULL or an error, and only error_ tells them apart.
std::optional<std::int64_t> Row::integer(int index, bool nullable) {
  if (error_ || index < 0) return std::nullopt;
  int type = sqlite3_column_type(stmt_, index);
  if (type == SQLITE_INTEGER) return sqlite3_column_int64(stmt_, index);
  if (type == SQLITE_NULL && nullable) return std::nullopt;
  error_ = LibraryError::database(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type),
                                              index, sqlite3_column_name(stmt_, index)));
  return std::nullopt;
}

std::optional<std::string_view> Row::view(int index, bool nullable) {
  if (error_ || index < 0) return std::nullopt;
  int type = sqlite3_column_type(stmt_, index);
  if (type == SQLITE_TEXT) {
    // The text is fetched before its length, the order SQLite asks for. The view points into
    // SQLite's memory and is valid only until the statement is stepped, reset or finalized.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    return std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
  }
  if (type == SQLITE_NULL && nullable) return std::nullopt;
  error_ = LibraryError::database(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type),
                                              index, sqlite3_column_name(stmt_, index)));
  return std::nullopt;
}

std::optional<std::string> Row::string(int index, bool nullable) {
  auto text = view(index, nullable);
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::string_view Row::text_view_at(int index) { return view(index, false).value_or(std::string_view()); }

// An out-of-range value such as -1 or 4294967296 sets the error and yields 0, so a caller that
// must tell this from a real 0 has to look at error_.
std::uint32_t Row::to_u32(std::int64_t value, int index) {
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    if (!error_)
      error_ = LibraryError::database(fmt::format("Integer {} out of range at index {}", value, index));
    return 0;
  }
  return static_cast<std::uint32_t>(value);
}

std::string Row::text(std::string_view column) { return text_at(find(column)); }
std::optional<std::string> Row::opt_text(std::string_view column) { return opt_text_at(find(column)); }
std::int64_t Row::i64(std::string_view column) { return i64_at(find(column)); }
std::optional<std::int64_t> Row::opt_i64(std::string_view column) { return opt_i64_at(find(column)); }
std::uint32_t Row::u32(std::string_view column) { return u32_at(find(column)); }

std::optional<std::uint32_t> Row::opt_u32(std::string_view column) { return opt_u32_at(find(column)); }

std::optional<std::uint32_t> Row::opt_u32_at(int index) {
  auto value = integer(index, true);
  if (!value) return std::nullopt;
  std::uint32_t v = to_u32(*value, index);
  // Needed because to_u32 returns 0 on failure, which would otherwise pass for a value.
  if (error_) return std::nullopt;
  return v;
}

std::optional<std::uint8_t> Row::opt_u8(std::string_view column) {
  int index = find(column);
  auto value = integer(index, true);
  if (!value) return std::nullopt;
  if (*value < 0 || *value > 255) {
    if (!error_)
      error_ = LibraryError::database(fmt::format("Integer {} out of range at index {}", *value, index));
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(*value);
}

bool Row::flag(std::string_view column) { return i64(column) != 0; }

bool Row::is_null(std::string_view column) {
  int index = find(column);
  // False for a missing column too, but find has then set the error.
  return index >= 0 && sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

// The value used in place of a failed read is only a filler; the error is what counts.
std::string Row::text_at(int index) { return string(index, false).value_or(std::string()); }
std::optional<std::string> Row::opt_text_at(int index) { return string(index, true); }
std::int64_t Row::i64_at(int index) { return integer(index, false).value_or(0); }
std::optional<std::int64_t> Row::opt_i64_at(int index) { return integer(index, true); }

std::uint32_t Row::u32_at(int index) {
  auto value = integer(index, false);
  return value ? to_u32(*value, index) : 0;
}

// ---- Transaction

Result<Transaction> Transaction::begin(Connection& connection, const char* begin_sql) {
  LIBRARY_TRY(connection.execute_batch(begin_sql));
  // Created only after the begin statement succeeded, so a failed begin leaves nothing to roll
  // back.
  return Transaction(&connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() { rollback(); }

void Transaction::rollback() {
  // SQLite may already have rolled back by itself after a serious error such as a full disk.
  // Autocommit is on again then, and a second ROLLBACK would fail. The result is dropped because
  // the destructor cannot report it.
  if (connection_ && !connection_->is_autocommit()) (void)connection_->execute_batch("ROLLBACK");
  connection_ = nullptr;
}

Status Transaction::commit() {
  // Cleared first, so the destructor does nothing afterwards and a second commit returns success
  // without running any SQL.
  Connection* connection = std::exchange(connection_, nullptr);
  if (!connection) return {};
  Status status = connection->execute_batch("COMMIT");
  // A COMMIT that fails, for instance because the database is busy, can leave the transaction
  // open; it is ended here so the connection can begin another. The caller still gets the COMMIT's
  // error.
  if (!status && !connection->is_autocommit()) (void)connection->execute_batch("ROLLBACK");
  return status;
}

}  // namespace chordova::library
