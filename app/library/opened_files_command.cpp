// Hands over the paths the system asked the program to open.
#include "app/library/commands.h"
#include "app/opened_files.h"

namespace chordova::app::library_service {

void install_opened_files_command(Dispatcher& d, const Queue& q) {
  set_sync(
      d, q, "library_take_opened_files",
      [](const Args&) -> Job {
        return [](App& app) {
          // The lookup can come back empty, in which case the answer is a failure naming the
          // missing state and the command.
          auto opened = app.state<OpenedFiles>();
          if (!opened) return Answer::failure(state_not_managed_text("opened", "library_take_opened_files"));
          std::vector<std::filesystem::path> paths;
          try {
            paths = opened->take();
          } catch (const base::PoisonedLock& e) {
            return Answer::failure(e.what());
          }
          JsonOut out;
          out.begin_array();
          // A native path is raw bytes and need not be valid UTF-8; text() puts U+FFFD in place of
          // bad sequences. With no paths waiting the answer is [].
          for (const auto& path : paths) out.text(path.native());
          out.end_array();
          return text_answer(out);
        };
      },
      false);
}

}  // namespace chordova::app::library_service
