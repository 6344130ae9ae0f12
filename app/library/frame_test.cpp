/*
 * Drives library commands through the dispatcher and checks the rules they share rather than what
 * each one does. Failures are provoked at three points: while reading arguments, when opening the
 * library and inside a locked operation. Each outcome is compared by its text and by the events it
 * sent. The ordering test holds the library lock itself, which keeps the queue thread waiting
 * while further commands arrive.
 */
#include "app/library/frame.h"

#include <gtest/gtest.h>

#include <future>

#include "app/library/test_service.h"

namespace chordova::app::library_service {
namespace {

using testing::Service;

// The first command breaks the lock, and the later ones show that it stays broken for listing,
// creating, changing and importing alike.
TEST(LibraryFrame, AnOperationThatFailsInsidePoisonsEveryLaterCommand) {
  Service service;
  service.open_library();
  // A command whose operation ends in an internal fault while it holds the lock.
  set_sync(service.dispatcher(), service.queue(), "library_presets", [](const Args&) -> Job {
    return [](App& app) {
      // The exception leaves the operation while hold_library owns the lock, which is what poisons
      // it; throwing from the writer would come after the release.
      return look(app, [](Library&) -> store::Result<Done> { throw std::runtime_error("broken inside"); },
                  [](Done&) { return Answer::success(); });
    };
  });
  auto fault = service.call("library_presets");
  EXPECT_FALSE(fault.ok);
  EXPECT_EQ(fault.text(), "broken inside");

  struct Case {
    const char* command;
    const char* body;
  };
  // Mixes commands of different kinds, so that the refusal is shown to come from the shared frame
  // and not from one command.
  const Case later[] = {
      {"library_tabs", "{}"},
      {"library_create_folder", R"({"collection":"tabs","name":"A"})"},
      {"library_set_tab_favorite", R"({"id":"t","favorite":true})"},
      {"library_import_tab", R"({"path":"/nope","title":"T","artist":""})"},
  };
  for (const Case& c : later) {
    auto outcome = service.call(c.command, c.body);
    EXPECT_FALSE(outcome.ok) << c.command;
    EXPECT_EQ(outcome.text(), "poisoned lock: another task failed inside") << c.command;
    EXPECT_TRUE(outcome.events.empty()) << c.command;
  }
  // Reading a tab uses the {missing, message} form. "missing" is false because a poisoned lock
  // says nothing about whether the file exists.
  auto read = service.call("library_read_tab", R"({"id":"t"})");
  EXPECT_EQ(read.json(), base::Json::parse(R"({"missing":false,"message":"poisoned lock: another task failed inside"})"));
}

TEST(LibraryFrame, ALibraryThatDidNotOpenAnswersItsTextAndTheStateFreeCommandsStillWork) {
  Service service;
  service.open_newer_library();
  for (const char* command : {"library_tabs", "library_presets", "library_routines", "library_tunings"}) {
    auto outcome = service.call(command);
    EXPECT_EQ(outcome.text(), "the library was written by a newer Chordova (schema 23)") << command;
    EXPECT_TRUE(outcome.events.empty()) << command;
  }
  auto save = service.call("library_create_folder", R"({"collection":"tabs","name":"A"})");
  EXPECT_EQ(save.text(), "the library was written by a newer Chordova (schema 23)");
  EXPECT_TRUE(save.events.empty());
  // This changing command also answers with the object form, so it is checked through its
  // "missing" field instead of plain text.
  auto duplicate = service.call("library_duplicate_exercise", R"({"id":"e"})");
  EXPECT_EQ(duplicate.json()["missing"], false);

  // From here on the commands need only paths or the opened-files list, so they must succeed
  // although the library did not open.
  std::filesystem::path file = service.folder() / "song.gp5";
  store::testing::write_file(file, "GP5 bytes");
  auto read = service.call("library_read_file", base::Json{{"path", file.string()}}.dump());
  EXPECT_TRUE(read.ok);
  EXPECT_TRUE(read.bytes);
  EXPECT_EQ(read.body, "GP5 bytes");
  EXPECT_EQ(service.call("library_path_kinds", base::Json{{"paths", {file.string()}}}.dump()).body, R"(["file"])");
  auto listed = service.call("library_folder_files",
                             base::Json{{"path", service.folder().string()}, {"extensions", {"gp5"}}, {"limit", 5}}.dump());
  EXPECT_EQ(listed.json()["kind"], "files");
  EXPECT_EQ(service.call("library_take_opened_files").body, "[]");
}

TEST(LibraryFrame, ArgumentErrorsComeBeforeTheLockAndSendNoEvent) {
  Service service;
  service.open_library();
  struct Case {
    const char* command;
    const char* body;
    const char* answer;
  };
  // Covers missing keys, a negative number for an unsigned field, a variant in the wrong case and
  // a repeated field. In the last body "x" is repeated too, yet only "round" is reported: a
  // repeated unknown key is not an error.
  const Case cases[] = {
      {"library_set_tab_favorite", R"({"id":"t1"})", "command library_set_tab_favorite missing required key favorite"},
      {"library_save_preset", R"({"name":"P"})", "command library_save_preset missing required key settings"},
      {"library_set_exercise_current_bpm", R"({"id":"e","bpm":-5})",
       "invalid args `bpm` for command `library_set_exercise_current_bpm`: invalid value: integer `-5`, expected u32"},
      {"library_add_progress_entry", R"({"id":"e","bpm":120,"rating":"Good","seconds":3})",
       "invalid args `rating` for command `library_add_progress_entry`: unknown variant `Good`, expected one of "
       "`good`, `medium`, `bad`"},
      {"library_set_exercise_practice", R"({"id":"e","practice":{"x":1,"x":2,"round":30,"round":60}})",
       "invalid args `practice` for command `library_set_exercise_practice`: duplicate field `round`"},
  };
  // The lock is held throughout: an argument error must not wait for it.
  auto held = service.state()->lock();
  // These calls return although this thread holds the lock; a command that tried to take it first
  // would never answer.
  for (const Case& c : cases) {
    auto outcome = service.call(c.command, c.body);
    EXPECT_FALSE(outcome.ok) << c.command;
    EXPECT_EQ(outcome.text(), c.answer) << c.command;
    EXPECT_TRUE(outcome.events.empty()) << c.command;
  }
}

// With the lock held, three commands are sent and none may answer; once it is released, the
// answers must come in the order sent.
TEST(LibraryFrame, SynchronousCommandsWaitForTheLockOffTheDeliveringThreadInArrivalOrder) {
  Service service;
  service.open_library();
  std::mutex m;
  std::vector<std::string> answers;
  std::promise<void> all_answered;
  auto send = [&](std::string name) {
    platform::IpcRequest request;
    request.command = "library_create_folder";
    request.body = base::Json{{"collection", "tabs"}, {"name", name}}.dump();
    // invoke returns at once although the lock is held.
    EXPECT_TRUE(service.dispatcher().invoke(std::move(request), [&, name](platform::IpcAnswer a) {
      std::lock_guard<std::mutex> l(m);
      answers.push_back(base::Json::parse(a.json)["name"].get<std::string>());
      // Runs under `m`, so the size reaches 3 exactly once and the promise is set a single time;
      // setting it twice would throw.
      if (answers.size() == 3) all_answered.set_value();
    }));
  };
  {
    auto held = service.state()->lock();
    send("one");
    send("two");
    send("three");
    // `m` guards `answers` because the callbacks run on another thread. The library lock is still
    // held here, so the list must be empty.
    std::lock_guard<std::mutex> l(m);
    EXPECT_TRUE(answers.empty());
  }
  // Waits for the third callback before `answers` is read without the mutex.
  all_answered.get_future().wait();
  EXPECT_EQ(answers, (std::vector<std::string>{"one", "two", "three"}));
}

// No library is opened here, since this command doesn't need one. The second take gives [] because
// the first emptied the list.
TEST(LibraryFrame, OpenedFilesAreTakenOnceInArrivalOrder) {
  Service service;
  EXPECT_EQ(service.call("library_take_opened_files").body, "[]");
  service.opened()->push({"/a/Song.gp5", "/b/Riff.gp4"});
  EXPECT_EQ(service.call("library_take_opened_files").body, R"(["/a/Song.gp5","/b/Riff.gp4"])");
  EXPECT_EQ(service.call("library_take_opened_files").body, "[]");
}

}  // namespace
}  // namespace chordova::app::library_service
