/*
 * Creates, reads, changes and deletes exercises, each a database row with an optional file in the
 * exercises folder. A new one goes through new_exercise, which checks the fields and fills in
 * defaults, and then store_new_exercise, which writes the row and places the file. Reads share one
 * query and one row reader, so an exercise looks the same whether fetched singly or in a list.
 * Where row and file change together, the steps are ordered so that a failure part way can be
 * undone. The setters treat an unknown id as success and change nothing.
 */
#include "library/exercises.h"

#include <unistd.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/file_write.h"
#include "base/text.h"
#include "library/library_files.h"
#include "library/scales.h"
#include "library/tunings.h"

namespace chordova::library {

namespace {

constexpr std::size_t kMaxInstructionChars = 10'000;

// Ends right after the table alias so that callers can append WHERE or ORDER BY on e. The best
// tempo is NULL without a good entry and is therefore read as optional, while count gives 0 and is
// read as a plain number. DISTINCT counts a routine once even if several of its steps use the
// exercise.
constexpr const char* kExerciseQuery =
    "SELECT e.*, (SELECT max(bpm) FROM progress_entries p WHERE p.exercise_id = e.id AND p.rating = 'good')"
    " AS best_good_bpm, (SELECT count(DISTINCT routine_id) FROM routine_steps s WHERE s.exercise_id = e.id)"
    " AS routine_count FROM exercises e";

bool tempo_in_range(std::uint32_t bpm) { return bpm >= 30 && bpm <= 300; }

// Custom content has nothing to check and passes.
bool content_in_range(const ExerciseContent& content) {
  if (const auto* chords = std::get_if<ChordChangeContent>(&content)) {
    if (chords->chords.empty() || chords->chords.size() > 6) return false;
    for (const auto& chord : chords->chords)
      if (base::trim_white_space(chord).empty()) return false;
  } else if (const auto* scale = std::get_if<ScaleContent>(&content)) {
    if (scale->root >= 12 || !is_known_scale(scale->pattern)) return false;
  } else if (const auto* tab = std::get_if<TabContent>(&content)) {
    // Bars count from 1 and may span a single bar. new_exercise relies on first not exceeding last
    // when it subtracts them.
    if (tab->bars && (tab->bars->first < 1 || tab->bars->first > tab->bars->last)) return false;
    std::set<std::uint32_t> along;
    // The accompanying tracks may neither repeat nor include the practised one: for track 0, both
    // [1,1] and [0] fail.
    for (auto track : tab->along)
      if (track == tab->track || !along.insert(track).second) return false;
  }
  return true;
}

Result<std::vector<Exercise>> read_exercises(Statement& statement) {
  return collect_rows(statement, read_exercise_row);
}

// The SQL must use ?1 for the id and ?2 for the value. The number of changed rows is dropped, so
// an id that matches nothing is no error. The value keeps its own type, which picks the right bind
// overload; an empty optional becomes NULL.
Status run_update(Connection& connection, const char* sql, std::string_view id, auto value) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare(sql));
  LIBRARY_TRY(statement.with(id, value).run());
  return {};
}

}  // namespace

std::string_view exercise_query_sql() { return kExerciseQuery; }

// Answers the trimmed name and instructions, which the caller should store in place of the raw
// fields. A blank name is reported ahead of any range failure. The practice is not looked at here,
// since it may still have to be derived.
Result<std::pair<std::string, std::string>> check_exercise_fields(const ExerciseFields& fields) {
  std::string name(base::trim_white_space(fields.name));
  if (name.empty()) return fail(LibraryErrorKind::BlankName);
  std::string instructions(base::trim_white_space(fields.instructions));
  if (!tempo_in_range(fields.targetBpm) || !content_in_range(fields.content))
    return fail(LibraryErrorKind::ExerciseOutOfRange);
  // Counts Unicode scalars after trimming, not bytes, so accented letters cost no more than plain
  // ones and outer white space costs nothing.
  if (base::scalar_count(instructions) > kMaxInstructionChars) return fail(LibraryErrorKind::ExerciseOutOfRange);
  return std::pair{std::move(name), std::move(instructions)};
}

