/*
 * Starts the program as a child process with a rebuilt environment and reads its standard output
 * through a pipe until a line gives the address and token. The process id is the state the other
 * methods depend on: it is positive while there is a child to stop, and goes back to -1 once the
 * child has been reaped. Stopping therefore works once, and the destructor may call it again
 * without effect.
 */
#include "app/playback/testing/playback_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/testing/headless_program.h"

extern char** environ;

namespace chordova::app::playback::testing {

namespace fs = std::filesystem;

std::unique_ptr<PlaybackProgram> PlaybackProgram::start(const fs::path& binary, const fs::path& home,
                                                        const std::string& pulse_server, std::string* error) {
  std::unique_ptr<PlaybackProgram> program(new PlaybackProgram());
  program->home_ = home;
  fs::create_directories(home);
  std::vector<std::string> env;
  // HOME and PULSE_SERVER are dropped because new values are added below. The XDG_ variables must
  // go too, as they could direct files away from the folders under HOME where log_file and
  // data_folder look.
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_") || entry.starts_with("DISPLAY=") ||
        entry.starts_with("WAYLAND_DISPLAY=") || entry.starts_with("PULSE_SERVER="))
      continue;
    env.emplace_back(entry);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("PULSE_SERVER=" + pulse_server);
  // These pointers lead into the strings of env, which must not change or go away before the
  // spawn. The array ends with a null pointer, as does argv.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {binary.string(), "--headless", "--listen", "127.0.0.1:0"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  // With O_CLOEXEC the child loses both pipe ends when the program starts; only the copy made on
  // its standard output stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  int rc = posix_spawn(&program->pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The parent's write end is closed next; while it stayed open, the read end would never report
  // end of file after the program exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  program->out_fd_ = fds[0];
  if (rc != 0) {
    // The id is unspecified after a failed spawn, so it is reset before the destructor can signal
    // it.
    program->pid_ = -1;
    *error = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return nullptr;
  }
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // Handles one complete line per round. Lines that are not the address are dropped, and an
    // unfinished one waits for more output.
    auto end = seen.find('\n');
    if (end != std::string::npos) {
      if (app::testing::split_address_line(seen.substr(0, end), &program->base_url_, &program->token_)) return program;
      seen.erase(0, end + 1);
      continue;
    }
    pollfd p{program->out_fd_, POLLIN, 0};
    // Waits at most 200 ms at a time, so the 20 s deadline is still checked while the program is
    // silent.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(program->out_fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  *error = "no address line; output: " + seen;
  return nullptr;
}

std::optional<int> PlaybackProgram::terminate() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
  return wait_for_exit();
}

// Polls every 20 ms without blocking. After the time limit it kills the child and waits for it, so
// no zombie is left, but still returns nothing so that the caller can tell this from a normal
// exit.
std::optional<int> PlaybackProgram::wait_for_exit() {
  if (pid_ <= 0) return std::nullopt;
  int status = -1;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (!ended) ::usleep(20'000);
  }
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  // The system may give a reaped id to another process, so it must not be signalled again.
  pid_ = -1;
  if (!ended) return std::nullopt;
  return status;
}

PlaybackProgram::~PlaybackProgram() {
  terminate();
  if (out_fd_ >= 0) ::close(out_fd_);
}

fs::path PlaybackProgram::log_file() const {
  return home_ / ".local/state/com.kelvory.chordova.desktop/Chordova.log";
}

fs::path PlaybackProgram::data_folder() const { return home_ / ".local/share/com.kelvory.chordova.desktop"; }

// Gives an empty text when the log file does not exist.
std::string PlaybackProgram::log_text() const {
  std::ifstream in(log_file());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace chordova::app::playback::testing
