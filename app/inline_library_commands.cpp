/*
 * Runs small changes on the open library straight from the dispatcher's handlers. Each handler
 * reads its arguments first and then gives on_open_library a short operation, so a bad argument is
 * answered before the lock is taken and without an event. on_open_library holds the lock only for
 * the operation, then announces the change and turns the operation's status into the answer.
 */
#include "app/inline_library_commands.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <variant>

#include "library/exercise_practice.h"
#include "library/exercises.h"
#include "library/presets.h"
#include "library/startup.h"
#include "library/tabs.h"

namespace chordova::app {
namespace {

using library::Library;
using library::LibraryState;
using library::Status;
using Operation = std::function<Status(Library&)>;

constexpr std::string_view kLibraryChanged = "library-changed";

// Keys of the practice record and the records inside it; a repeat of any of
// them refuses the argument, a repeat of an unknown key is passed by.
constexpr std::array<std::string_view, 17> kPracticeFields = {
    "countIn", "accents", "subdivision", "ramp",  "round",  "metronome", "trackSounds", "trackVolumes", "on",
    "start",   "target",  "increase",    "every", "sound",  "volume",    "track",       "program"};

// Steps 4 to 9 of every inline library command: lock, refuse a poisoned lock
// or a library that did not open (no event), run, unlock, announce, answer.
Answer on_open_library(Call& call, const Operation& operation) {
  // Kept outside the block so that the failure's text outlives the lock. The block must end before
  // the event goes out: a listener that reads the library in reply would otherwise meet a lock
  // still held.
  std::optional<std::string> failure;
  {
    auto state = call.app.state<LibraryState>();
    // The optional lets the lock be taken inside the try block and still be held after it.
    std::optional<LibraryState::Locked> locked;
    try {
      locked.emplace(state->lock());
    } catch (const base::PoisonedLock& e) {
      return Answer::failure(e.what());
    }
    // Three states are told apart here: empty while the library is not open yet, a text when
    // opening failed, and the library itself. std::get below relies on the first two having
    // returned.
    auto& held = **locked;
    if (!held) return Answer::failure("the library is not open yet");
    if (auto* text = std::get_if<std::string>(&*held)) return Answer::failure(*text);
    Status done = operation(std::get<Library>(*held));
    if (!done) failure = library::library_error_display(done.error());
  }
  // Reached after a failed operation too; only the early returns above skip it.
  call.app.emit(kLibraryChanged, nullptr);
  return failure ? Answer::failure(std::move(*failure)) : Answer::success();
}

library::ExercisePractice read_practice(const Call& call) {
  // Looks for repeats before the record is read, so {"round":60,"round":90} is refused rather than
  // settled in favour of one value.
  if (auto repeated = call.args.repeated_field("practice");
      repeated && std::find(kPracticeFields.begin(), kPracticeFields.end(), *repeated) != kPracticeFields.end())
    call.args.invalid("practice", "duplicate field `" + *repeated + "`");
  auto practice = library::read_exercise_practice(call.args.value("practice"));
  // The next line dereferences the result, so this relies on invalid() not returning.
  if (!practice) call.args.invalid("practice", practice.error());
  return std::move(*practice);
}

Status clear_progress(library::Connection& connection, std::string_view exercise_id) {
  auto statement = connection.prepare("DELETE FROM progress_entries WHERE exercise_id = ?1");
  if (!statement) return base::unexpected(statement.error());
  // Deleting no rows is a success, so an unknown exercise id answers null.
  auto deleted = statement->with(exercise_id).run();
  if (!deleted) return base::unexpected(deleted.error());
  return {};
}

}  // namespace

void install_inline_library_commands(Dispatcher& dispatcher) {
  const std::vector<StateParam> state = {state_param<LibraryState>("state")};
  auto set = [&](std::string_view name, Handler handler) { dispatcher.set_handler(name, std::move(handler), state); };

  set("library_clear_progress", [](Call& call) {
    std::string id = call.args.text("id");
    // The operation may capture the handler's locals by reference because on_open_library runs it
    // before returning; the same holds for the handlers below.
    return on_open_library(call, [&](Library& l) { return clear_progress(l.connection, id); });
  });
  set("library_mark_preset_played", [](Call& call) {
    std::string id = call.args.text("id");
    return on_open_library(call, [&](Library& l) { return library::mark_preset_played(l.connection, id); });
  });
  set("library_set_tab_favorite", [](Call& call) {
    std::string id = call.args.text("id");
    bool favorite = call.args.flag("favorite");
    return on_open_library(call, [&](Library& l) { return library::set_tab_favorite(l.connection, id, favorite); });
  });
  set("library_set_exercise_practice", [](Call& call) {
    std::string id = call.args.text("id");
    library::ExercisePractice practice = read_practice(call);
    return on_open_library(call,
                           [&](Library& l) { return library::set_exercise_practice(l.connection, id, practice); });
  });
  set("library_set_exercise_current_bpm", [](Call& call) {
    std::string id = call.args.text("id");
    std::uint32_t bpm = call.args.u32("bpm");
    return on_open_library(call,
                           [&](Library& l) { return library::set_exercise_current_bpm(l.connection, id, bpm); });
  });
}

}  // namespace chordova::app
