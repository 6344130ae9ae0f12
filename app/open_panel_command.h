// The open panel: `choose_import` answers the files the player picked in the
// system's chooser ([] when cancelled), and the dialog facility's
// "plugin:dialog|open" serves the interface's folder choice.
#pragma once

#include "app/dispatcher.h"

namespace chordova::app {

inline constexpr std::string_view kPanelClosed = "the open panel closed without an answer";

void install_open_panel_commands(Dispatcher& dispatcher);

}  // namespace chordova::app
