/*
 * Keeps one audio capture in step with what the tuner should hear. Commands change `state_` or the
 * meter and call notify(); the control thread then runs a pass that picks a target device,
 * compares it with the running capture and stops or opens captures to match. Readings take another
 * path: the capture calls `on_reading_`, which feeds the meter and then the emitter without
 * touching `state_`. end_use() turns the metered time and a snapshot into the record of the use.
 */
#include "tuner/tuner_control.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace chordova::tuner {
namespace audio = platform::audio;
namespace {

enum class NoteKind { Listening, Ended, Lost, Restarted, OpenFailed };

struct Note {
  NoteKind kind;
  DeviceJson device;
  std::string error;  // OpenFailed only
};

TunerLine line_of(const Note& note) {
  switch (note.kind) {
    case NoteKind::Listening:
      return {base::LogLevel::Info, fmt::format("audio input: listening on {}", note.device.name)};
    case NoteKind::Ended:
      return {base::LogLevel::Info, fmt::format("audio input: listening ended on {}", note.device.name)};
    case NoteKind::Lost:
      return {base::LogLevel::Warn, fmt::format("audio input lost: {}", note.device.name)};
    case NoteKind::Restarted:
      return {base::LogLevel::Info, fmt::format("audio input: listening anew on {}", note.device.name)};
    case NoteKind::OpenFailed:
      return {base::LogLevel::Error,
              fmt::format("audio input {} could not be opened: {}", note.device.name, note.error)};
  }
  return {base::LogLevel::Info, {}};
}

// Matches on the id alone, so a renamed device is still found. The pointer reaches into `devices`,
// so callers copy what they keep.
const DeviceJson* find_by_id(const std::vector<DeviceJson>& devices, const std::string& id) {
  for (const DeviceJson& d : devices)
    if (d.id == id) return &d;
  return nullptr;
}

// Rounds halves up: 1.5 s gives floor(2.0) = 2, 1.4 s gives floor(1.9) = 1. Durations of zero or
// less give 0 without reaching the unsigned cast.
std::uint64_t rounded_seconds(Clock::duration d) {
  const double s = std::chrono::duration<double>(d).count();
  return s > 0 ? static_cast<std::uint64_t>(std::floor(s + 0.5)) : 0;
}

}  // namespace

void meter_heard_time(HeardMeter& meter, std::optional<float> reading, Clock::time_point now) {
  std::lock_guard lock(meter.lock);
  if (!meter.active) return;
  // Later pitches leave `since` alone, so a stretch runs from its first pitch to the next null:
  // pitches at 0 s and 0.7 s and a null at 1.5 s add 1.5 s once.
  if (reading && !meter.since) {
    meter.since = now;
  } else if (!reading && meter.since) {
    meter.total += std::max(Clock::duration::zero(), now - *meter.since);
    meter.since.reset();
  }
}

TunerControl::TunerControl(TunerPlatform platform, std::optional<std::filesystem::path> saved_path)
    : platform_(std::move(platform)), saved_path_(std::move(saved_path)), meter_(std::make_shared<HeardMeter>()) {
  // Holds copies of the meter pointer and the two functions instead of `this`, so a capture can
  // call it without relying on this object.
  on_reading_ = [meter = meter_, emit = platform_.emit_reading, now = platform_.now](std::optional<float> hz) {
    // NaN, infinities, zero and negatives become null ahead of both the meter and the emitter, so
    // the two agree on when a pitch ended.
    if (hz && !(std::isfinite(*hz) && *hz > 0)) hz.reset();
    meter_heard_time(*meter, hz, now());
    emit(hz);
  };
  if (saved_path_) state_.chosen = read_saved_input(*saved_path_);
  state_.devices = enumerate();
}

std::vector<DeviceJson> TunerControl::enumerate() {
  std::vector<DeviceJson> out;
  for (audio::DeviceInfo& info : platform_.layer->input_devices(false)) {
    if (info.id.empty()) continue;
    std::string name = info.name.empty() ? info.id : std::move(info.name);
    out.push_back({std::move(info.id), std::move(name)});
  }
  return out;
}

void TunerControl::notify() {
  {
    std::lock_guard lock(wake_lock_);
    poked_ = true;
  }
  woken_.notify_all();
}

// Lists the devices afresh and leaves `state_.devices` to the passes. `heard` is the capture
// running now, so a command's answer can still show the input from before it.
TunerStateJson TunerControl::snapshot() {
  std::lock_guard lock(state_lock_);
  std::optional<DeviceJson> heard;
  if (state_.capture) heard = state_.capture->capture->device();
  return build_tuner_state(platform_.access(), enumerate(), state_.chosen, std::move(heard),
                           state_.failure.has_value());
}

bool TunerControl::on() {
  std::lock_guard lock(state_lock_);
  return state_.on;
}

std::optional<DeviceJson> TunerControl::chosen() {
  std::lock_guard lock(state_lock_);
  return state_.chosen;
}

