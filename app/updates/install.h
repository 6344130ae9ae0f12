// The update commands and start-up steps of the updates subsystem.
#pragma once

#include "app/dispatcher.h"
#include "app/startup.h"

namespace chordova::app::updates {

void install_updates(Dispatcher& dispatcher, StartupHooks& hooks);

// Runs the exit steps (when the loop could not be asked to end) and starts
// the installed version; logs the failure when the exec fails.
void restart_now(App& app, const std::optional<std::filesystem::path>& data_folder, bool run_exit);

}  // namespace chordova::app::updates
