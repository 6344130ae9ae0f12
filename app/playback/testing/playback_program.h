// The built program run headless in a given HOME against a given sound
// server, so that a test can stop it and start it again on the same files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace chordova::app::playback::testing {

class PlaybackProgram {
 public:
  static std::unique_ptr<PlaybackProgram> start(const std::filesystem::path& binary, const std::filesystem::path& home,
                                                const std::string& pulse_server, std::string* error);
  ~PlaybackProgram();  // stops the process by its id; HOME stays
  PlaybackProgram(const PlaybackProgram&) = delete;
  PlaybackProgram& operator=(const PlaybackProgram&) = delete;

  // SIGTERM, then wait_for_exit.
  std::optional<int> terminate();
  // The wait status once the program ended; none when it has not ended within
  // 15 s (it is then killed), which is long enough for an exit that waits out
  // a sound server's answer. Once.
  std::optional<int> wait_for_exit();
  pid_t pid() const { return pid_; }

  const std::string& base_url() const { return base_url_; }
  const std::string& token() const { return token_; }
  // The log file and the data folder inside HOME.
  std::filesystem::path log_file() const;
  std::filesystem::path data_folder() const;
  std::string log_text() const;

 private:
  PlaybackProgram() = default;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::filesystem::path home_;
  std::string base_url_;
  std::string token_;
};

}  // namespace chordova::app::playback::testing
