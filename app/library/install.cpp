#include "app/library/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/library/commands.h"
#include "base/file_write.h"
#include "base/test_tree.h"
#include "library/library_files.h"
#include "library/startup.h"

namespace chordova::app::library_service {
namespace {

// A program of the test tree started with CHORDOVA_TEST_STOP_AT set to
// "written=<pipe>" or "committed=<pipe>" stops its library file work at that
// step: it writes the step's name to the named pipe and waits there, so that
// a test can kill it at a known point.
void install_test_stop() {
  if (!base::runs_from_test_tree()) return;
  const char* setting = std::getenv("CHORDOVA_TEST_STOP_AT");
  if (!setting) return;
  std::string text = setting;
  auto equals = text.find('=');
  if (equals == std::string::npos) return;
  std::string name = text.substr(0, equals);
  std::string pipe = text.substr(equals + 1);
  store::FileStep stop;
  if (name == "written") {
    stop = store::FileStep::Written;
  } else if (name == "committed") {
    stop = store::FileStep::Committed;
  } else {
    return;
  }
  store::set_file_step_hook([stop, name, pipe](store::FileStep step) {
    if (step != stop) return;
    int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      (void)base::write_all_to(fd, name + "\n");
      ::close(fd);
    }
    for (;;) ::pause();
  });
}

}  // namespace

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
    install_test_stop();
    context.app.manage(store::make_library_state(context.folders.data));
  };
}

}  // namespace chordova::app::library_service
