// Joins playback to the program: its command handlers and start-up steps.
#pragma once

#include "app/dispatcher.h"
#include "app/startup.h"

namespace chordova::app::playback {

void install_playback(Dispatcher& dispatcher, StartupHooks& hooks);

}  // namespace chordova::app::playback
