// One running capture of an audio input for the tuner: the input stream's
// real-time callback copies whole frames into a wait-free ring, and the
// listener thread "tuner-listener" drains it every 10 ms, averages the rate
// down to at most 48 kHz, cuts half-overlapping windows and passes each
// window's reading on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "base/expected.h"
#include "base/thread.h"
#include "engine/ring.h"
#include "platform/audio/device.h"
#include "tuner/pitch_detector.h"
#include "tuner/tuner_state.h"

namespace chordova::tuner {

// Called on the listener thread with each reading: a frequency, or none once
// after the last frequency of a run.
using ReadingCallback = std::function<void(std::optional<float> hz)>;

struct CaptureCounters {
  std::atomic<std::uint64_t> frames_written{0};
  std::atomic<std::uint64_t> frames_dropped{0};
};

enum class StreamStatus : std::uint8_t { Fine = 0, Lost = 1, Restart = 2 };

using SampleRing = engine::SpscRing<float>;

// What the listener derives from the stream's rate.
struct ListenerPlan {
  std::uint32_t decimation = 1;     // g
  std::uint32_t analysis_rate = 0;  // r = rate / g
  std::size_t window_frames = 0;    // L
};
ListenerPlan plan_listener(std::uint32_t sample_rate) noexcept;

// The stream callback's work, apart so that it can be driven directly.
void input_data_callback(SampleRing& ring, CaptureCounters& counters, std::uint16_t channels,
                         std::span<const float> samples) noexcept;
void input_error_callback(std::atomic<std::uint8_t>& status, platform::audio::StreamErrorKind kind) noexcept;

// The body of "tuner-listener" until `stop` is requested.
void run_listener(std::stop_token stop, SampleRing& ring, std::uint32_t sample_rate, std::uint16_t channels,
                  const ReadingCallback& on_reading);

class InputCapture {
 public:
  // An error text when the device cannot be captured.
  static base::Expected<std::unique_ptr<InputCapture>, std::string> open(platform::audio::DeviceLayer& layer,
                                                                         const DeviceJson& device,
                                                                         ReadingCallback on_reading);
  ~InputCapture();  // stop()
  InputCapture(const InputCapture&) = delete;
  InputCapture& operator=(const InputCapture&) = delete;

  // Stops and drops the stream, then ends the listener, whose last reading
  // has been passed on when this returns. Idempotent.
  void stop();

  const DeviceJson& device() const { return device_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint16_t channels() const { return channels_; }
  const CaptureCounters& counters() const { return *counters_; }
  // Reads the stream's status and resets it to fine, in one exchange.
  StreamStatus take_status() noexcept;

 private:
  InputCapture() = default;

  DeviceJson device_;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t channels_ = 0;
  std::unique_ptr<SampleRing> ring_;
  std::unique_ptr<CaptureCounters> counters_;
  std::unique_ptr<std::atomic<std::uint8_t>> status_;
  std::unique_ptr<platform::audio::Stream> stream_;
  base::Thread listener_;
};

}  // namespace chordova::tuner
