// The problem report's two commands: the preview of what would leave and the
// send through the relay, each on a blocking worker.
#pragma once

#include "app/dispatcher.h"

namespace chordova::app {

void install_report_commands(Dispatcher& dispatcher);

}  // namespace chordova::app
