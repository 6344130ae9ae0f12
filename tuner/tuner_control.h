// The tuner's supervisor: the shared control record, the control thread's
// passes (which input to hear; open, keep, restart or end its capture; what
// to log and emit), the heard-time meter and the operations behind the tuner
// commands. Commands never open or close an input: they change the record and
// wake the thread.
//
// Lock order: the command lock first; under it the meter lock and the state
// lock one at a time; the wake lock only with no other lock but the command
// lock held. The control thread never holds the state lock while stopping or
// opening a capture, asking about the window, logging or emitting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/log.h"
#include "platform/audio/device.h"
#include "tuner/input_capture.h"
#include "tuner/tuner_state.h"

namespace chordova::tuner {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: stands still during sleep

inline constexpr std::chrono::milliseconds kPassInterval{250};
inline constexpr std::string_view kNoSuchInputDevice = "no such input device";

// What the tuner asks of its surroundings; every member must be set.
struct TunerPlatform {
  std::shared_ptr<platform::audio::DeviceLayer> layer;
  std::function<std::string()> access;  // "undecided", "allowed" or "denied"
  // Whether window "main" exists, is visible and is not minimised; a failed
  // query is false. May wait for the main thread, never for long.
  std::function<bool()> window_shown;
  // Both only queue the event; they never wait for another thread.
  std::function<void(const TunerStateJson&)> emit_state;
  std::function<void(std::optional<float> hz)> emit_reading;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

struct HeardMeter {
  std::mutex lock;
  bool active = false;
  std::optional<Clock::time_point> since;
  Clock::duration total{};
};

// Counts a reading while a use is active: a pitch starts a stretch, none ends it.
void meter_heard_time(HeardMeter& meter, std::optional<float> reading, Clock::time_point now);

struct OpenFailure {
  DeviceJson device;
  std::string error;
  Clock::time_point next_attempt;
};

struct RunningCapture {
  std::unique_ptr<InputCapture> capture;
  std::uint64_t frames_seen = 0;
  Clock::time_point last_progress;
};

struct TunerLine {
  base::LogLevel level;
  std::string message;
  bool operator==(const TunerLine&) const = default;
};

// What one pass did: its log lines (already logged) and the state it emitted.
struct PassReport {
  std::vector<TunerLine> lines;
  std::optional<TunerStateJson> emitted;
};

// The end of a tuner use, for the usage event "tuned".
struct TunedUse {
  std::uint64_t seconds = 0;
  std::string state;  // "undecided", "denied", "noInput", "failed" or "listening"
  std::string input;  // "chosen" or "default"
  std::optional<std::string> device;
};

class TunerControl {
 public:
  // `saved_path` is audio-input.json, none when the folder is unknown; the
  // chosen input is read from it.
  TunerControl(TunerPlatform platform, std::optional<std::filesystem::path> saved_path);
  TunerControl(const TunerControl&) = delete;
  TunerControl& operator=(const TunerControl&) = delete;

  // Commands.
  TunerStateJson start();
  // Turns the tuner off; `record`, when set, gets the use under the command lock.
  std::optional<TunedUse> end_use(const std::function<void(const TunedUse&)>& record = nullptr);
  // The error is "no such input device".
  base::Expected<TunerStateJson, std::string> choose_input(const std::optional<std::string>& id);

  void notify();
  TunerStateJson snapshot();

  // The control thread: waits, then runs a pass, until `stop` is requested
  // (never, in the program). Only one thread may run passes.
  void wait_for_pass(std::stop_token stop = {});
  PassReport run_pass();
  void run(std::stop_token stop = {});

  const std::optional<std::filesystem::path>& saved_path() const { return saved_path_; }
  // The callback every capture gets: the meter, then the reading event.
  const ReadingCallback& reading_callback() const { return on_reading_; }
  HeardMeter& meter() { return *meter_; }
  bool on();
  std::optional<DeviceJson> chosen();

 private:
  std::vector<DeviceJson> enumerate();
  std::optional<DeviceJson> default_input(const std::vector<DeviceJson>& devices);

  TunerPlatform platform_;
  const std::optional<std::filesystem::path> saved_path_;
  std::shared_ptr<HeardMeter> meter_;
  ReadingCallback on_reading_;

  std::mutex command_lock_;

  std::mutex state_lock_;
  struct State {
    std::vector<DeviceJson> devices;
    std::optional<RunningCapture> capture;
    std::optional<OpenFailure> failure;
    std::optional<DeviceJson> chosen;
    std::optional<TunerStateJson> last_emitted;
    bool on = false;
    bool denial_logged = false;
  } state_;

  std::mutex wake_lock_;
  std::condition_variable_any woken_;
  bool poked_ = false;
};

// Starts the control thread for the life of the process: it is never joined
// and keeps `control` alive.
void start_tuner_thread(std::shared_ptr<TunerControl> control);

}  // namespace chordova::tuner