TunerStateJson TunerControl::start() {
  std::lock_guard command(command_lock_);
  // Access needs no request here: it is the system's answer alone.
  {
    std::lock_guard lock(meter_->lock);
    meter_->active = true;
    meter_->since.reset();
    meter_->total = Clock::duration::zero();
  }
  {
    std::lock_guard lock(state_lock_);
    state_.on = true;
    state_.denial_logged = false;
  }
  notify();
  return snapshot();
}

std::optional<TunedUse> TunerControl::end_use(const std::function<void(const TunedUse&)>& record) {
  std::lock_guard command(command_lock_);
  if (!on()) return std::nullopt;
  // Taken before `on` is cleared: a pass running after that ends the capture and drops the
  // failure, and the use would lose its device or its "failed" state.
  const TunerStateJson state = snapshot();
  Clock::duration heard{};
  {
    std::lock_guard lock(meter_->lock);
    heard = meter_->total;
    // A stretch still open has had no null to add it. The capture runs on until the next pass;
    // clearing `active` makes the meter ignore its remaining readings.
    if (meter_->since) heard += std::max(Clock::duration::zero(), platform_.now() - *meter_->since);
    meter_->active = false;
    meter_->since.reset();
    meter_->total = Clock::duration::zero();
  }
  {
    std::lock_guard lock(state_lock_);
    state_.on = false;
  }
  notify();

  TunedUse use;
  use.seconds = rounded_seconds(heard);
  // Access outranks the device list, which outranks a failed opening: with access denied and no
  // device, the use is "denied".
  if (state.access != "allowed") use.state = state.access;
  else if (state.devices.empty()) use.state = "noInput";
  else if (state.failed) use.state = "failed";
  else use.state = "listening";
  // Tells whether a choice was set, not whether it was heard: with the chosen input unplugged this
  // is "chosen" while `device` can name the default.
  use.input = state.chosen ? "chosen" : "default";
  if (state.heard) use.device = state.heard->name;
  // The command lock is held here and is not recursive, so `record` must not call start() or
  // end_use().
  if (record) record(use);
  return use;
}

base::Expected<TunerStateJson, std::string> TunerControl::choose_input(const std::optional<std::string>& id) {
  {
    std::lock_guard lock(state_lock_);
    const std::vector<DeviceJson> devices = enumerate();
    std::optional<DeviceJson> choice;
    if (id) {
      const DeviceJson* listed = find_by_id(devices, *id);
      if (!listed) return base::unexpected(std::string(kNoSuchInputDevice));
      choice = *listed;
    }
    // A failure to write leaves the choice for this run only.
    if (saved_path_) write_saved_input(*saved_path_, choice);
    state_.chosen = std::move(choice);
  }
  notify();
  return snapshot();
}

void TunerControl::wait_for_pass(std::stop_token stop) {
  // Read before the wake lock is taken, so the two locks do not nest. If start() comes in between,
  // its notify() has set `poked_` and the wait ends at once.
  const bool listening = on();
  std::unique_lock lock(wake_lock_);
  if (!poked_) {
    // While on, passes must recur without a poke, because a stall shows only as time going by
    // between them.
    if (listening) woken_.wait_for(lock, stop, kPassInterval, [&] { return poked_; });
    else woken_.wait(lock, stop, [&] { return poked_; });
  }
  poked_ = false;
}

