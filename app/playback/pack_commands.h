// The interface's pack commands (packs_index, beats_kit_pack, packs_prepare)
// and the start of the grooves' kit loader.
#pragma once

#include "app/app.h"
#include "app/dispatcher.h"

namespace chordova::app::playback {

void install_pack_commands(Dispatcher& dispatcher);

// Starts the kit loader on a detached thread once Sounds is registered.
void start_beats_kit_loader(App& app);

}  // namespace chordova::app::playback