// Strings already present are kept, and a tuning that is not shipped leaves them absent.
ExerciseContent fill_scale_strings(ExerciseContent content) {
  if (auto* scale = std::get_if<ScaleContent>(&content); scale && !scale->strings) {
    if (const ShippedTuning* tuning = find_shipped_tuning(scale->tuning)) scale->strings = tuning->strings;
  }
  return content;
}

Result<Exercise> new_exercise(const ExerciseFields& fields, std::optional<ExercisePackOrigin> pack) {
  LIBRARY_TRY_ASSIGN(auto trimmed, check_exercise_fields(fields));
  ExercisePractice practice;
  if (fields.practice) {
    practice = *fields.practice;
  } else {
    // Both ends count: bars 5 to 12 give 12 - 5 + 1 = 8. The subtraction cannot wrap, because
    // check_exercise_fields has refused a reversed range. Without a bar range the default is 4.
    std::uint32_t bars = 4;
    if (const auto* tab = std::get_if<TabContent>(&fields.content); tab && tab->bars)
      bars = tab->bars->last - tab->bars->first + 1;
    practice = default_exercise_practice(fields.targetBpm, bars);
  }
  // Checked against the kind of content, since per-track settings and drum beats depend on it.
  if (!check_practice(practice, content_kind(fields.content))) return fail(LibraryErrorKind::ExerciseOutOfRange);
  Exercise exercise;
  exercise.id = new_id();
  exercise.created_at = now_ms();
  exercise.name = std::move(trimmed.first);
  exercise.instructions = std::move(trimmed.second);
  exercise.folder_id = fields.folderId;
  exercise.target_bpm = fields.targetBpm;
  exercise.current_bpm = fields.targetBpm;
  exercise.content = fill_scale_strings(fields.content);
  exercise.practice = std::move(practice);
  exercise.pack = std::move(pack);
  return exercise;
}

Status insert_exercise(Connection& connection, const Exercise& e) {
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare("INSERT INTO exercises (id, folder_id, name, instructions, target_bpm, "
                                        "current_bpm, content, practice,\n"
                                        "file_name, favorite, created_at, last_played_at, pack_id, pack_version, "
                                        "pack_item, pack_place, retuning)\n"
                                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
                                        "?16, ?17)"));
  // All four stay NULL without a pack. read_exercise_row decides by pack_id alone whether there is
  // one, so it must be set whenever the others are.
  std::optional<std::string> pack_id, pack_item;
  std::optional<std::uint32_t> pack_version, pack_place;
  if (e.pack) {
    pack_id = e.pack->id;
    pack_version = e.pack->version;
    pack_item = e.pack->item;
    pack_place = e.pack->place;
  }
  // The arguments are bound by position from ?1, so their order must follow the column list above:
  // the content is seventh, the retuning last.
  statement.with(e.id, e.folder_id, e.name, e.instructions, e.target_bpm, e.current_bpm,
                 write_exercise_content(e.content), write_exercise_practice(e.practice), e.file_name, e.favorite,
                 e.created_at, e.last_played_at, pack_id, pack_version, pack_item, pack_place,
                 write_retuning(e.retuning));
  LIBRARY_TRY(statement.run());
  return {};
}

Status store_new_exercise(Library& library, Exercise& exercise, const std::optional<std::filesystem::path>& source) {
  exercise.file_name.reset();
  std::optional<StagedFile> staged;
  if (source) {
    std::string name = exercise_file_name(exercise.id, *source);
    LIBRARY_TRY(create_folder_tree(library.exercises_folder));
    LIBRARY_TRY_ASSIGN(staged, StagedFile::copy(library.exercises_folder, name, *source));
    exercise.file_name = name;
  }
  if (Status inserted = insert_exercise(library.connection, exercise); !inserted) {
    exercise.file_name.reset();
    return inserted;
  }
  if (!staged) return {};
  reach_file_step(FileStep::Committed);
  // The folder is synced after the renaming so that the new name itself reaches the disk. If that
  // sync fails the named file is unlinked, and either failure goes on to delete the row. The
  // caller gets the file error, whatever the deletion answers.
  std::error_code code = staged->take_name(*exercise.file_name);
  if (!code && (code = base::sync_folder(library.exercises_folder)))
    ::unlink((library.exercises_folder / *exercise.file_name).c_str());
  if (!code) return {};
  // The file could not take its name: the row goes again.
  if (auto statement = library.connection.prepare("DELETE FROM exercises WHERE id = ?1"))
    (void)statement->with(exercise.id).run();
  exercise.file_name.reset();
  return fail(LibraryError::file(code));
}

