/*
 * Replaces the running process with another copy of the program by exec, at start and for a
 * restart. Both ways ask handover_binary for a newer installed version and pass on the arguments
 * kept earlier, so keep_arguments has to run before them. The environment mark set before the exec
 * is inherited by the new process and stops it from handing over again.
 */
#include "platform/updater/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/updater/updater.h"

namespace chordova::platform::updater {
namespace {

std::vector<char*>& kept_arguments() {
  static std::vector<char*> args;
  return args;
}

std::string exec_with_kept_arguments(const std::filesystem::path& binary) {
  // A copy, so that adding the closing null leaves the kept list as it was after a failed exec.
  // `self` must live until execv, since args may point into it.
  std::vector<char*> args = kept_arguments();
  std::string self = binary.string();
  if (args.empty()) args.push_back(self.data());
  args.push_back(nullptr);
  close_descriptors_on_exec();
  execv(binary.c_str(), args.data());
  return std::strerror(errno);
}

std::atomic<bool> restart{false};

}  // namespace

void mark_restart() { restart.store(true); }
bool restart_marked() { return restart.load(); }

// Keeps the pointers, not the text; main's argv lives as long as the process, a temporary array's
// strings might not.
void keep_arguments(int argc, char** argv) {
  kept_arguments().assign(argv, argv + argc);
}

// Marks the descriptors instead of closing them now, so they go on working when the exec fails.
void close_descriptors_on_exec() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) {
    for (int fd = 3; fd < 65536; ++fd) {
      const int flags = fcntl(fd, F_GETFD);
      if (flags != -1) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    return;
  }
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    // "." and ".." turn into 0 and are skipped here along with the standard streams.
    if (fd <= 2 || fd == own) continue;
    const int flags = fcntl(fd, F_GETFD);
    if (flags != -1) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(dir);
}

void hand_over_to_installed(const std::optional<std::filesystem::path>& versions_folder,
                            std::string_view running_version) {
  if (!versions_folder) return;
  if (const char* mark = std::getenv(kHandoverMark); mark && *mark) return;
  auto binary = handover_binary(*versions_folder, running_version);
  if (!binary) return;
  setenv(kHandoverMark, "1", 1);
  const std::string failure = exec_with_kept_arguments(*binary);
  // Reached when the exec has failed; without this, processes started from here later would
  // inherit the mark.
  unsetenv(kHandoverMark);
  std::fprintf(stderr, "the installed version %s could not be started: %s\n", binary->c_str(), failure.c_str());
}

std::string restart_process(const std::optional<std::filesystem::path>& versions_folder,
                            std::string_view running_version) {
  std::optional<std::filesystem::path> binary;
  if (versions_folder) binary = handover_binary(*versions_folder, running_version);
  if (binary) {
    setenv(kHandoverMark, "1", 1);
  } else {
    std::error_code error;
    binary = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return error.message();
  }
  return exec_with_kept_arguments(*binary);
}

}  // namespace chordova::platform::updater
