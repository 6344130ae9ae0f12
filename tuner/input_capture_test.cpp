/*
 * Checks the capture from its parts up to the whole: the rate plan, the two stream callbacks, the
 * refusals of open, the listener on a ring filled beforehand, and a full capture on a fake device
 * layer. Readings arrive on the listener thread, so a mutex-guarded collector gathers them and the
 * tests wait on its condition variable. Both listener tests check that a run of frequencies ends
 * with exactly one none, once through silence and once through a stop.
 */
#include "tuner/input_capture.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/fake_layer.h"
#include "testing/rt_guard.h"

namespace chordova::tuner {
namespace {
namespace audio = platform::audio;

TEST(InputCapture, ListenerPlanFollowsTheRate) {
  struct Case {
    std::uint32_t rate, g, r;
    std::size_t length;
  };
  // The last case sits one hertz above the limit: the divisor jumps to 2, and the halved rate of
  // 24000 then falls into the 2048-frame class.
  for (const Case& c : {Case{44100, 1, 44100, 4096}, Case{48000, 1, 48000, 4096}, Case{96000, 2, 48000, 4096},
                        Case{176400, 4, 44100, 4096}, Case{22050, 1, 22050, 2048}, Case{8000, 1, 8000, 1024},
                        Case{48001, 2, 24000, 2048}}) {
    const ListenerPlan plan = plan_listener(c.rate);
    EXPECT_EQ(plan.decimation, c.g) << c.rate;
    EXPECT_EQ(plan.analysis_rate, c.r) << c.rate;
    EXPECT_EQ(plan.window_frames, c.length) << c.rate;
  }
}

TEST(InputCapture, CallbackWritesWholeFramesAndCountsTheRest) {
  SampleRing ring(11);  // room for five stereo frames and one sample
  CaptureCounters counters;
  const std::vector<float> seven(14, 1.0f);
  input_data_callback(ring, counters, 2, seven);
  EXPECT_EQ(ring.size(), 10u);
  EXPECT_EQ(counters.frames_written.load(), 5u);
  EXPECT_EQ(counters.frames_dropped.load(), 2u);
  // One free sample is left, which is less than a stereo frame, so all seven frames are dropped
  // and the count goes from 2 to 9.
  input_data_callback(ring, counters, 2, seven);
  EXPECT_EQ(ring.size(), 10u);
  EXPECT_EQ(counters.frames_written.load(), 5u);
  EXPECT_EQ(counters.frames_dropped.load(), 9u);
}

TEST(InputCapture, StreamErrorsMapToLostRestartOrNothing) {
  struct Case {
    audio::StreamErrorKind kind;
    StreamStatus status;
  };
  for (const Case& c : {Case{audio::StreamErrorKind::DeviceNotAvailable, StreamStatus::Lost},
                        Case{audio::StreamErrorKind::StreamInvalidated, StreamStatus::Restart},
                        Case{audio::StreamErrorKind::Xrun, StreamStatus::Fine},
                        Case{audio::StreamErrorKind::Other, StreamStatus::Fine}}) {
    // Each case starts from a fresh zero, which is Fine, so the last two cases show that the byte
    // was not changed to another status.
    std::atomic<std::uint8_t> status{0};
    input_error_callback(status, c.kind);
    EXPECT_EQ(static_cast<StreamStatus>(status.load()), c.status);
  }
}

TEST(InputCapture, OpenRefusesWhatItCannotCapture) {
  audio::FakeLayer layer;
  layer.add_device({"fake:int", "Int Mic", audio::Direction::Input, 48000, 1, audio::SampleFormat::I16});
  layer.add_device({"fake:mic", "Mic", audio::Direction::Input, 48000, 1});
  const ReadingCallback ignore = [](std::optional<float>) {};

  // The three refusals come from successive steps of open: the device list, the sample format, and
  // the opening of the stream.
  auto missing = InputCapture::open(layer, {"fake:gone", "Gone"}, ignore);
  ASSERT_FALSE(missing);
  const audio::AudioError not_available{audio::AudioErrorKind::DeviceNotAvailable, {}};
  EXPECT_EQ(missing.error(), not_available.text());

  auto integer = InputCapture::open(layer, {"fake:int", "Int Mic"}, ignore);
  ASSERT_FALSE(integer);
  EXPECT_EQ(integer.error(), "unsupported sample format i16");

  layer.fail_next_open({audio::AudioErrorKind::Backend, "the device is busy"});
  auto busy = InputCapture::open(layer, {"fake:mic", "Mic"}, ignore);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "the device is busy");
  // A failed open must leave no stream behind in the layer.
  EXPECT_EQ(layer.live_streams(), 0u);
}

// Collects readings from the listener thread.
struct Readings {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<float>> seen;

