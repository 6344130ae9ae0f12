// The audio device layer: output and input devices, the default devices, change
// notices, and streams with real-time callbacks. Two backends implement it: the
// PulseAudio client (pulse_layer.h) and a scripted fake for tests and offline
// rendering (fake_layer.h). Nothing above platform/ sees a backend's headers.
//
// Threads:
// - render and capture callbacks run on the layer's audio thread; they must not
//   block, allocate or free. Inside the callback scope (CallbackScopeHooks) the
//   layer adds no lock or allocation of its own; it never makes that thread
//   wait for anything but the server.
// - error callbacks and the change callback run on a non-audio thread of the
//   layer (the fake calls them on the thread that scripted the event); they may
//   lock, enumerate devices and open or drop streams, except the stream that is
//   reporting, and must not drop the layer.
// - everything else may be called from any thread, but never from inside a
//   render or capture callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace chordova::platform::audio {

// Buffer sizes the layer accepts, in frames (PulseAudio reports no range).
inline constexpr std::uint32_t kMinBufferFrames = 64;
inline constexpr std::uint32_t kMaxBufferFrames = 8192;
// What a stream opened with buffer_frames 0 runs at on the fake and for
// PulseAudio inputs. PulseAudio outputs then run at the server's default
// latency, each request of the server one callback of up to kMaxBufferFrames.
inline constexpr std::uint32_t kDefaultBufferFrames = 512;

enum class Direction { Output, Input };

struct DeviceInfo {
  std::string id;    // "pulse:<sink or source name>"; stable across runs
  std::string name;  // the description; the id when the server gives none
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  bool is_default = false;
  bool is_monitor = false;  // an input that records an output
};

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };

// "i16", "f32", "dsdu8", ...
std::string_view sample_format_name(SampleFormat format) noexcept;

struct BufferRange {
  std::uint32_t min_frames = kMinBufferFrames;
  std::uint32_t max_frames = kMaxBufferFrames;
};

// A device's default stream configuration. Streams always carry f32; PulseAudio
// converts, so its devices always report F32.
struct DeviceConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  std::optional<BufferRange> buffer_range;  // none: unknown
};

struct StreamConfig {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  std::uint32_t buffer_frames = 0;  // 0: the device's own (see kDefaultBufferFrames)
};

enum class AudioErrorKind {
  DeviceNotAvailable,  // no such device, or it went away
  NotConnected,        // the sound server cannot be reached
  InvalidConfig,       // rate, channels or buffer size refused
  Backend,             // anything else the server reports
};

struct AudioError {
  AudioErrorKind kind = AudioErrorKind::Backend;
  std::string message;  // may be empty

  // The message when there is one, else the description of the kind.
  std::string text() const;
};

template <class T>
using AudioResult = base::Expected<T, AudioError>;

enum class StreamErrorKind {
  DeviceNotAvailable,  // the device was removed: the stream is dead
  StreamInvalidated,   // route or configuration changed, or the server went
                       // away: the stream is dead and must be rebuilt
  Xrun,                // a buffer under-run (output) or over-run (input)
  Other,
};

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::Other;
  std::string_view message;  // valid only during the callback
};

// Instants of one callback. Host times are on the layer's monotonic clock
// (CLOCK_MONOTONIC for PulseAudio, the fake's own clock for the fake).
struct StreamTiming {
  std::uint64_t callback_ns = 0;  // host time of the call
  // Output: host time at which the buffer's first frame is heard (callback_ns
  // plus the delay the server reports). Input: when it was captured.
  std::uint64_t device_ns = 0;
  std::uint64_t wall_ns = 0;  // wall clock at the call, ns since the Unix epoch
  std::uint64_t frame = 0;    // frames this stream handled before this buffer
};

// Interleaved f32, frames × channels samples, to be filled completely.
using RenderCallback = std::function<void(std::span<float> buffer, const StreamTiming& timing)>;
using CaptureCallback = std::function<void(std::span<const float> samples, const StreamTiming& timing)>;
using ErrorCallback = std::function<void(const StreamError& error)>;
// Asked on the audio thread after the buffers of a request, under the same
// rules as the render callback: true when nothing will sound until the
// stream's resume() is called, so that the layer may rest the stream.
using QuietCallback = std::function<bool()>;

