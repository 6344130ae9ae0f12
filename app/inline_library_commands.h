// The five small library changes the dispatcher answers itself: clearing an
// exercise's progress, stamping a preset as played, a tab's favourite flag,
// an exercise's practice settings and its current tempo.
#pragma once

#include "app/dispatcher.h"

namespace chordova::app {

// Needs `library::LibraryState` registered; each answers null or the failure's
// text, and every attempt on the open library is followed by "library-changed".
void install_inline_library_commands(Dispatcher& dispatcher);

}  // namespace chordova::app
