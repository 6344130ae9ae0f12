/*
 * Checks the pattern builder and the chooser script; no GTK dialog is opened.
 */
#include "platform/host/open_panel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace chordova::platform {
namespace {

TEST(OpenPanel, ExtensionPatternsIgnoreCase) {
  EXPECT_EQ(extension_pattern("gp5"), "*.[gG][pP]5");
  EXPECT_EQ(extension_pattern("GPX"), "*.[gG][pP][xX]");
  EXPECT_EQ(extension_pattern("a*b"), "*.[aA][*][bB]");
}

TEST(OpenPanel, ChooserScriptAnswersInTurnThenCancels) {
  // The process id keeps test processes running at the same time off each other's file.
  const auto file = std::filesystem::temp_directory_path() / ("chooser-" + std::to_string(getpid()) + ".json");
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // first read.
  std::ofstream(file) << R"([["/home/p/a.gp5", "/home/p/Tabs"], "no luck", [], [1]])";
  ChooserScript script(file);
  struct Step {
    std::vector<std::string> paths;
    std::optional<std::string> error;
  } steps[] = {
      {{"/home/p/a.gp5", "/home/p/Tabs"}, std::nullopt},
      {{}, "no luck"},
      {{}, std::nullopt},
      {{}, "a chooser script entry holds a path that is not a text"},
      {{}, std::nullopt},
  };
  // An empty list answers just like a cancelled panel, and the bad fourth entry does not stop the
  // fifth call from reporting a cancel.
  for (const Step& step : steps) {
    OpenPanelAnswer answer = script.next();
    EXPECT_EQ(answer.paths, step.paths);
    EXPECT_EQ(answer.error, step.error);
  }
  std::filesystem::remove(file);
  // A file that cannot be opened is an error, not a cancel.
  EXPECT_TRUE(ChooserScript(file).next().error);
}

}  // namespace
}  // namespace chordova::platform
