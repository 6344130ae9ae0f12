// The exercise commands: listing, creating from a tab or a file, changing,
// duplicating with the file, the values saved on their own, and deleting.
#include <unistd.h>

#include "app/library/commands.h"
#include "app/library/exercise_listing.h"
#include "app/library/exercise_records.h"
#include "app/library/practice_settings.h"
#include "app/library/tab_import.h"
#include "library/exercises.h"
#include "library/tabs.h"
#include "library/tunings.h"

namespace chordova::app::library_service {
namespace {

using store::Connection;
using store::Exercise;
using store::LibraryErrorKind;

// Carries what the lock-held step read over to the step that builds the answer. The rows are still
// unfinished here, and finish_exercises turns them into exercises later.
struct ExerciseList {
  ExerciseRows rows;
  std::vector<store::Folder> folders;
};

// Runs while the library is held, so it only reads. Either read failing ends the call with that
// error, and no partial list is returned.
store::Result<ExerciseList> list_exercise_collection(Connection& connection) {
  ExerciseList list;
  LIBRARY_TRY_ASSIGN(list.rows, read_exercise_rows(connection));
  LIBRARY_TRY_ASSIGN(list.folders, store::list_folders(connection, store::Collection::Exercises));
  return list;
}

// A source must be a regular file: a pipe or a device would hold the lock
// for ever or fill the disk. (A folder fails later with its read error.)
store::Status check_source(const std::filesystem::path& path) {
  // Only the success of the open matters. A failure returns here, so close is reached only with an
  // open descriptor, and the copy later works from the path.
  LIBRARY_TRY_ASSIGN(int fd, open_source(path));
  ::close(fd);
  return {};
}

// Creates an exercise: its fields checked, a tab exercise's file copied in,
// then its row stored.
store::Result<Exercise> create_exercise(Library& library, const store::ExerciseFields& fields,
                                        const std::optional<ExerciseSource>& source) {
  // Checks the fields and builds the exercise in memory. Nothing is stored until the last step, so
  // every refusal below leaves no row behind.
  LIBRARY_TRY_ASSIGN(Exercise exercise, store::new_exercise(fields, std::nullopt));
  bool is_tab = store::content_kind(exercise.content) == store::ContentKind::Tab;
  // A tab exercise needs a source and any other kind must come without one. Tab content with no
  // source gives true != false and is refused, as is scale content sent with a source.
  if (is_tab != source.has_value()) return store::fail(LibraryErrorKind::ExerciseOutOfRange);
  // There is no earlier content to compare with for a new exercise, hence the nullptr; an update
  // passes the stored content instead.
  LIBRARY_TRY_ASSIGN(bool known_tuning, store::check_scale_tuning(library.connection, exercise.content, nullptr));
  if (!known_tuning) return store::fail(LibraryErrorKind::ExerciseOutOfRange);
  std::optional<std::filesystem::path> file;
  if (source) {
    if (const auto* path = std::get_if<PathSource>(&*source)) {
      file = path->path;
    } else {
      const std::string& tab_id = std::get<TabSource>(*source).tab_id;
      LIBRARY_TRY_ASSIGN(auto tab, store::get_tab(library.connection, tab_id));
      // An exercise made from a library tab starts with that tab's retuning. A tab id with no row
      // is not refused here; the path lookup below still has to succeed.
      if (tab) exercise.retuning = tab->retuning;
      LIBRARY_TRY_ASSIGN(file, store::tab_file_path(library, tab_id));
    }
    // Both branches above either set file or return an error, so it holds a path here. The check
    // comes before storing, which is when the file is copied.
    LIBRARY_TRY(check_source(*file));
  }
  LIBRARY_TRY(store::store_new_exercise(library, exercise, file));
  return exercise;
}

// Rewrites the editable fields of a stored exercise. Its kind is fixed at creation, and its file
// is not touched.
store::Status update_exercise_fields(Library& library, std::string_view id, const store::ExerciseFields& fields) {
  LIBRARY_TRY_ASSIGN(auto trimmed, store::check_exercise_fields(fields));
  LIBRARY_TRY_ASSIGN(auto stored, store::get_exercise(library.connection, id));
  // An unknown id counts as success with nothing changed, unlike duplicating, which reports an
  // error.
  if (!stored) return {};
  // The filled-in content is what gets compared, checked and written below, not the raw content in
  // fields.
  store::ExerciseContent content = store::fill_scale_strings(fields.content);
  // A change of kind is refused: turning a tab exercise into a scale would leave its file without
  // a use, and the reverse would leave a tab without a file.
  if (store::content_kind(content) != store::content_kind(stored->content))
    return store::fail(LibraryErrorKind::ExerciseOutOfRange);
  LIBRARY_TRY_ASSIGN(bool known_tuning, store::check_scale_tuning(library.connection, content, &stored->content));
  if (!known_tuning) return store::fail(LibraryErrorKind::ExerciseOutOfRange);
  // The text comes from the checked, trimmed pair, so passing the raw values from fields would
  // store them untrimmed.
  return store::update_exercise(library.connection, id, trimmed.first, trimmed.second, fields.targetBpm,
                                store::write_exercise_content(content), fields.folderId);
}

store::Result<Exercise> duplicate_exercise(Library& library, std::string_view id) {
  LIBRARY_TRY_ASSIGN(auto source, store::get_exercise(library.connection, id));
  if (!source) return store::fail(store::LibraryError::file_not_found());
  // Starts from every field of the source, so content and retuning carry over. A field added to
  // Exercise is copied too unless it is reset below.
  Exercise copy = *source;
  copy.id = store::new_id();
  std::optional<std::filesystem::path> file;
  // An exercise without a file leaves the path empty, and only its row is stored.
  if (source->file_name) {
    LIBRARY_TRY_ASSIGN(file, store::exercise_file_path(library, id));
  }
  // Names are not made unique: "Warmup" becomes "Warmup copy", and duplicating that gives "Warmup
  // copy copy".
  copy.name = source->name + " copy";
  copy.favorite = false;
  copy.created_at = store::now_ms();
  // The copy has its own history, so play time, best tempo, pack and routine count are cleared
  // rather than inherited.
  copy.last_played_at.reset();
  copy.pack.reset();
  copy.best_good_bpm.reset();
  copy.routine_count = 0;
  LIBRARY_TRY(store::store_new_exercise(library, copy, file));
  return copy;
}

Answer exercise_answer(const Exercise& exercise) {
  JsonOut out;
  write_exercise(out, exercise);
  return text_answer(out);
}

// Wraps an operation on the library as a job with no exercise in its answer. The job's lambda is
// not mutable, so op must be callable as const.
template <class Op>
Job exercise_change(Op op) {
  return [op](App& app) { return change(app, [&](Library& l) { return op(l); }); };
}

}  // namespace

// Creating and duplicating, which may copy a file, are registered with set_async; the other
// commands go through the queue q.
void install_exercise_commands(Dispatcher& d, const Queue& q) {
  set_sync(d, q, "library_exercises", [](const Args&) -> Job {
    return [](App& app) {
      // The first function reads while the library is held, the second builds the answer from the
      // list it returned.
      return look(app, [](Library& l) { return list_exercise_collection(l.connection); },
                  [](ExerciseList& list) {
                    // The JSON columns are read now that the lock is free.
                    auto exercises = finish_exercises(std::move(list.rows));
                    // One error from finishing the rows fails the whole listing; no shorter list
                    // is sent.
                    if (!exercises) return Answer::failure(store::library_error_display(exercises.error()));
                    // The size estimate grows with the list: 10 exercises give 10 * 720 + 64 =
                    // 7264.
                    JsonOut out(exercises->size() * 720 + 64);
                    out.begin_object().key("exercises").begin_array();
                    for (const auto& exercise : *exercises) write_exercise(out, exercise);
                    out.end_array().key("folders");
                    write_folders(out, list.folders);
                    out.end_object();
                    return text_answer(out);
                  });
    };
  });
  set_async(d, "library_create_exercise", [](const Args& args) -> Job {
    store::ExerciseFields fields = read_argument(args, "fields", read_exercise_fields);
    std::optional<ExerciseSource> source = read_argument(args, "source", read_exercise_source);
    // The job runs after this function has returned, so it captures copies and never refers to
    // args.
    return [fields, source](App& app) {
      return change_to(app, [&](Library& l) { return create_exercise(l, fields, source); }, exercise_answer);
    };
  });
  set_sync(d, q, "library_update_exercise", [](const Args& args) -> Job {
    std::string id = args.text("id");
    store::ExerciseFields fields = read_argument(args, "fields", read_exercise_fields);
    return exercise_change([=](Library& l) { return update_exercise_fields(l, id, fields); });
  });
  set_async(d, "library_duplicate_exercise", [](const Args& args) -> Job {
    std::string id = args.text("id");
    return [id](App& app) {
      auto held = hold_library(app, [&](Library& l) { return duplicate_exercise(l, id); });
      // The refusal must be tested first, because result is dereferenced on the next line. The
      // announcement follows only a successful duplicate.
      if (held.refused) return read_error(std::move(*held.refused), false);
      if (!*held.result) return read_error(held.result->error());
      announce(app);
      return exercise_answer(**held.result);
    };
  });
  set_sync(d, q, "library_set_exercise_target", [](const Args& args) -> Job {
    std::string id = args.text("id");
    std::uint32_t bpm = args.u32("targetBpm");
    return exercise_change([=](Library& l) { return store::set_exercise_target_bpm(l.connection, id, bpm); });
  });
  set_sync(d, q, "library_set_exercise_current_bpm", [](const Args& args) -> Job {
    std::string id = args.text("id");
    std::uint32_t bpm = args.u32("bpm");
    return exercise_change([=](Library& l) { return store::set_exercise_current_bpm(l.connection, id, bpm); });
  });
  set_sync(d, q, "library_set_exercise_practice", [](const Args& args) -> Job {
    std::string id = args.text("id");
    store::ExercisePractice practice = read_argument(args, "practice", read_exercise_practice);
    return exercise_change([=](Library& l) { return store::set_exercise_practice(l.connection, id, practice); });
  });
  set_sync(d, q, "library_set_exercise_retuning", [](const Args& args) -> Job {
    std::string id = args.text("id");
    // An empty retuning is passed on as it is, not rejected here.
    std::optional<store::Retuning> retuning = read_argument(args, "retuning", read_optional_retuning);
    return exercise_change([=](Library& l) { return store::set_exercise_retuning(l.connection, id, retuning); });
  });
  set_sync(d, q, "library_set_exercise_favorite", [](const Args& args) -> Job {
    std::string id = args.text("id");
    bool favorite = args.flag("favorite");
    return exercise_change([=](Library& l) { return store::set_exercise_favorite(l.connection, id, favorite); });
  });
  set_sync(d, q, "library_move_exercise", [](const Args& args) -> Job {
    std::string id = args.text("id");
    // The folder is optional, and a missing one still reaches move_exercise as an empty value.
    std::optional<std::string> folder = args.opt_text("folderId");
    return exercise_change([=](Library& l) { return store::move_exercise(l.connection, id, folder); });
  });
  set_sync(d, q, "library_mark_exercise_played", [](const Args& args) -> Job {
    std::string id = args.text("id");
    return exercise_change([=](Library& l) { return store::mark_exercise_played(l.connection, id); });
  });
  set_sync(d, q, "library_delete_exercise", [](const Args& args) -> Job {
    std::string id = args.text("id");
    // Deleting takes the whole library, as creating and duplicating do, while the single-value
    // setters need only its connection.
    return exercise_change([=](Library& l) { return store::delete_exercise(l, id); });
  });
}

}  // namespace chordova::app::library_service
