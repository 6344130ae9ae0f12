// The one place where the subsystems join the program: each puts its command
// handlers into the dispatcher and its start-up steps into the hooks.
#pragma once

#include "app/dispatcher.h"
#include "app/startup.h"

namespace chordova::app {

void install_subsystems(Dispatcher& dispatcher, StartupHooks& hooks);

}  // namespace chordova::app
