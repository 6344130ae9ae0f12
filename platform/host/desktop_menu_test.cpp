/*
 * Checks how accelerator texts turn into GTK's form, using a table that pairs each input with the
 * expected text, or with none where the input must be refused.
 */
#include "platform/host/desktop_menu.h"

#include <gtest/gtest.h>

namespace chordova::platform {
namespace {

TEST(DesktopMenu, AcceleratorText) {
  // F25 and F99999999999 must both give none; the second number does not fit in 32 bits, so an
  // overflow while reading it has to end in a refusal too.
  struct Case {
    const char* accelerator;
    std::optional<std::string> gtk;
  } cases[] = {
      {"CmdOrCtrl+Shift+N", "<Control><Shift>n"},
      {"CmdOrCtrl+,", "<Control>comma"},
      {"CmdOrCtrl+=", "<Control>equal"},
      {"CmdOrCtrl+-", "<Control>minus"},
      {"CmdOrCtrl+0", "<Control>0"},
      {"CmdOrCtrl++", "<Control>plus"},
      {"Ctrl+Cmd+S", "<Control>s"},
      {"Alt+F4", "<Alt>F4"},
      {"Option+Super+Escape", "<Alt><Super>Escape"},
      {"F11", "F11"},
      {"Hyper+N", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"CmdOrCtrl+Nope", std::nullopt},
      {"F25", std::nullopt},
      {"F99999999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(gtk_accelerator_text(c.accelerator), c.gtk) << c.accelerator;
}

}  // namespace
}  // namespace chordova::platform
