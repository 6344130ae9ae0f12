// The seven marketplace commands: six read the online catalogue on blocking
// workers and answer data or a short refusal code; the seventh lists the
// library's pack exercises.
#pragma once

#include "app/dispatcher.h"
#include "app/startup.h"

namespace chordova::app::marketplace {

inline constexpr std::string_view kLogTarget = "chordova_lib::marketplace";

void install_marketplace_commands(Dispatcher& dispatcher);
void install_marketplace(Dispatcher& dispatcher, StartupHooks& hooks);

}  // namespace chordova::app::marketplace
