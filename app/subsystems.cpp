#include "app/subsystems.h"

#include "app/commands.h"
#include "library/startup.h"

#ifdef CHORDOVA_WITH_PLAYBACK
#include "app/playback/install.h"
#endif
#ifdef CHORDOVA_WITH_LIBRARY
#include "app/library/install.h"
#endif

namespace chordova::app {

void install_subsystems(Dispatcher& dispatcher, StartupHooks& hooks) {
  install_shell_commands(dispatcher);
  install_builtin_commands(dispatcher);
  // Each subsystem sets its handlers by name, with the states they take:
  //   dispatcher.set_handler("library_tabs", library_tabs, {state_param<LibraryState>("state")});
  // and fills its start-up steps (hooks.library = open_library_at_start).
  // Commands of subsystems not built yet answer "not built yet: {name}".
#ifdef CHORDOVA_WITH_PLAYBACK
  playback::install_playback(dispatcher, hooks);
#endif
#ifdef CHORDOVA_WITH_LIBRARY
  library_service::install_library(dispatcher, hooks);
#else
  hooks.library = [](SetupContext& context) {
    context.app.manage(library::make_library_state(context.folders.data));
  };
#endif
}

}  // namespace chordova::app
