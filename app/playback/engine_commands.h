// The interface's engine, metronome and audition commands: each builds one
// engine command from its arguments and queues it on the command ring;
// engine_load runs its body as a task.
#pragma once

#include <cstdint>
#include <vector>

#include "app/dispatcher.h"

namespace chordova::app::playback {

// Bit n for every n below 64; larger numbers are ignored.
std::uint64_t audible_mask(const std::vector<std::uint8_t>& channels);

void install_engine_commands(Dispatcher& dispatcher);

}  // namespace chordova::app::playback
