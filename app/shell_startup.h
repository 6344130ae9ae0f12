// The shell's own start-up steps and commands: the marketplace client, the
// report states, the previous run, the tuner's control record, the menu,
// window-state saving, the update state and the release notes owed, with the
// menu, open panel, encoding and opened-files commands.
#pragma once

#include "app/dispatcher.h"
#include "app/startup.h"

namespace chordova::app {

void install_shell(Dispatcher& dispatcher, StartupHooks& hooks);

}  // namespace chordova::app
