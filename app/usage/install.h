// The consent and usage commands and the usage queue's start-up step.
#pragma once

#include "app/dispatcher.h"
#include "app/startup.h"

namespace chordova::app::usage {

void install_usage(Dispatcher& dispatcher, StartupHooks& hooks);

// The queue's channel in Usage and its thread "usage" (only with a waiting folder).
void start_usage_queue(App& app);

// One sender run on a blocking worker.
void spawn_usage_sender(App& app);

}  // namespace chordova::app::usage
