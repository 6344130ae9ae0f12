// The one output stream the engine plays through: device lookup on the audio
// device layer, starting, restarting and reopening the stream with its buffer
// choice, what the output reports, and the stream's render and error
// callbacks. The Output record is guarded by its owner's output lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "engine/engine.h"
#include "platform/audio/device.h"

namespace chordova::engine {

struct DeviceJson {
  std::string id;
  std::string name;
  bool operator==(const DeviceJson&) const = default;
};

// The engine handle: the callback only try-locks it.
struct EngineCell {
  std::mutex mutex;
  std::unique_ptr<Engine> engine;
};

struct StreamStats {
  std::atomic<std::uint64_t> callbacks{0};
  std::atomic<std::uint64_t> late_callbacks{0};
  std::atomic<std::uint64_t> largest_interval{0};
  std::atomic<std::uint64_t> largest_frames{0};
  std::atomic<std::uint64_t> last_frames{0};
  std::atomic<std::uint64_t> latency_frames{0};
  std::atomic<std::uint64_t> underrun_errors{0};
  std::atomic<std::uint64_t> other_errors{0};
};

// The output frame and the wall-clock time (ns since the Unix epoch) at which
// it is heard; one writer, lock-free readers.
class OutputClock {
 public:
  void publish(std::uint64_t frame, std::uint64_t time_ns) noexcept;
  struct Reading {
    std::uint64_t frame;
    std::uint64_t time_ns;
  };
  // None until the first publish.
  std::optional<Reading> read() const noexcept;

 private:
  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<std::uint64_t> frame_{0};
  std::atomic<std::uint64_t> time_{0};
};

// Wakes the output watcher. wake() never locks (a flag and a futex wake), so
// it is safe from any thread.
class WakeSignal {
 public:
  void wake() noexcept;
  // True when woken (now or before); false after the timeout.
  bool wait_for(std::uint64_t timeout_ns) noexcept;

 private:
  std::atomic<std::uint32_t> flag_{0};
};

// The stream that a queued command must bring back when it rests; the
// stream changes with every start, this stays. Lock order: after the rings
// lock, before the layer's own.
class StreamResume {
 public:
  void set(platform::audio::Stream* stream) noexcept;
  void resume() noexcept;

 private:
  std::mutex mutex_;
  platform::audio::Stream* stream_ = nullptr;
};

enum class StreamErrorCell : std::uint8_t { None = 0, DeviceGone = 1, Rebuild = 2 };

struct OutputError {
  enum class Kind { NoDevice, UnsupportedFormat, Device };
  Kind kind = Kind::Device;
  std::string text;
};

struct OutputDevice {
  DeviceJson json;  // json.id is the layer's device id
};

struct OutputInfo {
  std::vector<std::uint32_t> buffer_choices;
  std::optional<DeviceJson> in_use;
  std::optional<DeviceJson> missing;
  std::optional<DeviceJson> chosen;
  bool buffer_frames_known = false;
  std::uint32_t buffer_frames = 0;
  double latency_ms = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
};

struct SavedOutput {
  std::optional<DeviceJson> device;
  std::uint32_t buffer_frames = 0;
};

struct OutputChange {
  enum class Kind { DevicesChanged = 0, Lost = 1, Moved = 2, Restarted = 3 };
  Kind kind;
  std::optional<DeviceJson> device;
};

struct Output {
  std::shared_ptr<platform::audio::DeviceLayer> layer;
  std::vector<DeviceJson> devices;
  std::optional<DeviceJson> in_use;
  std::vector<std::uint32_t> buffer_choices;
  bool fixed_size = false;
  std::uint32_t buffer_frames = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::optional<DeviceJson> chosen;
  std::uint32_t requested_buffer_frames = 0;
  // Made once, kept across every restart.
  std::shared_ptr<EngineCell> engine;
  std::shared_ptr<std::atomic<std::uint8_t>> stream_error;
  std::shared_ptr<std::atomic<std::uint64_t>> last_callback;
  std::shared_ptr<StreamStats> stats;
  std::shared_ptr<OutputClock> clock;
  std::shared_ptr<WakeSignal> wake;
  std::shared_ptr<EngineRings> rings;
  std::shared_ptr<StreamResume> resume;
  std::unique_ptr<platform::audio::Stream> stream;

  Output() = default;
  Output(Output&&) = default;
  Output& operator=(Output&&) = default;
  ~Output();
};

// Buffer sizes a device allows from {64, 128, 256, 512}, and the one used.
struct BufferChoice {
  std::vector<std::uint32_t> choices;
  bool fixed = false;
  std::uint32_t frames = 0;
};
BufferChoice choose_buffer(const std::optional<platform::audio::BufferRange>& range, std::uint32_t requested);

std::vector<DeviceJson> output_device_names(platform::audio::DeviceLayer& layer);
std::optional<OutputDevice> find_output_device_by_id(platform::audio::DeviceLayer& layer, const std::string& id);
std::optional<OutputDevice> find_output_device(platform::audio::DeviceLayer& layer,
                                               const std::optional<DeviceJson>& chosen);

// The shared members and the engine (made for `rate`) of a new output record.
Output make_output(std::shared_ptr<platform::audio::DeviceLayer> layer, double rate,
                   std::span<const ShippedBeat> beats = {});

// Opens the output at start: finds the saved (or default) device, makes the
// engine for its rate and starts the stream.
base::Expected<Output, OutputError> open_output(std::shared_ptr<platform::audio::DeviceLayer> layer,
                                                const SavedOutput& saved, std::span<const ShippedBeat> beats = {});

base::Expected<void, OutputError> start_output(Output& output, const OutputDevice& device);
std::vector<OutputChange> restart_output(Output& output, const SavedOutput& saved);
OutputChange reopen_output(Output& output, const DeviceJson& lost);
void stop_stream(Output& output);
OutputInfo output_info(const Output& output);

// The callbacks, for the stream and for tests that drive them directly.
struct RenderState {
  std::shared_ptr<EngineCell> engine;
  std::shared_ptr<StreamStats> stats;
  std::shared_ptr<OutputClock> clock;
  std::shared_ptr<std::atomic<std::uint64_t>> last_callback;
  std::shared_ptr<EngineRings> rings;
  double rate = 48000;
  std::uint32_t channels = 2;
  std::optional<std::uint64_t> previous_callback_ns;
  std::optional<std::uint64_t> previous_wall_ns;
  // Frames rendered in a row that were silent with nothing going that could
  // sound by itself.
  std::uint64_t quiet_frames = 0;
};
void render_callback(RenderState& state, std::span<float> buffer, const platform::audio::StreamTiming& timing) noexcept;
// Whether the stream may rest: silent for kQuietSeconds with nothing going,
// and no command waiting.
bool output_quiet(const RenderState& state) noexcept;
inline constexpr double kQuietSeconds = 1.0;
// Quieter than the smallest step of 16-bit sound counts as silence.
inline constexpr float kQuietPeak = 1.0f / 32768.0f;
void stream_error(StreamStats& stats, std::atomic<std::uint8_t>& cell, WakeSignal& wake,
                  platform::audio::StreamErrorKind kind) noexcept;

}  // namespace chordova::engine
