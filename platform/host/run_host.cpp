#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/host/desktop_host.h"
#include "platform/host/headless_host.h"
#include "platform/host/host.h"
#include "platform/host/single_instance.h"

namespace chordova::platform {
namespace {

constexpr int kSetupFailed = 101;

template <typename ConcreteHost>
int run_loop(const HostOptions& options, IpcHandler handler,
             std::function<std::optional<std::string>(Host&)>& setup, GMainLoop* loop) {
  auto host = std::make_unique<ConcreteHost>(options, std::move(handler), loop);
  // An interrupt or a termination request ends the run like a quit, so the
  // caller's exit steps still run.
  auto on_signal = +[](gpointer data) -> gboolean {
    static_cast<Host*>(data)->quit(0);
    return G_SOURCE_CONTINUE;
  };
  guint interrupt = g_unix_signal_add(SIGINT, on_signal, host.get());
  guint terminate = g_unix_signal_add(SIGTERM, on_signal, host.get());
  std::optional<std::string> failure;
  // Setup runs as the loop's first task, before any request is handled.
  host->post_to_main([&] {
    failure = setup(*host);
    if (failure) g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  g_source_remove(interrupt);
  g_source_remove(terminate);
  if (options.on_exit) options.on_exit(*host, !failure);
  if (failure) {
    std::fprintf(stderr, "Failed to setup app: %s\n", failure->c_str());
    return kSetupFailed;
  }
  return host->exit_code();
}

}  // namespace

int run_host(const HostOptions& options, IpcHandler handler,
             std::function<std::optional<std::string>(Host&)> setup) {
  SingleInstance instance;
  // One program per data folder, with or without a window: a later launch,
  // headless or not, hands its files to the one running.
  if (options.on_open && options.data_folder) {
    std::vector<std::string> files;
    for (const std::string& file : options.files) {
      std::error_code error;
      std::filesystem::path absolute = std::filesystem::absolute(file, error);
      files.push_back(error ? file : absolute.string());
    }
    std::error_code ignored;
    std::filesystem::create_directories(*options.data_folder, ignored);
    std::optional<std::filesystem::path> runtime;
    if (const char* folder = std::getenv("XDG_RUNTIME_DIR"); folder && folder[0] == '/') runtime = folder;
    std::string token;
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
      if (const char* value = std::getenv(name); value && *value && token.empty()) token = value;
    if (auto socket = instance_socket_path(runtime, *options.data_folder)) {
      auto role = instance.claim(*socket, files, token, options.on_open);
      if (role == SingleInstance::Role::HandedOver) {
        // The running one may have no window to show: say where things went.
        if (options.headless)
          std::printf("Chordova already runs for this data folder; %s\n",
                      files.empty() ? "nothing to hand over" : "the files were handed to it");
        return 0;
      }
    }
  }
  if (!options.headless && !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display to open the window on (try --headless)\n");
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int code = options.headless ? run_loop<HeadlessHost>(options, std::move(handler), setup, loop)
                              : run_loop<DesktopHost>(options, std::move(handler), setup, loop);
  g_main_loop_unref(loop);
  return code;
}

}  // namespace chordova::platform