// Reads every column without testing in between, because the Row keeps the first failure;
// collect_rows checks it afterwards and discards the exercise.
Exercise read_exercise_row(Row& row) {
  Exercise e;
  e.id = row.text("id");
  e.folder_id = row.opt_text("folder_id");
  e.name = row.text("name");
  e.instructions = row.text("instructions");
  e.target_bpm = row.u32("target_bpm");
  e.current_bpm = row.u32("current_bpm");
  e.content = parse_exercise_content(row);
  e.practice = parse_exercise_practice(row);
  e.file_name = row.opt_text("file_name");
  e.favorite = row.flag("favorite");
  e.created_at = row.i64("created_at");
  e.last_played_at = row.opt_i64("last_played_at");
  e.best_good_bpm = row.opt_u32("best_good_bpm");
  e.routine_count = row.u32("routine_count");
  if (auto pack_id = row.opt_text("pack_id")) {
    ExercisePackOrigin pack;
    pack.id = std::move(*pack_id);
    pack.version = row.u32("pack_version");
    pack.item = row.text("pack_item");
    pack.place = row.opt_u32("pack_place");
    e.pack = std::move(pack);
  }
  e.retuning = parse_retuning(row);
  // Fills the strings in the returned value only; the stored row is not changed. After a failure
  // the content may be a mere filler, so it is left alone.
  if (row.ok()) e.content = fill_scale_strings(std::move(e.content));
  return e;
}

// An unknown id gives an empty optional, not an error; errors mean the query or the reading of a
// row failed.
Result<std::optional<Exercise>> get_exercise(Connection& connection, std::string_view id) {
  LIBRARY_TRY_ASSIGN(auto statement, connection.prepare(std::string(kExerciseQuery) + " WHERE e.id = ?1"));
  statement.with(id);
  LIBRARY_TRY_ASSIGN(auto exercises, read_exercises(statement));
  if (exercises.empty()) return std::optional<Exercise>();
  return std::optional<Exercise>(std::move(exercises.front()));
}

Result<std::vector<Exercise>> list_exercises(Connection& connection) {
  // Newest first; the id settles the order of exercises created in the same millisecond, so the
  // list does not shuffle between calls.
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare(std::string(kExerciseQuery) + " ORDER BY e.created_at DESC, e.id DESC"));
  return read_exercises(statement);
}

// Writes the values as given, with the content already in JSON, so trimming and range checks
// belong before the call. The practice, the current tempo and the file stay as they were.
Status update_exercise(Connection& connection, std::string_view id, std::string_view name,
                       std::string_view instructions, std::uint32_t target_bpm, std::string_view content_json,
                       const std::optional<std::string>& folder_id) {
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare("UPDATE exercises SET name = ?2, instructions = ?3, target_bpm = ?4, content "
                                        "= ?5, folder_id = ?6\n             WHERE id = ?1"));
  LIBRARY_TRY(statement.with(id, name, instructions, target_bpm, content_json, folder_id).run());
  return {};
}

Status set_exercise_target_bpm(Connection& connection, std::string_view id, std::uint32_t bpm) {
  if (!tempo_in_range(bpm)) return fail(LibraryErrorKind::ExerciseOutOfRange);
  return run_update(connection, "UPDATE exercises SET target_bpm = ?2 WHERE id = ?1", id, bpm);
}

// Not compared with the target, so the current tempo may lie above it.
Status set_exercise_current_bpm(Connection& connection, std::string_view id, std::uint32_t bpm) {
  if (!tempo_in_range(bpm)) return fail(LibraryErrorKind::ExerciseOutOfRange);
  return run_update(connection, "UPDATE exercises SET current_bpm = ?2 WHERE id = ?1", id, bpm);
}

Status set_exercise_favorite(Connection& connection, std::string_view id, bool favorite) {
  return run_update(connection, "UPDATE exercises SET favorite = ?2 WHERE id = ?1", id, favorite);
}

