/*
 * Adds the exercises of a pack that the library doesn't hold yet, and lists the items it holds by
 * pack. The add compares the pack with the stored rows, builds a record for each missing item,
 * then passes records and bytes on for insertion. There the bytes are staged on disk first, the
 * rows commit next and the files take their names last, so a refused row leaves no named file.
 * Names taken before a failure go back to the caller in a shared list, for removal.
 */
#include "library/pack_exercises.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "base/file_write.h"
#include "base/text.h"
#include "library/folders.h"
#include "library/library_files.h"

namespace chordova::library {
namespace {

// Files written at once while a pack is added; more wait their turn.
constexpr std::size_t kFileWriters = 16;

// Takes back the rows of a pack whose files could not be named.
Status remove_pack_rows(Connection& connection, const std::vector<Exercise>& records,
                        const std::optional<std::string>& made_folder) {
  // One transaction, so the undo holds as a whole or not at all; the caller reads a failure as the
  // rows still being there.
  LIBRARY_TRY_ASSIGN(Transaction transaction, Transaction::begin(connection));
  for (const Exercise& record : records) {
    LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("DELETE FROM exercises WHERE id = ?1"));
    LIBRARY_TRY(statement.with(record.id).run());
  }
  if (made_folder) {
    LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("DELETE FROM folders WHERE id = ?1"));
    LIBRARY_TRY(statement.with(*made_folder).run());
  }
  return transaction.commit();
}

}  // namespace

Result<std::vector<PackItems>> list_pack_exercises(Connection& connection) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("SELECT DISTINCT pack_id, pack_item FROM exercises\n"
                                                        "                 WHERE pack_id IS NOT NULL ORDER BY "
                                                        "pack_id, pack_item"));
  std::vector<PackItems> out;
  for (;;) {
    LIBRARY_TRY_ASSIGN(bool has_row, statement.step());
    if (!has_row) break;
    Row row = statement.row();
    std::string id = row.text("pack_id");
    std::string item = row.text("pack_item");
    if (!row.ok()) return fail(*row.error());
    // The query sorts by pack, so only the last group can match: p1/x, p2/a, p2/b opens groups at
    // p1 and at p2, and b joins the second. The id is compared before it is moved.
    if (out.empty() || out.back().id != id) out.push_back(PackItems{std::move(id), {}});
    out.back().items.push_back(std::move(item));
  }
  return out;
}

// Takes the last path part, cuts it at its last dot and compares the lower-cased rest with the
// known list: "a/b/Song.GPX" gives "gpx", while "a.gp5.txt" leaves "txt" and is refused.
std::optional<std::string> guitar_pro_extension(std::string_view name) {
  std::filesystem::path path{std::string(name)};
  // A trailing separator is ignored: "a/b.gp/" names b.gp.
  while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
  std::string file = path.filename().native();
  if (file.empty() || file == "." || file == "..") return std::nullopt;
  auto dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = base::decode_utf8_lossy(file.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* known : {"gp3", "gp4", "gp5", "gpx", "gp"})
    if (extension == known) return extension;
  return std::nullopt;
}

namespace {

// An entry without a folder means the item is held but lies in none, which differs from having no
// entry.
Result<std::map<std::string, std::optional<std::string>>> present_items(Connection& connection,
                                                                        std::string_view pack_id) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare("SELECT pack_item, folder_id FROM exercises WHERE pack_id = ?1"));
  statement.with(pack_id);
  std::map<std::string, std::optional<std::string>> out;
  for (;;) {
    LIBRARY_TRY_ASSIGN(bool has_row, statement.step());
    if (!has_row) break;
    Row row = statement.row();
    std::string item = row.text("pack_item");
    std::optional<std::string> folder = row.opt_text("folder_id");
    if (!row.ok()) return fail(*row.error());
    out[std::move(item)] = std::move(folder);
  }
  return out;
}

Result<Exercise> build_record(const PackToAdd& pack, const PackItemToAdd& item) {
  if (content_kind(item.fields.content) != ContentKind::Tab) return fail(LibraryErrorKind::ExerciseOutOfRange);
  if (item.bytes.size() > kMaxFileBytes) return fail(LibraryErrorKind::FileTooLarge);
  if (!guitar_pro_extension(item.key)) return fail(LibraryErrorKind::ExerciseOutOfRange);
  auto position = std::find(pack.order.begin(), pack.order.end(), item.key);
  if (position == pack.order.end()) return fail(LibraryErrorKind::ExerciseOutOfRange);
  // Places count from 1: in the order A.gp5, B.gp, C.GPX the item B.gp sits at index 1 and gets
  // place 2.
  auto place = static_cast<std::uint32_t>(position - pack.order.begin() + 1);
  return new_exercise(item.fields, ExercisePackOrigin{pack.id, pack.version, item.key, place});
}

}  // namespace

