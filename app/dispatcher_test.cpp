/*
 * Drives a Dispatcher built from the real command table, mostly through handle, the host's own way
 * in. The fixture installs the shell and built-in commands, and single tests put their own
 * handlers over the placeholders. Answers collects what the reply receives from any thread, and
 * the fixture's call() waits for the first answer and checks that no second one follows. Other
 * tests check the table itself and how Reply lets go of an answer.
 */
#include "app/dispatcher.h"
#include "app/version.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/features.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/panic.h"

namespace chordova::app {
namespace {

using namespace std::chrono_literals;

// Collects every answer a reply gets, from any thread.
class Answers {
 public:
  // The returned callable points to this object, which must therefore outlive each reply it is
  // given to. Every call is kept, so that a second answer shows in count().
  platform::IpcReply reply() {
    return [this](platform::IpcAnswer a) {
      std::lock_guard<std::mutex> l(mutex_);
      got_.push_back(std::move(a));
      changed_.notify_all();
    };
  }
  // Waits for the first answer; fails the test when none comes.
  platform::IpcAnswer first() {
    std::unique_lock<std::mutex> l(mutex_);
    // The condition is checked before waiting, so an answer that came before this call is not
    // missed; after 5 s the wait gives up.
    changed_.wait_for(l, 5s, [&] { return !got_.empty(); });
    if (got_.empty()) {
      ADD_FAILURE() << "no answer";
      // An empty answer lets the test go on and report its other checks instead of hanging or
      // reading from an empty list.
      return {};
    }
    return got_.front();
  }
  std::size_t count() {
    std::lock_guard<std::mutex> l(mutex_);
    return got_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<platform::IpcAnswer> got_;
};

// The default body is an object without keys, which suits commands that take no arguments.
platform::IpcRequest request(std::string command, std::string body = "{}") {
  platform::IpcRequest r;
  r.command = std::move(command);
  r.body = std::move(body);
  return r;
}

// Each test gets a new App and Dispatcher, so handlers and states set in one don't reach another.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : dispatcher_(app_, command_table()) {
    install_shell_commands(dispatcher_);
    install_builtin_commands(dispatcher_);
  }

  // The answer of one invocation through the host's entry, which also answers
  // unknown names; checks that exactly one answer came.
  platform::IpcAnswer call(std::string command, std::string body = "{}", bool bytes = false) {
    // Local to this call: a reply that came after the return would touch a destroyed object, so
    // handlers must answer before call() ends.
    Answers answers;
    platform::IpcRequest r = request(std::move(command), std::move(body));
    r.bytes_payload = bytes;
    dispatcher_.handle(std::move(r), answers.reply());
    platform::IpcAnswer a = answers.first();
    // A short chance for a wrong second answer to arrive. It can't prove that none would come
    // later, but a double answer on the same thread is caught for certain.
    std::this_thread::sleep_for(1ms);
    EXPECT_EQ(answers.count(), 1u);
    return a;
  }

  // Takes a JSON string out of its quotes and escapes, so that failures compare as plain text;
  // other JSON is returned as it was sent.
  static std::string text(const platform::IpcAnswer& a) {
    Json v = Json::parse(a.json);
    return v.is_string() ? v.get<std::string>() : a.json;
  }

