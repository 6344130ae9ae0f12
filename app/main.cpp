// Process entry: standard streams open, a newer installed version handed
// over to, broken pipes ignored, the main thread marked, the command line
// read, then the application run.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/run.h"
#include "app/version.h"
#include "base/folders.h"
#include "base/thread.h"
#include "platform/updater/process.h"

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

bool is_display_present() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv) {
  ensure_standard_streams();
  // A newer installed version runs in place of this one, with the same arguments.
  chordova::platform::updater::keep_arguments(argc, argv);
  if (auto data = chordova::base::folders_from_environment().data)
    chordova::platform::updater::hand_over_to_installed(*data / "versions", chordova::app::kVersion);
  ignore_broken_pipes();
  // Marks the thread "main" for logs and panics; the process keeps its own name.
  chordova::base::mark_main_thread();

  std::vector<std::string_view> args(argv + 1, argv + argc);
  chordova::app::CommandLine line = chordova::app::parse_command_line(args, is_display_present());
  if (!line.run) {
    std::fputs(line.out.c_str(), stdout);
    std::fputs(line.err.c_str(), stderr);
    return line.exit_code;
  }
  return chordova::app::run(line.options);
}