Result<AddedPack> add_pack_exercises(Library& library, const PackToAdd& pack) {
  LIBRARY_TRY_ASSIGN(auto present, present_items(library.connection, pack.id));
  std::vector<const PackItemToAdd*> missing;
  // Walks the items backwards, so the pack's first item is inserted last. The pointers refer into
  // pack.items, which must stay unchanged until the insert is done.
  for (auto it = pack.items.rbegin(); it != pack.items.rend(); ++it)
    if (!present.contains(it->key)) missing.push_back(&*it);
  if (missing.empty()) return fail(LibraryErrorKind::PackInLibrary);

  std::optional<std::string> folder;
  // The first item in pack order that still lies in a folder decides where the new ones go; if
  // none does, folder stays unset and a new one is made.
  for (const auto& key : pack.order) {
    auto it = present.find(key);
    if (it != present.end() && it->second) {
      folder = it->second;
      break;
    }
  }

  std::vector<Exercise> records;
  // All records are built before the first write, so one refused item stops the add with disk and
  // database untouched.
  for (const PackItemToAdd* item : missing) {
    LIBRARY_TRY_ASSIGN(Exercise record, build_record(pack, *item));
    records.push_back(std::move(record));
  }

  std::vector<std::string> written;
  auto folder_id = insert_pack_exercises(library, pack.title, folder, missing, records, written);
  if (!folder_id) {
    for (const auto& name : written) remove_exercise_file(library, name);
    return fail(folder_id.error());
  }
  return AddedPack{std::move(*folder_id), static_cast<std::uint32_t>(missing.size())};
}

Result<std::string> insert_pack_exercises(Library& library, std::string_view title,
                                          const std::optional<std::string>& folder,
                                          const std::vector<const PackItemToAdd*>& items,
                                          std::vector<Exercise>& records, std::vector<std::string>& written) {
  const std::size_t count = std::min(items.size(), records.size());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    const PackItemToAdd& item = *items[i];
    if (item.bytes.size() > kMaxFileBytes) return fail(LibraryErrorKind::FileTooLarge);
    auto extension = guitar_pro_extension(item.key);
    if (!extension) return fail(LibraryErrorKind::ExerciseOutOfRange);
    names.push_back(records[i].id + "." + *extension);
  }
  if (count > 0) LIBRARY_TRY(create_folder_tree(library.exercises_folder));
  // Written side by side under hidden names, each flushed to disk (flushes
  // that wait together share the journal's commits); named only once the
  // rows have committed, and one folder sync makes every name durable.
  std::vector<StagedFile> staged(count);
  std::vector<std::optional<LibraryError>> failures(count);
  {
    // Hands each index to one writer only. A writer fills just the slots of its own index in
    // staged and failures, so those vectors need no lock.
    std::atomic<std::size_t> next = 0;
    auto write_some = [&] {
      for (std::size_t i = next++; i < count; i = next++) {
        const std::string& bytes = items[i]->bytes;
        auto wrote = StagedFile::write(library.exercises_folder, names[i],
                                       [&bytes](int fd) { return base::write_all_to(fd, bytes); });
        if (wrote) {
          staged[i] = std::move(*wrote);
        } else {
          failures[i] = wrote.error();
        }
      }
    };
    // Declared after the counter and the lambda, so the threads are joined before either goes
    // away. Only past the end of this block may staged and failures be read.
    std::vector<std::jthread> writers;
    try {
      for (std::size_t w = 0; w < std::min<std::size_t>(count, kFileWriters); ++w) writers.emplace_back(write_some);
    } catch (const std::system_error&) {
      // No more threads to be had: this one writes what is left.
    }
    // This thread takes indices too, so each file gets its turn even if no other thread could
    // start.
    write_some();
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (failures[i]) return fail(*failures[i]);
    records[i].file_name = names[i];
  }

  std::string folder_id;
  {
    // Folder and rows commit together. Leaving early through a failed step rolls both back, and
    // the staged files go with their vector.
    LIBRARY_TRY_ASSIGN(Transaction transaction, Transaction::begin(library.connection));
    if (folder) {
      folder_id = *folder;
    } else {
      LIBRARY_TRY_ASSIGN(Folder made, create_folder(library.connection, Collection::Exercises, title));
      folder_id = made.id;
    }
    for (Exercise& record : records) {
      record.folder_id = folder_id;
      LIBRARY_TRY(insert_exercise(library.connection, record));
    }
    LIBRARY_TRY(transaction.commit());
  }
  reach_file_step(FileStep::Committed);

  std::error_code failed;
  // Stops at the first name that can't be taken, so written lists just the files standing under
  // their final names.
  for (std::size_t i = 0; i < count && !failed; ++i) {
    failed = staged[i].take_name(names[i]);
    if (!failed) written.push_back(names[i]);
  }
  if (!failed && count > 0) failed = base::sync_folder(library.exercises_folder);
  // A failed sync lands here as well, with all names already in written. If the rows can't be
  // taken back, written is emptied: they still refer to those files, and the caller must not
  // delete them.
  if (failed) {
    // The files could not all take their names: the rows and a folder made
    // for them go again, and the caller removes the named files.
    if (auto undone = remove_pack_rows(library.connection, records, folder ? std::nullopt : std::optional(folder_id));
        !undone)
      written.clear();
    return fail(LibraryError::file(failed));
  }
  return folder_id;
}

}  // namespace chordova::library