struct OutputCallbacks {
  RenderCallback render;  // required
  ErrorCallback error;    // optional
  QuietCallback quiet = {};  // optional: without it the stream never rests
};

struct InputCallbacks {
  CaptureCallback capture;  // required
  ErrorCallback error;      // optional
};

// One open stream. Dropping it stops it: no callback of it runs once the
// destructor has returned. Its counters are atomics and may be read anywhere.
class Stream {
 public:
  virtual ~Stream() = default;

  virtual AudioResult<void> start() = 0;

  virtual Direction direction() const noexcept = 0;
  virtual const std::string& device_id() const noexcept = 0;
  virtual std::uint32_t sample_rate() const noexcept = 0;
  virtual std::uint16_t channels() const noexcept = 0;
  // The period the server runs the stream at, once known.
  virtual std::optional<std::uint32_t> buffer_frames() const noexcept = 0;
  // The delay of the latest buffer, in frames.
  virtual std::uint32_t latency_frames() const noexcept = 0;
  virtual std::uint64_t frames() const noexcept = 0;  // rendered or captured so far
  virtual std::uint64_t xruns() const noexcept = 0;
  // Server timing reports the heard times were taken from (output streams of
  // a layer that has them; 0 otherwise).
  virtual std::uint64_t timing_reports() const noexcept { return 0; }
  // The error that ended the stream (DeviceNotAvailable or StreamInvalidated).
  virtual std::optional<StreamErrorKind> failure() const noexcept = 0;

  // A resting output asks for no buffers, so that neither the program nor
  // the server wakes for silence; it rests when its quiet callback said so
  // (a layer may also never rest it). resume() brings it back at once; it is
  // cheap when the stream does not rest. Any thread but the audio thread.
  virtual void resume() noexcept {}
  virtual bool resting() const noexcept { return false; }
};

class DeviceLayer {
 public:
  virtual ~DeviceLayer() = default;

  // "pulse" or "fake".
  virtual std::string_view backend() const noexcept = 0;
  // False while the sound server is away (the layer keeps reconnecting).
  virtual bool connected() const noexcept = 0;

  // Devices in the server's order; empty when the list cannot be read.
  virtual std::vector<DeviceInfo> output_devices() = 0;
  // Monitors of outputs only when asked.
  virtual std::vector<DeviceInfo> input_devices(bool include_monitors = false) = 0;
  // The server's defaults when they are listed; a monitor is no default input.
  virtual std::optional<std::string> default_output_id() = 0;
  virtual std::optional<std::string> default_input_id() = 0;
  virtual AudioResult<DeviceConfig> default_config(Direction direction, const std::string& device_id) = 0;

  // Opened stopped; start() starts it.
  virtual AudioResult<std::unique_ptr<Stream>> open_output(const std::string& device_id,
                                                           const StreamConfig& config,
                                                           OutputCallbacks callbacks) = 0;
  virtual AudioResult<std::unique_ptr<Stream>> open_input(const std::string& device_id,
                                                          const StreamConfig& config,
                                                          InputCallbacks callbacks) = 0;

  // Raised whenever the device list, a device or a default may have changed
  // (also on losing or regaining the server).
  virtual std::uint64_t generation() const noexcept = 0;
  // Called after each raise of the generation; replaces the previous one.
  virtual void set_change_callback(std::function<void()> callback) = 0;

  // The layer's host clock now, in nanoseconds.
  virtual std::uint64_t host_time_ns() const noexcept = 0;

  // For the end of the run: ends the layer's own threads, after which none of
  // its callbacks (change, render, capture, error) runs again. Streams may
  // still be dropped afterwards. Losing the server meanwhile is no error.
  // Never from inside a callback.
  virtual void close() noexcept = 0;
};

// Called on the audio thread just before and just after every render or capture
// callback, e.g. to mark the thread real-time for an allocation guard, so that
// only the user's callback is checked and not the backend's own calls. Both
// must be real-time safe. Process-wide; null pointers unset.
struct CallbackScopeHooks {
  void (*enter)() noexcept = nullptr;
  void (*leave)() noexcept = nullptr;
};
void set_callback_scope_hooks(CallbackScopeHooks hooks) noexcept;

// Wraps one user callback in the hooks above; for backends.
class CallbackScope {
 public:
  CallbackScope() noexcept;
  ~CallbackScope();
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  void (*leave_)() noexcept;
};

}  // namespace chordova::platform::audio