  ReadingCallback callback() {
    return [this](std::optional<float> hz) {
      {
        std::lock_guard lock(mutex);
        seen.push_back(hz);
      }
      changed.notify_all();
    };
  }
  template <class Pred>
  void wait_until(Pred pred) {
    std::unique_lock lock(mutex);
    // The limit turns a reading that never comes into a failure instead of a hang. A failed
    // assertion here returns from this helper only, not from the calling test.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return pred(seen); }));
  }
  std::vector<std::optional<float>> all() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// An amplitude of 0.1 is an RMS of about 0.071, far above the level that opens the gate.
float tone(std::uint64_t frame, std::uint32_t rate, double hz = 440) {
  return static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(frame) / rate));
}

std::size_t nulls(const std::vector<std::optional<float>>& seen) {
  return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), std::nullopt));
}

TEST(InputCapture, ListenerHalvesNinetySixKilohertzAndEndsARunWithOneNull) {
  // Stereo at 96 kHz with the note on the right channel only, then silence.
  constexpr std::uint32_t kRate = 96000;
  const std::size_t tone_frames = kRate / 2, silent_frames = kRate / 2;
  // The ring holds the whole second and is filled before the listener starts, so no frame is
  // dropped and the result does not depend on timing.
  SampleRing ring((tone_frames + silent_frames) * 2);
  for (std::size_t f = 0; f < tone_frames + silent_frames; ++f) {
    ring.push(0.0f);
    ring.push(f < tone_frames ? tone(f, kRate) : 0.0f);
  }
  Readings readings;
  base::Thread listener = base::Thread::spawn("tuner-listener", 512 * 1024, [&, cb = readings.callback()](std::stop_token stop) {
    run_listener(stop, ring, kRate, 2, cb);
  });
  // The first none can come only once the windows have passed the end of the tone. After it the
  // listener has nothing left to close, so the later stop must add no second one.
  readings.wait_until([](const auto& seen) { return nulls(seen) > 0; });
  // The rest is silence: nothing more is reported, also not at the stop.
  while (!ring.empty()) std::this_thread::yield();
  // An empty ring does not mean that the last window has been analysed; the join waits for that
  // before the readings are compared.
  listener.request_stop();
  listener.join();

  const auto seen = readings.all();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(nulls(seen), 1u);
  EXPECT_EQ(seen.back(), std::nullopt);
  // With the single none at the back, each earlier entry holds a value. The tolerance of 2 Hz also
  // has to cover windows that straddle the end of the tone.
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_NEAR(*seen[i], 440.0, 2.0);
}

TEST(InputCapture, StoppingWhileANoteIsReportedGivesOneLastNull) {
  // The stream callback runs under the real-time guard.
  audio::set_callback_scope_hooks({&chordova::testing::rt_enter, &chordova::testing::rt_leave});
  // Violations counted before this test must not fail it.
  chordova::testing::reset_rt_violations();
  audio::FakeLayer layer;
  layer.add_device({"fake:mic", "Mic", audio::Direction::Input, 48000, 1});
  layer.set_input_signal("fake:mic", [](std::uint64_t frame, std::uint16_t) { return tone(frame, 48000); });
  Readings readings;
  auto capture = InputCapture::open(layer, {"fake:mic", "Mic"}, readings.callback());
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ((*capture)->sample_rate(), 48000u);
  // Twelve buffers of 512 frames: two windows, well inside the ring.
  for (int i = 0; i < 12; ++i) layer.pump();
  // The 6144 frames make one window of 4096 and a second after 2048 more. The first holds a lone
  // estimate and reports nothing, so the first entry seen comes from the second window, and the
  // closing none can come only from the stop.
  readings.wait_until([](const auto& seen) { return !seen.empty(); });
  EXPECT_EQ((*capture)->counters().frames_written.load(), 12u * 512);
  (*capture)->stop();
  EXPECT_EQ(layer.live_streams(), 0u);
  // The hooks are removed only after the stream is gone, so no callback can enter under one set
  // and leave under another.
  audio::set_callback_scope_hooks({});
  EXPECT_TRUE(chordova::testing::rt_clean());

  const auto seen = readings.all();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_NEAR(*seen.front(), 440.0, 0.5);
  EXPECT_EQ(nulls(seen), 1u);
  EXPECT_EQ(seen.back(), std::nullopt);
}

}  // namespace
}  // namespace chordova::tuner
