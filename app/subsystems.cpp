/*
 * Puts together the commands and start-up hooks of the subsystems this build includes. The shell
 * is installed first, and the optional subsystems then add to or replace its hooks, so the order
 * of the calls matters. Nothing is started here; the hooks run later in setup_app.
 */
#include "app/subsystems.h"

#include "app/commands.h"
#include "app/reports/reports.h"
#include "app/shell_startup.h"
#include "base/folders.h"
#include "library/startup.h"

#ifdef CHORDOVA_WITH_PLAYBACK
#include "app/playback/audio.h"
#include "app/playback/install.h"
#include "app/playback/sounds.h"
#endif
#ifdef CHORDOVA_WITH_LIBRARY
#include "app/library/install.h"
#endif
#ifdef CHORDOVA_WITH_USAGE
#include "app/usage/install.h"
#endif
#ifdef CHORDOVA_WITH_UPDATES
#include "app/updates/install.h"
#endif
#ifdef CHORDOVA_WITH_MARKETPLACE
#include "app/marketplace/commands.h"
#endif

namespace chordova::app {

void install_subsystems(Dispatcher& dispatcher, StartupHooks& hooks) {
  install_shell_commands(dispatcher);
  install_builtin_commands(dispatcher);
  install_shell(dispatcher, hooks);
  // Each subsystem sets its handlers by name, with the states they take:
  //   dispatcher.set_handler("library_tabs", library_tabs, {state_param<LibraryState>("state")});
  // and fills its start-up steps (hooks.library = open_library_at_start).
  // Commands of subsystems not built yet answer "not built yet: {name}".
#ifdef CHORDOVA_WITH_PLAYBACK
  // Reports keeps the output's latest description.
  Step report_state = std::move(hooks.reports);
  // Wraps the shell's step, which must run first so that Reports exists when it is looked up. If
  // Reports is absent, the sink is still registered and drops the text it is given.
  hooks.reports = [report_state = std::move(report_state)](SetupContext& context) {
    if (report_state) report_state(context);
    auto kept = context.app.state<reports::Reports>();
    context.app.manage(std::make_shared<playback::OutputDescriptionSink>(playback::OutputDescriptionSink{
        [kept](const std::string& text) {
          if (!kept) return;
          try {
            *kept->audio_output.lock() = text;
          } catch (const base::PoisonedLock&) {
          }
        }}));
  };
  hooks.sound_packs = [](SetupContext& context) {
    auto sounds = std::make_shared<playback::Sounds>();
    // Without a data folder user_packs keeps its initial value, and only the shipped packs get a
    // folder.
    if (context.folders.data) sounds->user_packs = *context.folders.data / "Sound Packs";
    sounds->shipped_packs = base::resource_folder() / "packs";
    context.app.manage(sounds);
  };
  // Called after the two hooks above are set, so it receives them already filled.
  playback::install_playback(dispatcher, hooks);
#endif
#ifdef CHORDOVA_WITH_USAGE
  usage::install_usage(dispatcher, hooks);
#endif
#ifdef CHORDOVA_WITH_UPDATES
  updates::install_updates(dispatcher, hooks);
#endif
#ifdef CHORDOVA_WITH_MARKETPLACE
  marketplace::install_marketplace(dispatcher, hooks);
#endif
#ifdef CHORDOVA_WITH_LIBRARY
  library_service::install_library(dispatcher, hooks);
#else
  // Without the library subsystem the library state is still registered, so code that looks it up
  // finds one.
  hooks.library = [](SetupContext& context) {
    context.app.manage(library::make_library_state(context.folders.data));
  };
#endif
}

}  // namespace chordova::app
