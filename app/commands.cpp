/*
 * Declares the commands the interface may invoke and supplies the few handlers that need no
 * subsystem. The table is plain data: a Dispatcher built from it gives each command a placeholder,
 * and install_shell_commands then replaces three of those through set_handler.
 * install_builtin_commands instead adds commands that are not in the table, so it brings their
 * definitions along with their handlers. Both installers run at start-up, on a dispatcher that
 * already exists, before invocations are served.
 */
#include "app/commands.h"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "app/features.h"
#include "app/version.h"
#include "base/log.h"

namespace chordova::app {
namespace {

using K = ParamKind;

// A parameter without a list of choices; the kind alone decides which values are accepted.
Param p(std::string key, K kind) { return {std::move(key), kind, {}}; }
// A text parameter limited to the listed words, such as good, medium or bad for a rating.
Param choice(std::string key, std::vector<std::string> choices) { return {std::move(key), K::Choice, std::move(choices)}; }

// The parameter that most library commands begin with, kept in one place so that its key and kind
// stay the same in all of them.
Param id() { return p("id", K::Text); }

// For commands that run on the delivering thread, which is held up until the handler returns; slow
// work belongs in task().
CommandDef sync(std::string name, std::vector<Param> params = {}) { return {std::move(name), Mode::Sync, std::move(params)}; }
// For commands that run on the task runtime. Their handlers are called from another thread than
// the one that delivered the invocation, so what they share with other code must allow for that.
CommandDef task(std::string name, std::vector<Param> params = {}) { return {std::move(name), Mode::Task, std::move(params)}; }

// Builds the table afresh on each call. The Dispatcher constructor panics on a name outside 8 to
// 32 bytes or one listed twice, so a mistake here shows at start-up. The order of a command's
// parameters matters too, as they are checked in that order. A new command also changes the count,
// and for a task the list of names, that the dispatcher's tests expect.
std::vector<CommandDef> build_table() {
  return {
      // Answered by the dispatcher itself.
      sync("platform"),
      sync("features"),
      sync("engine_now_ms"),
      sync("engine_clear_loop"),
      sync("engine_set_click_gain", {p("gain", K::F32)}),
      sync("metronome_stop"),
      sync("library_clear_progress", {id()}),
      sync("library_mark_preset_played", {id()}),
      sync("library_set_exercise_current_bpm", {id(), p("bpm", K::U32)}),
      sync("library_set_exercise_practice", {id(), p("practice", K::Value)}),
      sync("library_set_tab_favorite", {id(), p("favorite", K::Bool)}),
      task("whats_new"),
      task("tuner_stop"),
      task("tuner_choose_input", {p("id", K::OptText)}),

      // Menu, open panel, tab-text encoding.
      sync("set_sidebar_menu", {p("collapsed", K::Bool)}),
      sync("set_zoom_menu", {p("enabled", K::Bool), p("canIn", K::Bool), p("canOut", K::Bool)}),
      task("choose_import", {p("title", K::Text), p("extensions", K::TextList)}),
      sync("tab_text_encoding"),  // takes the raw body

      // Engine, metronome and audition.
      sync("engine_audition", {p("notes", K::List), p("target", K::OptValue)}),
      sync("engine_audition_stop"),
      task("engine_load", {p("piece", K::Value), p("generation", K::U64)}),
      sync("engine_pause"),
      sync("engine_play"),
      sync("engine_play_with_count_in",
           {p("atTick", K::U64), p("beats", K::U32), p("beatMs", K::F64), p("leadMs", K::F64)}),
      sync("engine_seek", {p("tick", K::U64)}),
      sync("engine_set_audible_channels", {p("channels", K::U8List)}),
      sync("engine_set_channel_gain", {p("channel", K::U8), p("gain", K::F32)}),
      sync("engine_set_click", {p("on", K::Bool)}),
      sync("engine_set_click_subdivision", {p("subdivision", K::Value)}),
      sync("engine_set_drone", {p("drone", K::OptValue)}),
      sync("engine_set_loop", {p("startTick", K::U64), p("endTick", K::U64)}),
      sync("engine_set_speed", {p("scale", K::F64)}),
      sync("engine_set_volume", {p("volume", K::F32)}),
      sync("engine_stop", {p("toTick", K::U64)}),
      sync("metronome_start", {p("settings", K::Value)}),
      sync("metronome_update", {p("settings", K::Value)}),

      // Output device.
      sync("audio_choose_device", {p("device", K::OptValue)}),
      sync("audio_choose_latency", {p("bufferFrames", K::U32)}),
      sync("audio_output"),

      // Packs.
      sync("beats_kit_pack"),
      task("packs_index"),
      task("packs_prepare", {p("slots", K::List), p("tones", K::OptList), p("owner", K::OptValue)}),

      // Library.
      sync("library_add_progress_entry",
           {id(), p("bpm", K::U32), choice("rating", {"good", "medium", "bad"}), p("seconds", K::U32)}),
      task("library_create_exercise", {p("fields", K::Value), p("source", K::OptValue)}),
      sync("library_create_folder", {choice("collection", {"presets", "tabs", "exercises"}), p("name", K::Text)}),
      sync("library_create_progression", {p("name", K::Text), p("chords", K::List), p("bars", K::U32)}),
      sync("library_create_routine", {p("name", K::Text), p("steps", K::List)}),
      sync("library_create_tuning", {p("fields", K::Value)}),
      sync("library_delete_exercise", {id()}),
      sync("library_delete_folder", {id(), p("items", K::OptTextList)}),
      sync("library_delete_preset", {id()}),
      sync("library_delete_progression", {id()}),
      sync("library_delete_routine", {id()}),
      sync("library_delete_tab", {id()}),
      sync("library_delete_tuning", {id()}),
      task("library_duplicate_exercise", {id()}),
      sync("library_duplicate_routine", {id()}),
      sync("library_edit_tab", {id(), p("title", K::Text), p("artist", K::Text)}),
      sync("library_exercise_progress", {id()}),
      sync("library_exercises"),
      task("library_folder_files", {p("path", K::Text), p("extensions", K::TextList), p("limit", K::U64)}),
      task("library_import_tab",
           {p("path", K::Text), p("title", K::Text), p("artist", K::Text), p("folderId", K::OptText)}),
      sync("library_log_practice", {p("played", K::Value), p("startedAt", K::I64), p("seconds", K::U32)}),
      sync("library_mark_exercise_played", {id()}),
      sync("library_mark_routine_run", {id()}),
      sync("library_mark_tab_played", {id()}),
      sync("library_move_exercise", {id(), p("folderId", K::OptText)}),
      sync("library_move_preset", {id(), p("folderId", K::OptText)}),
      sync("library_move_tab", {id(), p("folderId", K::OptText)}),
      task("library_path_kinds", {p("paths", K::TextList)}),
      sync("library_practice_logs", {p("from", K::I64)}),
      sync("library_presets"),
      sync("library_progress_entries"),
      sync("library_progressions"),
      task("library_read_exercise", {id()}),
      task("library_read_file", {p("path", K::Text)}),
      task("library_read_tab", {id()}),
      sync("library_rename_folder", {id(), p("name", K::Text)}),
      sync("library_rename_preset", {id(), p("name", K::Text)}),
      sync("library_rename_progression", {id(), p("name", K::Text)}),
      sync("library_routines"),
      sync("library_save_preset", {p("name", K::Text), p("settings", K::Value)}),
      sync("library_set_exercise_favorite", {id(), p("favorite", K::Bool)}),
      sync("library_set_exercise_retuning", {id(), p("retuning", K::OptValue)}),
      sync("library_set_exercise_target", {id(), p("targetBpm", K::U32)}),
      sync("library_set_preset_favorite", {id(), p("favorite", K::Bool)}),
      sync("library_set_routine_favorite", {id(), p("favorite", K::Bool)}),
      sync("library_set_routine_step_minutes", {p("stepId", K::Text), p("minutes", K::U32)}),
      sync("library_set_tab_notes", {id(), p("notes", K::Text)}),
      sync("library_set_tab_practice", {id(), p("practice", K::Value)}),
      sync("library_set_tab_retuning", {id(), p("retuning", K::OptValue)}),
      sync("library_set_tab_shown_track", {id(), p("track", K::U32)}),
      sync("library_set_tab_track_sound", {id(), p("sound", K::Value)}),
      sync("library_tabs"),
      sync("library_take_opened_files"),
      sync("library_tunings"),
      sync("library_update_exercise", {id(), p("fields", K::Value)}),
      sync("library_update_preset", {id(), p("settings", K::Value)}),
      sync("library_update_progression", {id(), p("name", K::Text), p("chords", K::List), p("bars", K::U32)}),
      sync("library_update_routine", {id(), p("name", K::Text), p("steps", K::List)}),
      sync("library_update_tuning", {id(), p("fields", K::Value)}),

      // Tuner.
      task("tuner_open_settings"),
      task("tuner_start"),

      // Marketplace.
      task("marketplace_add", {id(), p("practices", K::Object)}),
      task("marketplace_catalogue"),
      task("marketplace_exercise_file", {p("pack", K::Text), p("item", K::Text), choice("why", {"listen", "settings"})}),
      task("marketplace_image", {p("name", K::Text)}),
      task("marketplace_pack_lines", {p("pack", K::Text)}),
      sync("marketplace_packs_in_library"),
      task("marketplace_page", {p("page", K::Object)}),

      // Updates and release notes.
      sync("check_for_updates"),
      sync("restart_to_update"),
      sync("update_state"),
      task("whats_new_running"),
      task("whats_new_seen"),

      // Consent and usage.
      task("interface_language", {p("language", K::Text)}),
      task("sharing_answer", {p("errorReports", K::OptBool), p("usageStatistics", K::OptBool)}),
      task("sharing_open_notice"),
      sync("sharing_state"),
      task("usage_event", {p("name", K::Text), p("props", K::OptObject), p("screen", K::OptText)}),
      task("usage_screen", {p("screen", K::Text)}),

      // Reports.
      sync("crash_dismiss"),
      sync("crash_pending"),
      task("error_report", {p("error", K::Value)}),
      task("feature_request_send", {p("description", K::Text), p("email", K::Text)}),
      task("report_preview", {p("request", K::Value)}),
      task("report_send", {p("request", K::Value)}),
  };
}

}  // namespace

// The table is built on the first call and kept until the program ends, so the returned reference
// may be held. The initialisation of a local static is thread-safe, so first calls from several
// threads still build it once.
const std::vector<CommandDef>& command_table() {
  static const std::vector<CommandDef> table = build_table();
  return table;
}

// Splits the time into whole seconds and the nanoseconds left over, then joins them as a double.
// For 1.50025 s after the epoch, secs is 1 and nanos is 500250000, so the result is (1 + 0.50025)
// * 1000 = 1500.25. For present-day times, around 1.7e12 ms, a double still resolves about a
// quarter of a microsecond.
double wall_clock_ms() {
  using namespace std::chrono;
  auto since_epoch = system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count; answering 0 keeps negative times away from the
  // callers.
  if (since_epoch.count() < 0) return 0;
  auto secs = duration_cast<seconds>(since_epoch);
  // What is left after taking off the whole seconds, so from 0 to 999999999.
  auto nanos = duration_cast<nanoseconds>(since_epoch - secs);
  return (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

namespace {

// The interface's log levels: 1 trace, 2 debug, 3 info, 4 warn, 5 error.
std::optional<base::LogLevel> interface_log_level(std::uint8_t level) {
  // Numbers outside the five levels give no level instead of the nearest one, so that the caller
  // can refuse them as a bad argument.
  switch (level) {
    case 1: return base::LogLevel::Trace;
    case 2: return base::LogLevel::Debug;
    case 3: return base::LogLevel::Info;
    case 4: return base::LogLevel::Warn;
    case 5: return base::LogLevel::Error;
    default: return std::nullopt;
  }
}

// Every record of the interface goes under its own target: the place it
// names is only part of the message, so a page cannot write a line that
// reads as the core's.
constexpr std::string_view kInterfaceTarget = "webview";

// Handler of "plugin:log|log". It turns one record of the interface into one record of the
// program's log and answers null; whether the record is written then depends on the log's own
// level.
Answer interface_log(Call& call) {
  // The declared kind, an 8-bit number, still admits values such as 0 or 9, so the range from 1 to
  // 5 is checked here.
  auto level = interface_log_level(call.args.u8("level"));
  // This must not return, as `level` is dereferenced below. The error it raises ends up in
  // Dispatcher::run, which answers it as a failure naming the argument.
  if (!level) call.args.invalid("level", fmt::format("invalid value: integer `{}`, expected a log level from 1 to 5",
                                                      call.args.u8("level")));
  std::string message = call.args.text("message");
  std::optional<std::string> location = call.args.opt_text("location");
  // With a location of "player" and a message of "no score" the logged text is "player: no score";
  // without a location it is the message alone.
  base::log_record(*level, kInterfaceTarget, location ? fmt::format("{}: {}", *location, message) : message);
  return Answer::success();
}

}  // namespace

// Call once for each dispatcher: add_builtin panics on a name it already holds. The definitions
// are written here because these names are not in command_table().
void install_builtin_commands(Dispatcher& dispatcher) {
  dispatcher.add_builtin(sync("plugin:log|log", {p("level", K::U8), p("message", K::Text), p("location", K::OptText)}),
                         interface_log);
  // Answers success although nothing is done, so that the interface's call does not end in an
  // error.
  dispatcher.add_builtin(sync("plugin:window|start_dragging"), [](Call&) { return Answer::success(); });
  // The running version, which the interface shows in its update texts.
  dispatcher.add_builtin(sync("plugin:app|version"), [](Call&) { return Answer::success(std::string(kVersion)); });
}

// The names must be in the table the dispatcher was built from, since set_handler panics on an
// unknown one. Setting a handler also marks the command as built.
void install_shell_commands(Dispatcher& dispatcher) {
  // A fixed answer, sent as a JSON string with its quotes.
  dispatcher.set_handler("platform", [](Call&) { return Answer::success("linux"); });

  // The Features state is declared beside the handler, so Dispatcher::run looks for it before each
  // call and answers "state not managed" when it is absent. The handler can therefore use the
  // state without a check of its own.
  dispatcher.set_handler(
      "features",
      [](Call& call) {
        // Starts as an array, not as a null value, so that an empty list of names is answered as
        // [].
        Json names = Json::array();
        for (const std::string& name : call.app.state<Features>()->names) names.push_back(name);
        return Answer::success(std::move(names));
      },
      {state_param<Features>("features")});

  // The clock is read anew for each invocation. It is the wall clock, so a change of the system
  // time can make a later answer smaller than an earlier one.
  dispatcher.set_handler("engine_now_ms", [](Call&) { return Answer::success(wall_clock_ms()); });
}

}  // namespace chordova::app
