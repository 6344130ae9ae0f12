// The table of the interface's 127 commands with their modes and named
// parameters, and the commands the dispatcher answers itself. Each subsystem
// puts its real handlers in place with Dispatcher::set_handler.
#pragma once

#include <vector>

#include "app/dispatcher.h"

namespace chordova::app {

const std::vector<CommandDef>& command_table();

// `platform`, `features` and `engine_now_ms`.
void install_shell_commands(Dispatcher& dispatcher);

// The host framework's own commands the interface calls: the log facility's
// "plugin:log|log", the window's "plugin:window|start_dragging" (nothing to do
// here, where no drag strip is drawn); the dialog's "plugin:dialog|open" comes
// with the open panel.
void install_builtin_commands(Dispatcher& dispatcher);

// Milliseconds since the Unix epoch with the fraction, from the wall clock;
// 0 before the epoch.
double wall_clock_ms();

}  // namespace chordova::app
