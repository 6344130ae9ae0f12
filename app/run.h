// The application run: the context on a thread of its own, the log, the
// shared states known before start-up, the dispatcher and the host's loop.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/host.h"

namespace chordova::app {

struct RunOptions {
  bool headless = false;
  std::string listen = "127.0.0.1:0";
  std::vector<std::filesystem::path> files;  // handed over on the command line
};

// What the program is built from: the bundle identifier and the main window.
struct AppContext {
  std::string bundle_id;
  platform::WindowConfig window;
};

AppContext create_app_context();

// Must run on the process's main thread. Returns the loop's exit code.
int run(const RunOptions& options);

}  // namespace chordova::app