// The stored exercise is loaded first because the check needs its kind of content.
Status set_exercise_practice(Connection& connection, std::string_view id, const ExercisePractice& practice) {
  LIBRARY_TRY_ASSIGN(auto exercise, get_exercise(connection, id));
  if (!exercise) return {};
  if (!check_practice(practice, content_kind(exercise->content))) return fail(LibraryErrorKind::ExerciseOutOfRange);
  return run_update(connection, "UPDATE exercises SET practice = ?2 WHERE id = ?1", id,
                    write_exercise_practice(practice));
}

Status set_exercise_retuning(Connection& connection, std::string_view id, const std::optional<Retuning>& retuning) {
  // The range is checked before the lookup, so a bad retuning fails even for an unknown id. An
  // empty one clears the column and is allowed for every kind of content, while a real one needs a
  // tab.
  if (retuning && !check_retuning(*retuning)) return fail(LibraryErrorKind::RetuningOutOfRange);
  LIBRARY_TRY_ASSIGN(auto exercise, get_exercise(connection, id));
  if (!exercise) return {};
  if (retuning && content_kind(exercise->content) != ContentKind::Tab)
    return fail(LibraryErrorKind::RetuningOutOfRange);
  return run_update(connection, "UPDATE exercises SET retuning = ?2 WHERE id = ?1", id, write_retuning(retuning));
}

Status move_exercise(Connection& connection, std::string_view id, const std::optional<std::string>& folder_id) {
  return run_update(connection, "UPDATE exercises SET folder_id = ?2 WHERE id = ?1", id, folder_id);
}

Status mark_exercise_played(Connection& connection, std::string_view id) {
  return run_update(connection, "UPDATE exercises SET last_played_at = ?2 WHERE id = ?1", id, now_ms());
}

Status delete_exercise(Library& library, std::string_view id) {
  LIBRARY_TRY_ASSIGN(auto exercise, get_exercise(library.connection, id));
  if (!exercise) return {};
  // Every early return from here on leaves the transaction uncommitted, and its destructor rolls
  // the deletion back.
  LIBRARY_TRY_ASSIGN(Transaction transaction, Transaction::begin(library.connection));
  {
    // The inner block ends the statement before the commit, so it is no longer in use when the
    // transaction closes.
    LIBRARY_TRY_ASSIGN(auto statement, library.connection.prepare("DELETE FROM exercises WHERE id = ?1"));
    LIBRARY_TRY(statement.with(id).run());
  }
  // Moved aside until the commit holds; a failed commit puts it back.
  std::optional<FileAside> aside;
  // A stored name that is not a plain file name is never joined to the folder; the row is then
  // deleted and no file is touched.
  if (exercise->file_name && is_plain_file_name(*exercise->file_name)) {
    LIBRARY_TRY_ASSIGN(aside, FileAside::move(library.exercises_folder, *exercise->file_name));
  }
  LIBRARY_TRY(transaction.commit());
  // The file is given up only now that the row is gone for good.
  if (aside) aside->remove();
  return {};
}

std::string exercise_file_name(std::string_view id, const std::filesystem::path& source) {
  std::string name = base::decode_utf8_lossy(source.filename().native());
  auto dot = name.rfind('.');
  // Without a usable extension the id alone is the name: "riff", ".hidden" and "song." all give
  // just the id. Otherwise only the part after the last dot is kept, so "take.one.gp5" gives the
  // id followed by ".gp5".
  if (name == ".." || dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::string(id);
  return fmt::format("{}.{}", id, name.substr(dot + 1));
}

// An unknown id, an exercise without a file, a name that is not plain and a file gone from the
// disk all give the same error. The error_code overload keeps a failed lookup from throwing.
Result<std::filesystem::path> exercise_file_path(Library& library, std::string_view id) {
  LIBRARY_TRY_ASSIGN(auto exercise, get_exercise(library.connection, id));
  if (!exercise || !exercise->file_name || !is_plain_file_name(*exercise->file_name))
    return fail(LibraryError::file_not_found());
  std::filesystem::path path = library.exercises_folder / *exercise->file_name;
  std::error_code code;
  if (!std::filesystem::is_regular_file(path, code)) return fail(LibraryError::file_not_found());
  return path;
}

// Does nothing without a plain name, and ignores the result of the removal, so a file that is
// already gone is no problem.
void remove_exercise_file(Library& library, const std::optional<std::string>& file_name) {
  if (!file_name || !is_plain_file_name(*file_name)) return;
  ::unlink((library.exercises_folder / *file_name).c_str());
}

}  // namespace chordova::library
