// Process entry: standard streams open, broken pipes ignored, the main thread
// marked, the flags read, then the application run.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/run.h"
#include "app/run_events.h"
#include "app/version.h"
#include "base/thread.h"

namespace {

// A closed 0, 1 or 2 would be taken by the next file the program opens.
void ensure_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened == -1) std::abort();
    if (opened != fd) {
      if (dup2(opened, fd) == -1) std::abort();
      close(opened);
    }
  }
}

void ignore_broken_pipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGPIPE, &action, nullptr) != 0) {
    std::fprintf(stderr, "failed to ignore SIGPIPE: %s\n", std::strerror(errno));
    std::abort();
  }
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "chordova: %s\nusage: chordova [--version] [--headless [--listen 127.0.0.1:PORT]] [FILE...]\n",
               message.c_str());
  return 2;
}

bool is_display_present() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv) {
  ensure_standard_streams();
  ignore_broken_pipes();
  // Marks the thread "main" for logs and panics; the process keeps its own name.
  chordova::base::mark_main_thread();

  chordova::app::RunOptions options;
  bool headless = false;
  bool listen_given = false;
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!only_files && arg.starts_with("file:")) {
      // The desktop entry hands over addresses (%U).
      if (auto path = chordova::app::file_address_to_path(arg)) options.files.push_back(*path);
    } else if (only_files || arg.empty() || arg[0] != '-') {
      std::error_code ignored;
      std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(arg), ignored);
      options.files.push_back(path.empty() ? std::filesystem::path(arg) : path);
    } else if (arg == "--") {
      only_files = true;
    } else if (arg == "--version") {
      std::printf("Chordova %s\n", chordova::app::kVersion);
      return 0;
    } else if (arg == "--headless") {
      headless = true;
    } else if (arg == "--listen" || arg.starts_with("--listen=")) {
      if (arg == "--listen") {
        if (i + 1 >= argc) return usage_error("--listen needs an address");
        options.listen = argv[++i];
      } else {
        options.listen = std::string(arg.substr(9));
      }
      listen_given = true;
    } else {
      return usage_error("unknown option " + std::string(arg));
    }
  }
  if (listen_given && !headless) return usage_error("--listen needs --headless");
  // The headless server binds loopback only.
  if (!options.listen.starts_with("127.0.0.1:")) return usage_error("--listen takes 127.0.0.1:PORT");
  options.headless = headless || !is_display_present();
  return chordova::app::run(options);
}
