// Joins the practice library service to the program: all 64 library
// commands and the start-up step that opens the library.
#pragma once

#include "app/dispatcher.h"
#include "app/startup.h"

namespace chordova::app::library_service {

void install_library(Dispatcher& dispatcher, StartupHooks& hooks);

// The commands alone, on a queue of the caller's (tests).
class LibraryQueue;
void install_library_commands(Dispatcher& dispatcher, const std::shared_ptr<LibraryQueue>& queue);

}  // namespace chordova::app::library_service
