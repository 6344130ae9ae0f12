/*
 * Carries samples from a real-time audio callback to a pitch reading on an ordinary thread. The
 * callback pushes interleaved floats into a ring and adds to the counters; run_listener pops them,
 * averages them down, and hands each full window to detect_pitch. Opening a capture builds the
 * ring, counters and status first, then the stream, then the listener, and starts the stream last;
 * stopping drops the stream before it joins the listener. Stream errors travel separately, as one
 * atomic byte that the owner collects by polling.
 */
#include "tuner/input_capture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace chordova::tuner {
namespace audio = platform::audio;

// The divisor is the rate over 48000 rounded up, then raised to a power of two so that a shift can
// divide by it. For 48001 Hz needed is 2, so the analysis rate is 24000 and the window 2048
// frames; for 144000 Hz needed is 3, which becomes 4 and gives 36000.
ListenerPlan plan_listener(std::uint32_t sample_rate) noexcept {
  ListenerPlan plan;
  const std::uint32_t needed = std::max<std::uint32_t>(1, (sample_rate + 47999) / 48000);
  unsigned shift = 0;
  while ((1u << shift) < needed) ++shift;
  plan.decimation = 1u << shift;
  plan.analysis_rate = sample_rate >> shift;
  plan.window_frames = plan.analysis_rate <= 12000 ? 1024 : plan.analysis_rate <= 24000 ? 2048 : 4096;
  return plan;
}

void input_data_callback(SampleRing& ring, CaptureCounters& counters, std::uint16_t channels,
                         std::span<const float> samples) noexcept {
  const std::size_t k = std::max<std::uint16_t>(channels, 1);
  const std::size_t frames = samples.size() / k;
  // The clamp keeps the unsigned subtraction from wrapping should size() exceed capacity().
  // Dividing by the channel count leaves out a remainder too small for a frame: 11 free samples in
  // stereo give 5 frames.
  const std::size_t free_frames = (ring.capacity() - std::min(ring.size(), ring.capacity())) / k;
  const std::size_t n = std::min(frames, free_frames);
  // Frames go in whole because the listener tells channels apart only by counting samples; half a
  // frame would swap them from then on. When space is short, the newest frames of the buffer are
  // the ones dropped.
  for (std::size_t i = 0; i < n * k; ++i) ring.push(samples[i]);
  counters.frames_written.fetch_add(n, std::memory_order_relaxed);
  counters.frames_dropped.fetch_add(frames - n, std::memory_order_relaxed);
}

void input_error_callback(std::atomic<std::uint8_t>& status, audio::StreamErrorKind kind) noexcept {
  switch (kind) {
    case audio::StreamErrorKind::DeviceNotAvailable:
      status.store(static_cast<std::uint8_t>(StreamStatus::Lost));
      break;
    case audio::StreamErrorKind::StreamInvalidated:
      status.store(static_cast<std::uint8_t>(StreamStatus::Restart));
      break;
    default:
      // Other kinds leave the byte alone, so they cannot hide a Lost or Restart that has not been
      // taken yet.
      break;
  }
}

void run_listener(std::stop_token stop, SampleRing& ring, std::uint32_t sample_rate, std::uint16_t channel_count,
                  const ReadingCallback& on_reading) {
  const std::size_t channels = std::max<std::uint16_t>(channel_count, 1);
  const ListenerPlan plan = plan_listener(sample_rate);
  const std::size_t g = plan.decimation;
  const std::size_t length = plan.window_frames;
  const std::size_t window_samples = channels * length;

  std::vector<float> accumulators(channels, 0.0f);
  // Counts samples, not frames, within the current averaging group of channels * g; its remainder
  // by the channel count picks the accumulator.
  std::size_t added = 0;
  std::vector<float> window(window_samples);
  std::size_t fill = 0;
  std::vector<float> analysis(length);
  PitchDetector detector;
  bool reported = false;

  std::mutex park;
  std::condition_variable_any woken;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(park);
      // The predicate is constantly false, so this ends only on the timeout or on a stop request,
      // which wakes it early. The callback does not notify, which keeps locks and wake-ups out of
      // the real-time path.
      woken.wait_for(lock, stop, std::chrono::milliseconds(10), [] { return false; });
    }
    if (stop.stop_requested()) break;
    while (const float* sample = ring.peek()) {
      accumulators[added % channels] += *sample;
      ring.discard();
      if (++added < channels * g) continue;
      for (std::size_t c = 0; c < channels; ++c) {
        window[fill++] = accumulators[c] / static_cast<float>(g);
        accumulators[c] = 0.0f;
      }
      added = 0;
      if (fill < window_samples) continue;
      const std::optional<float> reading = detect_pitch(detector, window, channels, plan.analysis_rate, analysis);
      // A missing reading is passed on only straight after a frequency, so a long silence yields a
      // single none.
      if (reading || reported) on_reading(reading);
      reported = reading.has_value();
      // The newer half becomes the older half of the next window. At 48 kHz the first window needs
      // 4096 frames and each later one 2048 more, about 43 ms. Window lengths are even, so the cut
      // falls between frames.
      std::copy(window.begin() + static_cast<std::ptrdiff_t>(window_samples / 2), window.end(), window.begin());
      fill = window_samples / 2;
    }
  }
  // Closes a run that was still sounding at the stop, so the receiver is not left holding an old
  // frequency.
  if (reported) on_reading(std::nullopt);
}

