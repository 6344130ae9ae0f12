/*
 * Brings the application up, runs the host's loop and returns its exit code. The context is built
 * first on a separate thread, then the log, the shared App state, the dispatcher and the
 * subsystems are prepared, and only then does the host start and call back for setup. App is
 * attached to the host during setup and detached in the exit callback, so code holding App must
 * expect the host to be absent outside that span.
 */
#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "app/app.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/opened_files.h"
#include "app/run_events.h"
#include "app/window_state.h"
#include "app/startup.h"
#include "app/subsystems.h"
#include "app/version.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/thread.h"

#ifdef CHORDOVA_WITH_PLAYBACK
#include "app/playback/output_start.h"
#endif
#ifdef CHORDOVA_WITH_UI
#include "ui/app_context.h"
#endif
#ifdef CHORDOVA_WITH_UPDATES
#include "app/updates/install.h"
#include "platform/updater/process.h"
#endif

namespace chordova::app {
namespace {

[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::abort();
}

// Built on a thread with an 8 MiB stack, as the full context needs.
AppContext build_context_on_its_thread() {
  // Both are written by the thread and read only after join, so they need no lock.
  std::optional<AppContext> context;
  std::string failure;
  try {
    base::Thread thread = base::Thread::spawn("context", base::kContextThreadStack, [&](std::stop_token) {
      // Failures are caught inside the thread and kept as text, so that the caller can print them
      // after join and exit with 101.
      try {
        context = create_app_context();
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown failure";
      }
    });
    thread.join();
  } catch (const base::SpawnError&) {
    fatal("unable to create thread with 8MiB stack");
  }
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n", failure.c_str());
    std::fflush(stderr);
    std::exit(101);
  }
  return std::move(*context);
}

}  // namespace

AppContext create_app_context() {
  AppContext context;
  context.bundle_id = base::kBundleId;
  context.window.background_colour = "#1c1c1e";
#ifdef CHORDOVA_WITH_UI
  const ui::AppContext generated = ui::create_app_context();
  // An empty identifier keeps the built-in one. Likewise, the default window stays unless a
  // generated window is labelled "main".
  if (!generated.identifier.empty()) context.bundle_id = generated.identifier;
  for (const ui::WindowSettings& window : generated.windows) {
    if (window.label == "main") context.window = ui::window_config(window);
  }
#endif
  return context;
}

int run(const RunOptions& options) {
  AppContext context = build_context_on_its_thread();

  base::Folders folders = base::folders_from_environment();
  base::start_file_log(folders.log, base::home_text());
  if (folders.data) context.window.restore = read_window_state(*folders.data);

  // Lives for the whole process: tasks and the host's threads reach it.
  auto* app = new App();
  auto opened = std::make_shared<OpenedFiles>();
  // The command line's files are queued before the host starts, so they are already there when
  // setup runs.
  opened->push(options.files);
  app->manage(opened);

  auto* dispatcher = new Dispatcher(*app, command_table());
  StartupHooks hooks;
  // Must precede run_host, since setup_app receives the hooks that are filled in here.
  install_subsystems(*dispatcher, hooks);

  platform::HostOptions host_options;
  host_options.headless = options.headless;
  host_options.listen = options.listen;
  host_options.data_folder = folders.data;
  for (const auto& file : options.files) host_options.files.push_back(file.string());
  host_options.on_open = [app](std::vector<std::string> paths, std::string token) {
    handle_hand_over(*app, paths, token);
  };
  // No thread may reach the host once it is gone: the exit steps run, the
  // sound stops, then the host is detached, before it is destroyed.
  host_options.on_exit = [app, data = folders.data](platform::Host&, bool set_up) {
    // When setup did not complete, the exit steps are skipped, but the sound is still stopped and
    // the host detached.
    if (set_up) run_exit_steps(*app, data);
#ifdef CHORDOVA_WITH_PLAYBACK
    playback::stop_audio();
#endif
    app->attach_host(nullptr);
  };

  const int exit_code = platform::run_host(host_options, dispatcher->ipc_handler(), [&](platform::Host& host) {
    // Attached before the event handler and setup_app, both of which work with app and may need
    // the host through it.
    app->attach_host(&host);
    host.set_window_event_handler([app](const platform::WindowEvent& event) { return handle_window_event(*app, event); });
    SetupContext setup{host, *app, *dispatcher, folders, context.window, kVersion, {}};
    return setup_app(setup, hooks);
  });
#ifdef CHORDOVA_WITH_UPDATES
  // The exit steps have run: the installed version takes over.
  if (platform::updater::restart_marked()) updates::restart_now(*app, folders.data, false);
#endif
  return exit_code;
}

}  // namespace chordova::app