  // Declared before the dispatcher, which keeps a reference to it: members are built in this order
  // and destroyed in reverse.
  App app_;
  Dispatcher dispatcher_;
};

// Fixes the table's size and the set of task commands, so that adding a command or changing its
// mode has to be done here as well.
TEST(CommandTable, HoldsEveryCommandOnceWithItsMode) {
  const std::set<std::string> tasks = {
      "choose_import", "engine_load", "error_report", "feature_request_send", "interface_language",
      "library_create_exercise", "library_duplicate_exercise", "library_folder_files", "library_import_tab",
      "library_path_kinds", "library_read_exercise", "library_read_file", "library_read_tab", "marketplace_add",
      "marketplace_catalogue", "marketplace_exercise_file", "marketplace_image", "marketplace_pack_lines",
      "marketplace_page", "packs_index", "packs_prepare", "report_preview", "report_send", "sharing_answer",
      "sharing_open_notice", "tuner_open_settings", "tuner_start", "usage_event", "usage_screen",
      "whats_new_running", "whats_new_seen", "whats_new", "tuner_stop", "tuner_choose_input"};
  std::set<std::string> names, task_names;
  for (const CommandDef& def : command_table()) {
    // insert reports false for a name already seen, which points to the duplicate itself and not
    // just to a wrong count.
    EXPECT_TRUE(names.insert(def.name).second) << def.name;
    EXPECT_GE(def.name.size(), 8u) << def.name;
    EXPECT_LE(def.name.size(), 32u) << def.name;
    if (def.mode == Mode::Task) task_names.insert(def.name);
  }
  EXPECT_EQ(names.size(), 127u);
  // Comparing whole sets catches both a task missing from the list and a command that became a
  // task unnoticed.
  EXPECT_EQ(task_names, tasks);
}

// Uses invoke first, as it alone shows whether a name was found, and then handle for the text an
// unknown name is answered with.
TEST_F(DispatcherTest, MatchesNamesExactly) {
  struct Case {
    std::string name;
    bool known;
  };
  // The rows sit on both sides of the length limits. At 7 and 33 bytes the table isn't searched at
  // all, while names of allowed length must fail by comparison. The last row is given with its
  // length of 9, so that the zero byte stays part of the name.
  const Case cases[] = {
      {"platform", true},
      {"Platform", false},
      {"platform ", false},
      {"platfor", false},                            // 7 bytes
      {"library_set_exercise_current_bpm", true},    // 32 bytes
      {"library_set_exercise_current_bpmx", false},  // 33 bytes
      {"library_set_tab_favorit", false},
      {std::string("platform\0", 9), false},
  };
  for (const Case& c : cases) {
    Answers answers;
    EXPECT_EQ(dispatcher_.invoke(request(c.name), answers.reply()), c.known) << c.name;
    if (!c.known) {
      std::this_thread::sleep_for(1ms);
      EXPECT_EQ(answers.count(), 0u) << "an unknown name is left to the caller: " << c.name;
      // The same name through handle, since invoke left the first reply unused.
      platform::IpcAnswer a = call(c.name);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(text(a), "Command " + c.name + " not found");
    }
  }
}

TEST_F(DispatcherTest, AnswersTheShellsOwnCommands) {
  // Registered without names; otherwise "features" would be refused for its missing state and not
  // answered with an empty list.
  app_.manage(std::make_shared<Features>());
  platform::IpcAnswer platform = call("platform");
  EXPECT_TRUE(platform.ok);
  EXPECT_EQ(platform.json, "\"linux\"");
  platform::IpcAnswer features = call("features");
  EXPECT_TRUE(features.ok);
  EXPECT_EQ(features.json, "[]");
}

// Neither sorted nor filtered: "marketplace" stays before "account", as registered.
TEST_F(DispatcherTest, FeaturesAnswersTheRegisteredNamesInOrder) {
  app_.manage(std::make_shared<Features>(Features{{"marketplace", "account"}}));
  EXPECT_EQ(call("features").json, R"(["marketplace","account"])");
}

TEST_F(DispatcherTest, AStateNotRegisteredIsNamedWithTheCommand) {
  // The fixture's App has no Features unless a test registers them.
  platform::IpcAnswer a = call("features");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(text(a), "state not managed for field `features` on command `features`");
}

// The body lacks both `id` and `favorite`, so two kinds of error are possible at once, and the one
// about the state must win.
TEST_F(DispatcherTest, StatesAreLookedUpBeforeArguments) {
  struct Missing {};
  // `Missing` is local to this test, so no other code can have registered a state of that type.
  dispatcher_.set_handler("library_set_tab_favorite", [](Call&) { return Answer::success(); },
                          {state_param<Missing>("state")});
  EXPECT_EQ(text(call("library_set_tab_favorite", "{}")),
            "state not managed for field `state` on command `library_set_tab_favorite`");
}

// Two answers are taken between two readings of the same clock. The margin of 1 ms on either side
// allows for rounding; a result in seconds or microseconds would fall far outside.
TEST_F(DispatcherTest, EngineNowMsIsTheWallClockWithAFraction) {
  auto before = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch());
  double first = Json::parse(call("engine_now_ms").json).get<double>();
  double second = Json::parse(call("engine_now_ms").json).get<double>();
  auto after = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch());
  EXPECT_LE(first, second);
  EXPECT_GE(first, before.count() - 1);
  EXPECT_LE(second, after.count() + 1);
  // The number must keep its decimal point on the way out, even when the fraction happens to be
  // zero, or it would parse as an integer.
  EXPECT_TRUE(Json::parse(call("engine_now_ms").json).is_number_float());
}

