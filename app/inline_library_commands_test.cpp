/*
 * Drives the inline library commands through a real dispatcher and a library in a temporary
 * folder, with a host that only records events. The call helper sends one command and returns its
 * answer together with whether an event followed. Tests first choose what the app holds: an open
 * library, one that failed to open, or no library state at all. The answer and the event are
 * checked together because a failure inside the library is announced and a failure before it is
 * not.
 */
#include "app/inline_library_commands.h"

#include <gtest/gtest.h>

#include "app/commands.h"
#include "library/startup.h"
#include "library/tabs.h"
#include "library/test_library.h"

namespace chordova::app {
namespace {

class EventHost : public platform::Host {
 public:
  std::optional<std::string> create_main_window(const platform::WindowConfig&) override { return std::nullopt; }
  void show_main_window() override {}
  void quit(int) override {}
  // Runs the task at once on the calling thread, so the tests need no main loop.
  void post_to_main(std::function<void()> task) override { task(); }
  void emit(std::string_view event, std::string payload) override { events.emplace_back(event, payload); }
  std::vector<std::pair<std::string, std::string>> events;
};

class InlineLibraryTest : public ::testing::Test {
 protected:
  InlineLibraryTest() : dispatcher_(app_, command_table()) {
    install_inline_library_commands(dispatcher_);
    app_.attach_host(&host_);
  }

  // Not part of the constructor, so that a test can register a failed library or none.
  void open_library() {
    state_ = library::make_library_state(folder_.path());
    app_.manage(state_);
  }

  // The answer's text (or JSON) and whether "library-changed" followed.
  std::pair<std::string, bool> call(const std::string& command, const std::string& body) {
    // Drops the events of earlier calls, so the flag returned belongs to this command alone.
    host_.events.clear();
    platform::IpcRequest r;
    r.command = command;
    r.body = body;
    std::string got;
    // The callback writes to a local that is read right below, so the helper relies on the answer
    // arriving before invoke returns.
    EXPECT_TRUE(dispatcher_.invoke(std::move(r), [&](platform::IpcAnswer a) {
      Json v = Json::parse(a.json);
      // A JSON string loses its quotes, while any other answer stays JSON text: a failure reads
      // "disk full", a success reads "null".
      got = v.is_string() ? v.get<std::string>() : a.json;
    }));
    bool changed = !host_.events.empty();
    if (changed) {
      // Compares the whole list, so a second event or another payload fails as well.
      EXPECT_EQ(host_.events, (decltype(host_.events){{"library-changed", "null"}}));
    }
    return {got, changed};
  }

  library::testing::TempFolder folder_;
  EventHost host_;
  // Declared after the host whose address it is given and before the dispatcher built from it,
  // since members are constructed in this order and destroyed in reverse.
  App app_;
  Dispatcher dispatcher_;
  std::shared_ptr<library::LibraryState> state_;
};

TEST_F(InlineLibraryTest, ChangesTheOpenLibraryAndAnnouncesEveryAttempt) {
  open_library();
  {
    // The inner block releases the lock before the commands below, which take the same one.
    auto held = state_->lock();
    library::Tab tab;
    tab.id = "t1";
    tab.title = "Song";
    tab.file_name = "t1.gp5";
    ASSERT_TRUE(library::insert_tab(std::get<library::Library>(**held).connection, tab).has_value());
  }
  struct Case {
    const char* command;
    const char* body;
    const char* answer;
    bool changed;
  };
  // The event column separates two kinds of refusal. A tempo of 301 is a valid u32 and is refused
  // by the library, so the event follows; -5 fails as an argument, before the lock. Unknown ids
  // are no failure: "e1" is never stored, yet its practice settings answer null.
  const Case cases[] = {
      {"library_set_tab_favorite", R"({"id":"t1","favorite":true})", "null", true},
      {"library_clear_progress", R"({"id":"no-such-exercise"})", "null", true},
      {"library_mark_preset_played", R"({"id":"no-such-preset"})", "null", true},
      {"library_set_exercise_current_bpm", R"({"id":"e1","bpm":301})", "an exercise out of range", true},
      {"library_set_exercise_current_bpm", R"({"id":"e1","bpm":-5})",
       "invalid args `bpm` for command `library_set_exercise_current_bpm`: invalid value: integer `-5`, expected u32",
       false},
      {"library_set_tab_favorite", R"({"id":"t1"})", "command library_set_tab_favorite missing required key favorite",
       false},
      {"library_set_exercise_practice", R"({"id":"e1","practice":"fast"})",
       "invalid args `practice` for command `library_set_exercise_practice`: invalid type: string \"fast\", "
       "expected struct ExercisePractice",
       false},
      {"library_set_exercise_practice", R"({"id":"e1","practice":{"round":60,"round":90}})",
       "invalid args `practice` for command `library_set_exercise_practice`: duplicate field `round`", false},
      // The array forms of the record and of the records inside it.
      {"library_set_exercise_practice", R"({"id":"e1","practice":[false]})", "null", true},
      {"library_set_exercise_practice", R"({"id":"e1","practice":{"ramp":[true,60,100,4,8]}})", "null", true},
      {"library_set_exercise_practice", R"({"id":"e1","practice":{"trackSounds":[[2,"crunch",null]]}})", "null",
       true},
      {"library_set_exercise_practice", R"({"id":"e1","practice":{"ramp":[true,60,100,4]}})",
       "invalid args `practice` for command `library_set_exercise_practice`: invalid length 4, expected struct "
       "PracticeRamp with 5 elements",
       false},
  };
  for (const Case& c : cases) {
    auto [answer, changed] = call(c.command, c.body);
    EXPECT_EQ(answer, c.answer) << c.command << " " << c.body;
    EXPECT_EQ(changed, c.changed) << c.command << " " << c.body;
  }
  auto held = state_->lock();
  auto tab = library::get_tab(std::get<library::Library>(**held).connection, "t1");
  ASSERT_TRUE(tab.has_value() && tab->has_value());
  // Shows the effect of the first case; the later call that lacks "favorite" must not have changed
  // it.
  EXPECT_TRUE((*tab)->favorite);
}

TEST_F(InlineLibraryTest, AClosedOrPoisonedLibraryAnswersItsTextWithoutAnEvent) {
  // Holds the text alternative in place of a library, as after a failed opening.
  state_ = std::make_shared<library::LibraryState>(library::LibraryOrError(std::string("disk full")));
  app_.manage(state_);
  EXPECT_EQ(call("library_clear_progress", R"({"id":"e"})"), std::make_pair(std::string("disk full"), false));

  try {
    // The exception unwinds past the held lock, and that is what poisons it for later callers.
    auto held = state_->lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  // The state still holds "disk full", but the lock is tried first, so its own text is the answer.
  EXPECT_EQ(call("library_set_tab_favorite", R"({"id":"t","favorite":false})"),
            std::make_pair(std::string("poisoned lock: another task failed inside"), false));
}

TEST_F(InlineLibraryTest, WithoutTheStateTheCommandNamesIt) {
  // No test step registered a library state, and the field name in the text is the one the
  // installer gave to state_param.
  EXPECT_EQ(call("library_mark_preset_played", R"({"id":"p"})").first,
            "state not managed for field `state` on command `library_mark_preset_played`");
}

}  // namespace
}  // namespace chordova::app
