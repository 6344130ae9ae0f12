// Named folders of one collection (presets, tabs or exercises).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/database.h"

namespace chordova::library {

enum class Collection { Presets, Tabs, Exercises };

// The collection as stored in `folders.library`: the name of its table.
std::string_view collection_table(Collection collection);
std::optional<Collection> collection_from_table(std::string_view table);

struct Folder {
  std::string id;
  std::string name;
  std::int64_t created_at = 0;
  bool operator==(const Folder&) const = default;
};

Result<Folder> create_folder(Connection& connection, Collection collection, std::string_view name);
Result<std::vector<Folder>> list_folders(Connection& connection, Collection collection);
Status rename_folder(Connection& connection, std::string_view id, std::string_view name);
Status delete_folder(Connection& connection, std::string_view id);
// The ids of the collection's items in the folder that are also in `ids`,
// in row order.
Result<std::vector<std::string>> list_folder_items(Connection& connection, std::string_view folder_id,
                                                   Collection collection, std::span<const std::string> ids);

}  // namespace chordova::library
