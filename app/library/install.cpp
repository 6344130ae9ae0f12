#include "app/library/install.h"

#include "app/library/commands.h"
#include "library/startup.h"

namespace chordova::app::library_service {

void install_library_commands(Dispatcher& dispatcher, const std::shared_ptr<LibraryQueue>& queue) {
  install_folder_and_preset_commands(dispatcher, queue);
  install_tab_commands(dispatcher, queue);
  install_tab_import_and_reading(dispatcher);
  install_folder_listing(dispatcher);
  install_exercise_commands(dispatcher, queue);
  install_progress_commands(dispatcher, queue);
  install_routine_commands(dispatcher, queue);
  install_progression_commands(dispatcher, queue);
  install_tuning_commands(dispatcher, queue);
  install_opened_files_command(dispatcher, queue);
}

void install_library(Dispatcher& dispatcher, StartupHooks& hooks) {
  // Lives as long as the handlers that hold it: the whole run.
  install_library_commands(dispatcher, std::make_shared<LibraryQueue>());
  hooks.library = [](SetupContext& context) {
    context.app.manage(store::make_library_state(context.folders.data));
  };
}

}  // namespace chordova::app::library_service