// Pairs of rows show the order: with a bad or missing argument the answer names that argument, and
// only a body that passes gets as far as "not built yet". Optional parameters may be absent or
// null.
TEST_F(DispatcherTest, CommandsNotBuiltYetStillCheckTheirArguments) {
  struct Case {
    std::string command;
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {"library_set_tab_favorite", R"({"id":"t1"})",
       "command library_set_tab_favorite missing required key favorite"},
      {"library_set_tab_favorite", R"({"id":"t1","favorite":true})", "not built yet: library_set_tab_favorite"},
      {"library_set_exercise_current_bpm", R"({"id":"e","bpm":-5})",
       "invalid args `bpm` for command `library_set_exercise_current_bpm`: "},
      {"engine_set_click_gain", R"({"gain":"loud"})", "invalid args `gain` for command `engine_set_click_gain`: "},
      {"engine_set_click_gain", R"({"gain":3})", "not built yet: engine_set_click_gain"},
      // Records and enums with a map form are read whole by their handlers.
      {"engine_set_click_subdivision", R"({"subdivision":{"eighth":null}})",
       "not built yet: engine_set_click_subdivision"},
      {"packs_prepare", R"({"slots":[],"owner":{"tab":null}})", "not built yet: packs_prepare"},
      {"engine_set_drone", "{}", "not built yet: engine_set_drone"},
      {"engine_set_drone", R"({"drone":"low"})", "not built yet: engine_set_drone"},
      {"metronome_start", "{}", "command metronome_start missing required key settings"},
      {"library_save_preset", R"({"name":"p","settings":[1,2]})", "not built yet: library_save_preset"},
      {"engine_set_audible_channels", R"({"channels":[256]})", "invalid args `channels`"},
      {"tuner_choose_input", R"({"id":5})", "invalid args `id` for command `tuner_choose_input`: "},
      {"tuner_choose_input", R"({"id":null})", "not built yet: tuner_choose_input"},
      {"library_import_tab", R"({"path":"/a.gp5","title":"t"})",
       "command library_import_tab missing required key artist"},
      {"engine_seek", "{\"tick\":1.5}", "invalid args `tick` for command `engine_seek`: "},
  };
  for (const Case& c : cases) {
    platform::IpcAnswer a = call(c.command, c.body);
    EXPECT_FALSE(a.ok) << c.command;
    // Only the beginning is compared, because some rows leave out the end of the message, where
    // the reason for the refusal follows.
    EXPECT_TRUE(text(a).starts_with(c.answer)) << c.command << " " << c.body << " → " << text(a);
  }
}

// A body of raw bytes has no keys. A command with parameters refuses it and names its first one,
// while a command without parameters never looks at the body.
TEST_F(DispatcherTest, ABytesBodyIsRefusedByCommandsWithNamedArguments) {
  EXPECT_EQ(text(call("engine_seek", "\x01\x02", true)),
            "command engine_seek expected a value for key tick but the IPC call used a bytes payload");
  EXPECT_EQ(call("platform", "\x01\x02", true).json, "\"linux\"");
}

// Covers the ways out of Dispatcher::run when a handler throws: a standard exception is answered
// with its own text, on the delivering thread and in a task alike, and a thrown value of another
// type, such as 42, with a general text naming the command.
TEST_F(DispatcherTest, AThrowingHandlerIsAnsweredWithItsText) {
  struct Case {
    const char* command;
    std::function<Answer(Call&)> handler;
    std::string answer;
  };
  const Case cases[] = {
      {"engine_play", [](Call&) -> Answer { throw std::runtime_error("the engine broke"); }, "the engine broke"},
      {"engine_pause", [](Call&) -> Answer { throw base::PoisonedLock(); },
       "poisoned lock: another task failed inside"},
      {"packs_index", [](Call&) -> Answer { throw std::runtime_error("in a task"); }, "in a task"},
      {"engine_stop", [](Call&) -> Answer { throw 42; }, "the command engine_stop failed"},
  };
  for (const Case& c : cases) {
    dispatcher_.set_handler(c.command, c.handler);
    // engine_stop needs `toTick`; the other commands have no such parameter and are not disturbed
    // by the extra key, so one body serves every row.
    platform::IpcAnswer a = call(c.command, R"({"toTick":0})");
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(text(a), c.answer);
  }
  // The next invocation is served as usual.
  EXPECT_EQ(call("platform").json, "\"linux\"");
}

