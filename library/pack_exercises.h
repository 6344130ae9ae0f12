// Exercises added from free marketplace packs: which packs and items the
// library holds, adding a pack's missing exercises in one folder, and the
// Guitar Pro file-name test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/exercises.h"
#include "library/library.h"

namespace chordova::library {

struct PackItems {
  std::string id;
  std::vector<std::string> items;  // ascending
  bool operator==(const PackItems&) const = default;
};

struct PackItemToAdd {
  std::string key;  // the file name of its Guitar Pro file within the pack
  ExerciseFields fields;
  std::string bytes;
};

struct PackToAdd {
  std::string id;
  std::string title;
  std::vector<std::string> order;
  std::vector<PackItemToAdd> items;
  std::uint32_t version = 0;
};

struct AddedPack {
  std::string folder_id;
  std::uint32_t added = 0;
  bool operator==(const AddedPack&) const = default;
};

Result<std::vector<PackItems>> list_pack_exercises(Connection& connection);
Result<AddedPack> add_pack_exercises(Library& library, const PackToAdd& pack);
// Writes the files under hidden names, inserts the rows in one transaction,
// then names the files (adding each name to `written`, for the caller to
// remove when the answer is a failure); answers the folder id.
Result<std::string> insert_pack_exercises(Library& library, std::string_view title,
                                          const std::optional<std::string>& folder,
                                          const std::vector<const PackItemToAdd*>& items,
                                          std::vector<Exercise>& records, std::vector<std::string>& written);
// The lower-cased extension when it is gp3, gp4, gp5, gpx or gp.
std::optional<std::string> guitar_pro_extension(std::string_view name);

}  // namespace chordova::library
