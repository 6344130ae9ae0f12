// A scripted device layer for tests and offline rendering: devices, defaults
// and errors are set by the caller, time is the layer's own clock, and streams
// render only when pumped (or from an optional thread paced in real time).
// What the outputs render can be written to a WAV file.
//
// Scripted events (device removal, errors, server loss) call the error and
// change callbacks on the calling thread, after the layer's lock is released.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/device.h"
#include "platform/audio/wav_file.h"

namespace chordova::platform::audio {

struct FakeDevice {
  std::string id;
  std::string name;
  Direction direction = Direction::Output;
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  SampleFormat format = SampleFormat::F32;
  std::optional<BufferRange> buffer_range = BufferRange{};
  std::uint32_t latency_frames = 0;  // the delay reported to callbacks
  bool is_monitor = false;
};

// Produces input sample (frame, channel) of a fake input device.
using FakeSignal = std::function<float(std::uint64_t frame, std::uint16_t channel)>;

class FakeLayer final : public DeviceLayer {
 public:
  // The wall clock starts at `wall_start_ns` (default: the real wall clock now)
  // and advances with the layer's host clock.
  explicit FakeLayer(std::optional<std::uint64_t> wall_start_ns = std::nullopt);
  ~FakeLayer() override;
  FakeLayer(const FakeLayer&) = delete;
  FakeLayer& operator=(const FakeLayer&) = delete;

  // Scripting. Each change raises the generation and calls the change callback.
  void add_device(FakeDevice device);  // replaces a device with the same id
  void remove_device(const std::string& id);  // its streams fail: DeviceNotAvailable
  void rename_device(const std::string& id, const std::string& name);
  void set_default(Direction direction, std::optional<std::string> id);
  // Server gone: lists empty, every stream fails with StreamInvalidated; back:
  // the devices reappear.
  void set_connected(bool connected);
  // Reports `kind` on every stream of `device_id` (all streams when empty).
  // DeviceNotAvailable and StreamInvalidated end those streams.
  void inject_stream_error(StreamErrorKind kind, const std::string& device_id = {});
  // The next open_output / open_input fails with `error`.
  void fail_next_open(AudioError error);
  void set_input_signal(const std::string& device_id, FakeSignal signal);

  // Driving. One pump gives every started, live stream one buffer, then moves
  // the clock on by the longest of those buffers. Returns false when no stream
  // ran.
  bool pump();
  // Pumps until the first started output stream has rendered `frames` more
  // frames (or no stream runs). Returns the frames that stream rendered.
  std::uint64_t run_for(std::uint64_t frames);
  // Moves the clocks on without rendering (a stall).
  void advance_clock(std::uint64_t ns);
  // A thread that pumps in real time (a buffer, then a sleep until it is due).
  void start_paced();
  void stop_paced();

  // Writes everything the first started output renders from now on into a WAV
  // file (float32 or 16-bit PCM) at the stream's rate and channel count;
  // finish_recording() completes the file. A stream that ends also ends it.
  AudioResult<void> record_output(const std::filesystem::path& path, WavEncoding encoding);
  AudioResult<void> finish_recording();

  // Streams opened so far and those alive now.
  std::uint64_t opened_streams() const;
  std::size_t live_streams() const;

  // DeviceLayer
  std::string_view backend() const noexcept override { return "fake"; }
  bool connected() const noexcept override;
  std::vector<DeviceInfo> output_devices() override;
  std::vector<DeviceInfo> input_devices(bool include_monitors = false) override;
  std::optional<std::string> default_output_id() override;
  std::optional<std::string> default_input_id() override;
  AudioResult<DeviceConfig> default_config(Direction direction, const std::string& device_id) override;
  AudioResult<std::unique_ptr<Stream>> open_output(const std::string& device_id,
                                                   const StreamConfig& config,
                                                   OutputCallbacks callbacks) override;
  AudioResult<std::unique_ptr<Stream>> open_input(const std::string& device_id,
                                                  const StreamConfig& config,
                                                  InputCallbacks callbacks) override;
  std::uint64_t generation() const noexcept override;
  void set_change_callback(std::function<void()> callback) override;
  std::uint64_t host_time_ns() const noexcept override;
  // Stops the paced thread and drops the change callback; pumping is the
  // caller's and stays possible.
  void close() noexcept override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace chordova::platform::audio