base::Expected<std::unique_ptr<InputCapture>, std::string> InputCapture::open(audio::DeviceLayer& layer,
                                                                              const DeviceJson& device,
                                                                              ReadingCallback on_reading) {
  const auto Failure = [](std::string text) { return base::unexpected(std::move(text)); };
  // 1. The device, by its identifier.
  bool listed = false;
  for (const audio::DeviceInfo& info : layer.input_devices()) listed = listed || info.id == device.id;
  if (!listed) return Failure(audio::AudioError{audio::AudioErrorKind::DeviceNotAvailable, {}}.text());
  // 2, 3. Its default configuration, which must carry 32-bit floats.
  auto config = layer.default_config(audio::Direction::Input, device.id);
  if (!config) return Failure(config.error().text());
  if (config->format != audio::SampleFormat::F32)
    return Failure(fmt::format("unsupported sample format {}", audio::sample_format_name(config->format)));

  // 4. The ring of a quarter second, the counters and the status.
  std::unique_ptr<InputCapture> capture(new InputCapture());
  capture->device_ = device;
  capture->sample_rate_ = config->sample_rate;
  capture->channels_ = config->channels;
  // Counted in samples: 48000 Hz stereo gives 24000. Widening to size_t comes before the
  // multiplication so that the product is not formed in 32 bits.
  const std::size_t capacity =
      std::max<std::size_t>(1, std::size_t{config->sample_rate} * std::max<std::uint16_t>(config->channels, 1) / 4);
  capture->ring_ = std::make_unique<SampleRing>(capacity);
  capture->counters_ = std::make_unique<CaptureCounters>();
  capture->status_ = std::make_unique<std::atomic<std::uint8_t>>(0);

  // 5. The stream, at the default configuration and buffer size.
  SampleRing* ring = capture->ring_.get();
  // The callbacks and the listener hold plain pointers into objects the capture owns, so both must
  // have ended before those members are destroyed; the destructor's stop() sees to that.
  CaptureCounters* counters = capture->counters_.get();
  std::atomic<std::uint8_t>* status = capture->status_.get();
  const std::uint16_t channels = config->channels;
  audio::InputCallbacks callbacks;
  callbacks.capture = [ring, counters, channels](std::span<const float> samples, const audio::StreamTiming&) {
    input_data_callback(*ring, *counters, channels, samples);
  };
  callbacks.error = [status](const audio::StreamError& error) { input_error_callback(*status, error.kind); };
  auto stream = layer.open_input(device.id, {config->sample_rate, config->channels, 0}, std::move(callbacks));
  if (!stream) return Failure(stream.error().text());
  capture->stream_ = std::move(*stream);

  // 6. The listener.
  try {
    // The listener runs before the stream starts, so the ring has a reader from the first buffer.
    // The reading callback is moved into the thread's function and runs there; it must not call
    // stop(), which would join its own thread.
    capture->listener_ = base::Thread::spawn(
        "tuner-listener", 512 * 1024,
        [ring, rate = config->sample_rate, channels, on_reading = std::move(on_reading)](std::stop_token stop) {
          run_listener(stop, *ring, rate, channels, on_reading);
        });
  } catch (const base::SpawnError& e) {
    capture->stream_.reset();
    return Failure(fmt::format("the listener's thread could not be started: {}", e.what()));
  }

  // 7. The stream starts.
  if (auto started = capture->stream_->start(); !started) {
    capture->stop();
    return Failure(started.error().text());
  }
  return capture;
}

InputCapture::~InputCapture() { stop(); }

void InputCapture::stop() {
  // The stream goes first, so the ring has no writer left when the listener ends. The joinable
  // test makes a second call, such as the destructor's, do nothing.
  stream_.reset();
  if (listener_.joinable()) {
    listener_.request_stop();
    listener_.join();
  }
}

StreamStatus InputCapture::take_status() noexcept {
  // A separate load and store could erase an error stored between the two.
  return static_cast<StreamStatus>(status_->exchange(static_cast<std::uint8_t>(StreamStatus::Fine)));
}

}  // namespace chordova::tuner
