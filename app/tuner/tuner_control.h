// The tuner's shared control record as start-up registers it: off, with the
// saved input of audio-input.json. The tuner's own thread and commands come
// with the tuner.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace chordova::app::tuner {

struct SavedInput {
  struct Device {
    std::string id;
    std::string name;
  };
  std::optional<Device> device;  // none: the system's default input
};

// A missing folder or file, or one that does not read, is the default input.
SavedInput read_saved_input(const std::optional<std::filesystem::path>& data_folder);

struct TunerControl {
  std::mutex lock;
  std::condition_variable wake;
  bool on = false;
  SavedInput input;
};

// Turns the tuner off at exit; nothing when it is off.
void record_tuner_session(TunerControl* control);

}  // namespace chordova::app::tuner
