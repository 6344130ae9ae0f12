/*
 * Stores named folders in one SQL table, each row tagged with the name of the table whose items it
 * groups. Membership is kept on the item side, in a folder_id column, so listing a folder's items
 * reads the item table and deleting a folder first clears that column. The enum picks the table,
 * and collection_table gives the one spelling used when folders are written and listed.
 */
#include "library/folders.h"

#include <algorithm>

#include "base/text.h"
#include "library/library.h"

namespace chordova::library {

std::string_view collection_table(Collection collection) {
  switch (collection) {
    case Collection::Presets: return "metronome_presets";
    case Collection::Tabs: return "tabs";
    case Collection::Exercises: return "exercises";
  }
  // Reached only by a value outside the three enumerators, such as one cast from an integer.
  return "tabs";
}

// Inverts collection_table by trying each enumerator, so the match is exact: "tabs" gives Tabs and
// "Tabs" gives nullopt. A new enumerator has to join this list as well.
std::optional<Collection> collection_from_table(std::string_view table) {
  for (auto c : {Collection::Presets, Collection::Tabs, Collection::Exercises})
    if (collection_table(c) == table) return c;
  return std::nullopt;
}

Result<Folder> create_folder(Connection& connection, Collection collection, std::string_view name) {
  std::string trimmed(base::trim_white_space(name));
  // The struct holds the very id, name and time that are inserted, so the row needs no reading
  // back.
  Folder folder{new_id(), trimmed.empty() ? std::string("New Folder") : trimmed, now_ms()};
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare("INSERT INTO folders (id, library, name, created_at) VALUES (?1, ?2, ?3, ?4)"));
  LIBRARY_TRY(statement.with(folder.id, collection_table(collection), folder.name, folder.created_at).run());
  return folder;
}

Result<std::vector<Folder>> list_folders(Connection& connection, Collection collection) {
  // The id breaks ties between folders created in the same millisecond, which keeps the order
  // stable.
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("SELECT id, name, created_at FROM folders WHERE library = ?1 "
                                                        "ORDER BY created_at DESC, id DESC"));
  statement.with(collection_table(collection));
  return collect_rows(statement, [](Row& row) { return Folder{row.text_at(0), row.text_at(1), row.i64_at(2)}; });
}

Status rename_folder(Connection& connection, std::string_view id, std::string_view name) {
  std::string_view trimmed = base::trim_white_space(name);
  // A blank name keeps the old one and counts as success, whereas create_folder falls back to "New
  // Folder".
  if (trimmed.empty()) return {};
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("UPDATE folders SET name = ?2 WHERE id = ?1"));
  LIBRARY_TRY(statement.with(id, trimmed).run());
  return {};
}

Status delete_folder(Connection& connection, std::string_view id) {
  // The id alone does not tell the collection, so all three tables are cleared. The items survive
  // without a folder.
  static constexpr const char* kStatements[] = {
      "UPDATE metronome_presets SET folder_id = NULL WHERE folder_id = ?1",
      "UPDATE tabs SET folder_id = NULL WHERE folder_id = ?1",
      "UPDATE exercises SET folder_id = NULL WHERE folder_id = ?1",
      "DELETE FROM folders WHERE id = ?1",
  };
  LIBRARY_TRY_ASSIGN(Transaction transaction, Transaction::begin(connection));
  // A failing statement returns before the commit below.
  for (const char* sql : kStatements) {
    LIBRARY_TRY_ASSIGN(auto statement, connection.prepare(sql));
    LIBRARY_TRY(statement.with(id).run());
  }
  return transaction.commit();
}

Result<std::vector<std::string>> list_folder_items(Connection& connection, std::string_view folder_id,
                                                   Collection collection, std::span<const std::string> ids) {
  if (ids.empty()) return std::vector<std::string>{};
  // One fixed statement per collection: the table name never comes from input.
  const char* sql = nullptr;
  switch (collection) {
    case Collection::Presets: sql = "SELECT id FROM metronome_presets WHERE folder_id = ?1"; break;
    case Collection::Tabs: sql = "SELECT id FROM tabs WHERE folder_id = ?1"; break;
    case Collection::Exercises: sql = "SELECT id FROM exercises WHERE folder_id = ?1"; break;
  }
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare(sql));
  statement.with(folder_id);
  std::vector<std::string> out;
  for (;;) {
    LIBRARY_TRY_ASSIGN(bool has_row, statement.step());
    if (!has_row) break;
    Row row = statement.row();
    std::string id = row.text_at(0);
    // Reading a column reports failure through the row, so this check must come before the id is
    // used.
    if (!row.ok()) return fail(*row.error());
    // Filtering row by row means a duplicate in ids adds nothing to the result.
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) out.push_back(std::move(id));
  }
  return out;
}

}  // namespace chordova::library