// Decides under the state lock, stops and opens with it released, then records the outcome under
// it again. No other pass can fill `state_.capture` in the gap, since one thread runs them. A
// command landing there is met by the next pass: if end_use() clears `on` during an opening, the
// new capture is stored all the same and the following pass ends it.
PassReport TunerControl::run_pass() {
  // 2, 3. Access and window, with no lock held.
  const std::string access = platform_.access();
  const bool shown = platform_.window_shown();

  std::vector<Note> notes;
  std::unique_ptr<InputCapture> to_stop;
  std::optional<DeviceJson> to_open;
  bool restarting = false;
  std::optional<DeviceJson> chosen;
  Clock::time_point now;
  {
    std::lock_guard lock(state_lock_);
    // 4.
    const bool wanted = state_.on && shown;
    const bool allowed = access == "allowed";
    chosen = state_.chosen;
    std::vector<DeviceJson> devices = enumerate();
    if (devices != state_.devices) state_.devices = std::move(devices);
    const std::optional<std::string> default_id = platform_.layer->default_input_id();

    // 5. The target, always as listed.
    std::optional<DeviceJson> target;
    if (allowed && wanted) {
      const DeviceJson* listed = chosen ? find_by_id(state_.devices, chosen->id) : nullptr;
      if (!listed && default_id) listed = find_by_id(state_.devices, *default_id);
      if (listed) target = *listed;
    }

    // 6. The running capture.
    now = platform_.now();
    std::optional<std::string> lost_id;
    if (state_.capture) {
      RunningCapture& running = *state_.capture;
      const DeviceJson device = running.capture->device();
      StreamStatus status = running.capture->take_status();
      const std::uint64_t frames = running.capture->counters().frames_written.load();
      if (frames != running.frames_seen) {
        running.frames_seen = frames;
        running.last_progress = now;
      }
      const bool listed = find_by_id(state_.devices, device.id) != nullptr;
      std::optional<std::uint32_t> rate;
      if (listed) {
        if (auto config = platform_.layer->default_config(audio::Direction::Input, device.id)) rate = config->sample_rate;
      }
      if (status == StreamStatus::Fine) {
        // The cast drops fractions: 2.9 s becomes 2, short of the 3 allowed before the first
        // frame, and 999 ms becomes 0, short of the 1 allowed after it.
        const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - running.last_progress).count();
        const bool stalled = running.frames_seen == 0 ? idle >= 3 : idle >= 1;
        if ((rate && *rate != running.capture->sample_rate()) || stalled) status = StreamStatus::Restart;
      }
      bool stop = true;
      // The order decides the wording. Without a target it is a plain end, whatever the stream
      // reports. Loss is tested before a changed target, since unplugging a device also moves the
      // target to the default and would otherwise be logged as an ordinary end.
      if (!target) {
        notes.push_back({NoteKind::Ended, device, {}});
      } else if (status == StreamStatus::Lost || state_.devices.empty() || !listed) {
        notes.push_back({NoteKind::Lost, device, {}});
        lost_id = device.id;
      } else if (target->id != device.id) {
        notes.push_back({NoteKind::Ended, device, {}});
      } else if (status == StreamStatus::Restart) {
        restarting = true;
      } else {
        stop = false;
      }
      if (stop) {
        to_stop = std::move(running.capture);
        // Left in place, the moved-from pointer would be dereferenced by snapshot().
        state_.capture.reset();
      }
    }

    // 7. What to open.
    if (!target) {
      state_.failure.reset();
    } else if (!state_.capture) {
      // A device lost in this pass waits for the next one, while a different fallback opens at
      // once. Likewise the wait after a failure binds only the device that failed.
      const bool lost_here = lost_id == target->id;
      const bool waiting = state_.failure && state_.failure->device.id == target->id && now < state_.failure->next_attempt;
      if (!lost_here && !waiting) to_open = target;
    }
  }

  // Stopping waits for the listener's last reading and opening for the
  // server: both happen with the state lock released.
  if (to_stop) to_stop->stop();
  to_stop.reset();
  std::optional<base::Expected<std::unique_ptr<InputCapture>, std::string>> opened;
  Clock::time_point after_open;
  if (to_open) {
    opened.emplace(InputCapture::open(*platform_.layer, *to_open, on_reading_));
    // Read after the opening, so the time it took is not charged against the 3 s allowed for the
    // first frame.
    after_open = platform_.now();
  }

  bool denial = false;
  PassReport report;
  {
    std::lock_guard lock(state_lock_);
    if (opened) {
      if (opened->has_value()) {
        state_.capture = RunningCapture{std::move(**opened), 0, after_open};
        state_.failure.reset();
        notes.push_back({restarting ? NoteKind::Restarted : NoteKind::Listening, *to_open, {}});
      } else {
        const std::string& error = opened->error();
        const bool repeated = state_.failure && state_.failure->device.id == to_open->id && state_.failure->error == error;
        if (!repeated) notes.push_back({NoteKind::OpenFailed, *to_open, error});
        // The second counts from the pass's `now`: after a failure at 10.0 s, a pass at 10.5 s
        // waits and one at 11.0 s tries again.
        state_.failure = OpenFailure{*to_open, error, now + std::chrono::seconds(1)};
      }
    }
    // 8.
    if (access == "denied" && state_.on && !state_.denial_logged) {
      state_.denial_logged = true;
      denial = true;
    }
    // 9.
    std::optional<DeviceJson> heard;
    if (state_.capture) heard = state_.capture->capture->device();
    TunerStateJson built = build_tuner_state(access, state_.devices, chosen, std::move(heard), state_.failure.has_value());
    if (!state_.last_emitted || *state_.last_emitted != built) {
      state_.last_emitted = built;
      report.emitted = std::move(built);
    }
  }

  // 10. The pass's lines, then 11. the state.
  for (const Note& note : notes) report.lines.push_back(line_of(note));
  for (const Note& note : notes) {
    // Restarted is left out, so a fallback input that stalls and is opened anew does not repeat
    // the warning.
    if (note.kind == NoteKind::Listening && chosen && note.device.id != chosen->id)
      report.lines.push_back({base::LogLevel::Warn, fmt::format("the chosen input {} is not connected", chosen->name)});
  }
  if (denial)
    report.lines.push_back({base::LogLevel::Error, "the microphone is not allowed: the Tuner hears nothing"});
  for (const TunerLine& line : report.lines) base::log_record(line.level, kLogTarget, line.message);
  if (report.emitted) platform_.emit_state(*report.emitted);
  return report;
}

void TunerControl::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    wait_for_pass(stop);
    if (stop.stop_requested()) break;
    run_pass();
  }
}

void start_tuner_thread(std::shared_ptr<TunerControl> control) {
  // The default stop token can never request a stop, so this loop has no end.
  base::spawn_detached("tuner-control", base::kDetachedThreadStack, [control = std::move(control)] { control->run(); });
}

}  // namespace chordova::tuner
