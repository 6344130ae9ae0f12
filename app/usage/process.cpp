/*
 * Starts other programs without leaving zombies behind. A started child's pid goes to a detached
 * thread, which waits for it up to the limit, then kills and collects it, so the caller is
 * normally not held up.
 */
#include "app/usage/process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "app/usage/words.h"
#include "base/thread.h"

extern char** environ;

namespace chordova::app::usage {

bool reap_within(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  // The descriptor turns readable when the child exits, which ends the poll below at once. Where
  // the kernel offers none, this is negative and the loop looks every 20 ms instead.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // An error other than EINTR, such as ECHILD, means there is nothing left to wait for, and
    // counts as ended.
    if (done == pid || (done < 0 && errno != EINTR)) {
      if (pidfd >= 0) ::close(pidfd);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  ::kill(pid, SIGKILL);
  // Even a killed child stays a zombie until it is waited for.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return false;
}

std::optional<std::string> spawn_reaped(const std::string& program, const std::vector<std::string>& args,
                                        std::chrono::milliseconds limit, std::function<void(bool ended)> reaped) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (error != 0) return std::string(std::strerror(error));
  try {
    base::spawn_detached("reaper", base::kDetachedThreadStack, [pid, limit, reaped = std::move(reaped)] {
      const bool ended = reap_within(pid, limit);
      if (reaped) reaped(ended);
    });
  } catch (const base::SpawnError&) {
    // Without a thread of its own it is reaped here.
    const bool ended = reap_within(pid, limit);
    if (reaped) reaped(ended);
  }
  return std::nullopt;
}

std::optional<std::string> open_externally(const std::string& address) {
  return spawn_reaped("xdg-open", {address}, kCommandLimit);
}

}  // namespace chordova::app::usage
