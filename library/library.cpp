#include "library/library.h"

#include <chrono>

#include <fmt/format.h>

#include "base/uuid.h"
#include "library/library_files.h"
#include "library/migrations.h"

namespace chordova::library {

std::string new_id() { return base::new_uuid_v7(); }

std::int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

Result<std::uint32_t> read_schema_version(Connection& connection) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("PRAGMA user_version"));
  LIBRARY_TRY_ASSIGN(bool has_row, statement.step());
  if (!has_row) return fail(LibraryError::database("Query returned no rows"));
  Row row = statement.row();
  std::int64_t version = row.i64_at(0);
  if (!row.ok()) return fail(*row.error());
  if (version < 0 || version > 0xFFFFFFFFll)
    return fail(LibraryError::database(fmt::format("Integer {} out of range at index 0", version)));
  auto v = static_cast<std::uint32_t>(version);
  if (v > kSchemaVersion) return fail(LibraryError::newer_schema(v));
  return v;
}

Status write_schema_version(Connection& connection) {
  return connection.execute_batch(fmt::format("PRAGMA user_version = {}", kSchemaVersion));
}

namespace {

// Inside the immediate transaction: read the version again (another process
// may have migrated meanwhile); false when there was nothing to do.
Result<bool> migrate(Connection& connection) {
  LIBRARY_TRY_ASSIGN(std::uint32_t version, read_schema_version(connection));
  if (version == kSchemaVersion) return false;
  LIBRARY_TRY(run_migrations(connection, version));
  LIBRARY_TRY(write_schema_version(connection));
  return true;
}

// The file name of the first row that `sql` finds for one text, none
// without a row.
auto file_name_lookup(Library& library, const char* sql) {
  return [&library, sql](const std::string& key) -> Result<std::optional<std::string>> {
    LIBRARY_TRY_ASSIGN(auto statement, library.connection.prepare(sql));
    statement.with(key);
    LIBRARY_TRY_ASSIGN(bool has_row, statement.step());
    if (!has_row) return std::optional<std::string>();
    Row row = statement.row();
    std::optional<std::string> name = row.opt_text("file_name");
    if (!row.ok()) return fail(*row.error());
    return name;
  };
}

// A delete that stopped between moving its file aside and its commit left
// the row (rolled back by the journal) and the file under a hidden name.
void recover_interrupted_deletes(Library& library) {
  auto referenced_by = [&library](const char* sql) {
    return [lookup = file_name_lookup(library, sql)](const std::string& name) -> std::optional<bool> {
      auto found = lookup(name);
      if (!found) return std::nullopt;
      return found->has_value();
    };
  };
  recover_set_aside_files(library.tabs_folder, referenced_by("SELECT file_name FROM tabs WHERE file_name = ?1"));
  recover_set_aside_files(library.exercises_folder,
                          referenced_by("SELECT file_name FROM exercises WHERE file_name = ?1"));
}

// A new tab's or exercise's file waits under a hidden name until its row
// commits; one that a stop caught there is named now, or removed without a
// row. Tab files are staged under the tab's id, exercise files under their
// own name.
void finish_interrupted_writes(Library& library) {
  finish_staged_files(library.tabs_folder, file_name_lookup(library, "SELECT file_name FROM tabs WHERE id = ?1"));
  finish_staged_files(library.exercises_folder,
                      file_name_lookup(library, "SELECT file_name FROM exercises WHERE file_name = ?1"));
}

}  // namespace

Result<Library> open_library(const std::filesystem::path& data_folder) {
  LIBRARY_TRY_ASSIGN(Connection connection, Connection::open(data_folder / kDatabaseFileName));
  LIBRARY_TRY_ASSIGN(std::uint32_t version, read_schema_version(connection));
  if (version != kSchemaVersion) {
    LIBRARY_TRY_ASSIGN(Transaction transaction, Transaction::begin(connection, "BEGIN IMMEDIATE"));
    LIBRARY_TRY_ASSIGN(bool migrated, migrate(connection));  // a failure rolls back
    if (migrated) {
      LIBRARY_TRY(transaction.commit());
    } else {
      transaction.rollback();
    }
  }
  Library library{std::move(connection), data_folder / "Tabs", data_folder / "Exercises"};
  recover_interrupted_deletes(library);
  finish_interrupted_writes(library);
  return library;
}

}  // namespace chordova::library