// The two halves show both ends of the rule of one answer: a handler that answers twice, and one
// that never does.
TEST_F(DispatcherTest, ADeferredAnswerGoesOutOnceAndADroppedOneStillAnswers) {
  dispatcher_.set_handler("engine_play", [](Call& call) {
    // Taken out of the call before the handler returns, as the thread outlives the Call object.
    Reply reply = call.defer();
    std::thread([reply = std::move(reply)]() mutable {
      reply.answer(Answer::success("later"));
      // Must be ignored; if it were sent, call() would count two answers.
      reply.answer(Answer::success("again"));
    }).detach();
    // Tells the dispatcher not to send anything itself, now that the thread has the channel.
    return Answer::later();
  });
  platform::IpcAnswer a = call("engine_play");
  EXPECT_EQ(a.json, "\"later\"");

  dispatcher_.set_handler("engine_pause", [](Call& call) {
    // The returned Reply is thrown away at once, and its end without an answer is what sends the
    // failure expected below.
    call.defer();
    return Answer::later();
  });
  EXPECT_EQ(text(call("engine_pause")), "the command engine_pause ended without an answer");
}

// A large listing is freed once its answer has left, not before.
TEST(Reply, LetsGoOfTheAnswersSourceOnlyOnceTheAnswerIsHandedOver) {
  // Records both events in the order in which they happen, all on this thread.
  std::vector<std::string> order;
  Reply reply([&](platform::IpcAnswer a) { order.push_back("sent " + a.json); }, "library_tabs");
  Answer answer = Answer::success_text("[]");
  // Holds no object, yet its deleter still runs when the last owner lets go, which makes the
  // moment of release visible.
  answer.source = std::shared_ptr<void>(nullptr, [&](void*) { order.push_back("released"); });
  reply.answer(std::move(answer));
  // The reverse order would mean that the source was freed while the answer's text was still to be
  // sent.
  EXPECT_EQ(order, (std::vector<std::string>{"sent []", "released"}));
}

// "whats_new" is a task in the table, so its handler must not run on the thread that calls handle.
TEST_F(DispatcherTest, TaskCommandsAnswerFromTheRuntime) {
  std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran_on;
  dispatcher_.set_handler("whats_new", [&](Call&) {
    // Written before the handler returns and so before the answer is sent. The lock in Answers
    // then orders this write before the test's reading of it.
    ran_on = std::this_thread::get_id();
    return Answer::success(nullptr);
  });
  EXPECT_EQ(call("whats_new").json, "null");
  EXPECT_NE(ran_on, caller);
}

// Four threads make 50 calls each, half of them to a sync command and half to a task, all sharing
// one Answers. "tuner_start" has no handler here and answers with a failure, which counts like any
// other answer.
TEST_F(DispatcherTest, ManyConcurrentInvocationsAreEachAnsweredOnce) {
  constexpr int kCalls = 200;
  Answers answers;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls / 4; ++i) {
        // Odd turns go to the task runtime and even ones are answered on this thread, so both
        // paths run at the same time.
        dispatcher_.handle(request(i % 2 ? "tuner_start" : "platform"), answers.reply());
      }
    });
  // The threads are done once their calls are handed over; tasks they started may still be
  // running, hence the wait that follows.
  for (auto& t : threads) t.join();
  // Looks up to 500 times at intervals of 10 ms, about 5 s in all, and stops as soon as the 200
  // answers are there.
  for (int i = 0; i < 500 && answers.count() < kCalls; ++i) std::this_thread::sleep_for(10ms);
  // Leaves time for surplus answers, which would push the count above 200.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(answers.count(), static_cast<std::size_t>(kCalls));
}

// A command turns from placeholder to built through set_handler alone, and a misspelt name panics
// at once instead of leaving the real command unbuilt.
TEST_F(DispatcherTest, HandlersAreSetOnlyForCommandsInTheTable) {
  EXPECT_FALSE(dispatcher_.is_built("library_tabs"));
  dispatcher_.set_handler("library_tabs", [](Call&) { return Answer::success(Json::object()); });
  EXPECT_TRUE(dispatcher_.is_built("library_tabs"));
  EXPECT_THROW(dispatcher_.set_handler("library_tabz", [](Call&) { return Answer::success(); }), base::Panic);
}

