/*
 * Builds the exercise list in two phases. The first steps through the query and fills four vectors
 * side by side, leaving the content, practice and retuning texts unread; the second takes the
 * vectors by value, needs no connection and turns the texts into records. The index ties them
 * together: entry i of each vector comes from the same row. Long lists are split into index
 * ranges, one per thread.
 */
#include "app/library/exercise_listing.h"

#include <algorithm>
#include <thread>

#include "library/exercise_practice.h"
#include "library/retuning.h"

namespace chordova::app::library_service {
namespace {

// Fewer rows than this are read on the calling thread alone.
constexpr std::size_t kRowsPerThread = 512;
constexpr std::size_t kMostThreads = 4;

// The row's failure, if any, as the reader's message.
std::optional<std::string> finish_row(ExerciseRows& rows, std::size_t i) {
  // Touches entry i alone, so different rows can be finished on different threads without a lock.
  store::Exercise& e = rows.exercises[i];
  auto content = store::deserialize_exercise_content(rows.content[i]);
  if (!content) return content.error();
  e.content = store::fill_scale_strings(std::move(*content));
  auto practice = store::deserialize_exercise_practice(rows.practice[i]);
  if (!practice) return practice.error();
  e.practice = std::move(*practice);
  if (rows.retuning[i]) {
    auto retuning = store::deserialize_retuning(*rows.retuning[i]);
    if (!retuning) return retuning.error();
    e.retuning = std::move(*retuning);
  }
  return std::nullopt;
}

}  // namespace

store::Result<ExerciseRows> read_exercise_rows(store::Connection& connection) {
  LIBRARY_TRY_ASSIGN(auto statement,
                     connection.prepare(std::string(store::exercise_query_sql()) + " ORDER BY e.created_at DESC, e.id DESC"));
  ExerciseRows rows;
  for (;;) {
    LIBRARY_TRY_ASSIGN(bool has_row, statement.step());
    if (!has_row) break;
    store::Row row = statement.row();
    store::Exercise e;
    e.id = row.text("id");
    e.folder_id = row.opt_text("folder_id");
    e.name = row.text("name");
    e.instructions = row.text("instructions");
    e.target_bpm = row.u32("target_bpm");
    std::string content = row.text("content");
    e.file_name = row.opt_text("file_name");
    e.favorite = row.flag("favorite");
    e.created_at = row.i64("created_at");
    e.last_played_at = row.opt_i64("last_played_at");
    e.current_bpm = row.u32("current_bpm");
    std::string practice = row.text("practice");
    if (auto pack_id = row.opt_text("pack_id")) {
      store::ExercisePackOrigin pack;
      pack.id = std::move(*pack_id);
      pack.version = row.u32("pack_version");
      pack.item = row.text("pack_item");
      pack.place = row.opt_u32("pack_place");
      e.pack = std::move(pack);
    }
    std::optional<std::string> retuning = row.opt_text("retuning");
    e.best_good_bpm = row.opt_u32("best_good_bpm");
    e.routine_count = row.u32("routine_count");
    // The reads above hand back plain values, so a failed column shows up here; checking before
    // the pushes keeps the four vectors equally long.
    if (!row.ok()) return store::fail(*row.error());
    rows.exercises.push_back(std::move(e));
    rows.content.push_back(std::move(content));
    rows.practice.push_back(std::move(practice));
    rows.retuning.push_back(std::move(retuning));
  }
  return rows;
}

store::Result<std::vector<store::Exercise>> finish_exercises(ExerciseRows rows) {
  const std::size_t count = rows.exercises.size();
  std::vector<std::optional<std::string>> failures(count);
  // 1300 rows give 1300 / 512 = 2 threads, 5000 give 9, held down to 4, and anything below 1024
  // stays at 1.
  std::size_t threads = std::clamp<std::size_t>(count / kRowsPerThread, 1, kMostThreads);
  // hardware_concurrency may answer 0 when it cannot tell; the floor of 1 also keeps the division
  // below from dividing by zero.
  threads = std::min<std::size_t>(threads, std::max(1u, std::thread::hardware_concurrency()));
  auto finish_range = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) failures[i] = finish_row(rows, i);
  };
  {
    std::vector<std::jthread> helpers;
    // Rounded up so that the ranges cover the whole list: 1300 rows on 2 threads make a step of
    // 650, with 0 to 650 read here and 650 to 1300 by the helper.
    const std::size_t step = (count + threads - 1) / threads;
    for (std::size_t t = 1; t < threads; ++t)
      helpers.emplace_back(finish_range, std::min(count, t * step), std::min(count, (t + 1) * step));
    finish_range(0, std::min(count, step));
  }
  // The helpers were joined when the block above closed, so the failures can be read now. Going by
  // index reports the earliest failing row, whichever thread finished first.
  for (auto& failure : failures)
    if (failure) return store::fail(store::LibraryError::database(std::move(*failure)));
  return std::move(rows.exercises);
}

}  // namespace chordova::app::library_service