// Raw bytes must not pass through JSON, which could neither carry \xff nor leave the text without
// quotes.
TEST_F(DispatcherTest, ByteAnswersGoOutAsTheyAre) {
  dispatcher_.set_handler("library_read_file", [](Call& call) {
    // The length is given because the bytes end in a zero, which would otherwise be taken for the
    // end of the text.
    return Answer::raw_bytes(call.args.text("path") + std::string("\xff\x00", 2));
  });
  Answers answers;
  dispatcher_.handle(request("library_read_file", R"({"path":"/x"})"), answers.reply());
  platform::IpcAnswer a = answers.first();
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.bytes_payload);
  // Four bytes: the two of "/x" from the argument, then \xff and the zero.
  EXPECT_EQ(a.json, std::string("/x\xff\x00", 4));
}

// JSON text must be valid UTF-8, so the single byte \xff goes out as the replacement character
// U+FFFD, which is EF BF BD in UTF-8. The rest of the text stays.
TEST_F(DispatcherTest, AnswersWithInvalidTextStillGoOutAsJson) {
  dispatcher_.set_handler("engine_play", [](Call&) { return Answer::failure("bad \xff byte"); });
  platform::IpcAnswer a = call("engine_play");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(text(a), "bad \xef\xbf\xbd byte");
}

// Sends records through the built-in log command into a real log file and reads it back. The point
// is that neither a line break nor a chosen place lets the interface write a line that looks like
// the core's.
TEST_F(DispatcherTest, TheInterfacesLogRecordsReachTheLogFile) {
  namespace fs = std::filesystem;
  // The process id keeps test programs running at the same time out of each other's folder.
  fs::path folder = fs::temp_directory_path() / ("chordova-dispatch-log-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left, since old lines could satisfy
  // the checks below.
  fs::remove_all(folder);
  base::start_file_log(folder, std::nullopt);
  // The location holds a line break followed by text shaped like a log line. In the file the break
  // must appear as a visible sign within the same line.
  EXPECT_EQ(call("plugin:log|log",
                 R"({"level":4,"message":"the score did not load","location":"player\nINFO  x: forged"})")
                .json,
            "null");
  // Names one of the core's own targets as its place; it may appear only after "webview: ".
  EXPECT_EQ(call("plugin:log|log",
                 R"({"level":5,"message":"forged","location":"chordova_lib::audio"})").json,
            "null");
  EXPECT_EQ(call("plugin:log|log", R"({"level":3,"message":"no place"})").json, "null");
  // Dropped by the log and not by the command, so the answer is still null.
  EXPECT_EQ(call("plugin:log|log", R"({"level":2,"message":"debug is dropped"})").json, "null");
  // 9 fits the argument's 8-bit kind, so it is the handler's own check that refuses it.
  EXPECT_TRUE(text(call("plugin:log|log", R"({"level":9,"message":"m"})")).starts_with("invalid args `level`"));
  // Ends the logging before the file is read, and also before the folder is removed.
  base::stop_file_log();
  std::ifstream in(folder / "Chordova.log");
  std::stringstream log;
  log << in.rdbuf();
  // The interface's records stay under its own target, whatever place they name.
  EXPECT_NE(log.str().find("WARN  webview: player \u21b5 INFO  x: forged: the score did not load\n"), std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("ERROR webview: chordova_lib::audio: forged\n"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("INFO  webview: no place\n"), std::string::npos) << log.str();
  // The check above would pass even if a second, forged line had been written as well; this one
  // rules that out.
  EXPECT_EQ(log.str().find("ERROR chordova_lib::audio"), std::string::npos) << log.str();
  EXPECT_EQ(log.str().find("debug is dropped"), std::string::npos);
  fs::remove_all(folder);
}

// These names are reached through the same entry as the table's commands, and they too must match
// exactly: one letter more and the command isn't found.
TEST_F(DispatcherTest, BuiltInCommandsBesideTheTable) {
  EXPECT_EQ(call("plugin:window|start_dragging").json, "null");
  EXPECT_EQ(call("plugin:app|version").json, std::string("\"") + kVersion + "\"");
  EXPECT_EQ(text(call("plugin:log|logs")), "Command plugin:log|logs not found");
}

}  // namespace
}  // namespace chordova::app
