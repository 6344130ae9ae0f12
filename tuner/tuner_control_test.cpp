/*
 * Drives the tuner against a fake device layer, mostly by calling run_pass() straight from the
 * test and comparing the lines and state it reports. Time moves only through advance() and frames
 * only through pump(), so stall and retry limits can be met to the millisecond. Readings can
 * arrive from another thread, which is why the fixture records them under `mutex` and tests wait
 * on `changed` before relying on them. The last test runs the real loop on its own thread.
 */
#include "tuner/tuner_control.h"

#include <cmath>
#include <fstream>
#include <future>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>

#include "base/test_temp_folder.h"
#include "platform/audio/fake_layer.h"

namespace chordova::tuner {
namespace {
namespace audio = platform::audio;
using Lines = std::vector<TunerLine>;
using std::chrono::milliseconds;

TunerLine info(std::string m) { return {base::LogLevel::Info, std::move(m)}; }
TunerLine warn(std::string m) { return {base::LogLevel::Warn, std::move(m)}; }
TunerLine error(std::string m) { return {base::LogLevel::Error, std::move(m)}; }

// Mic is the system default in the fixture; USB Interface is the one tests choose or switch to.
const DeviceJson kMic{"fake:mic", "Mic"};
const DeviceJson kUsb{"fake:usb", "USB Interface"};

// Tests add a device again under the same id with another rate or format to change it in place.
audio::FakeDevice input(const DeviceJson& d, std::uint32_t rate = 48000,
                        audio::SampleFormat format = audio::SampleFormat::F32) {
  return {d.id, d.name, audio::Direction::Input, rate, 1, format};
}

// A tuner on the fake layer with a scripted access, window and clock.
class TunerControlTest : public ::testing::Test {
 protected:
  TunerControlTest() {
    layer->add_device(input(kMic));
    layer->add_device(input(kUsb));
    layer->set_default(audio::Direction::Input, kMic.id);
    for (const DeviceJson& d : {kMic, kUsb}) {
      // A steady 440 Hz sine, about 109 frames a period at 48000 Hz, so that pumped audio yields a
      // pitch.
      layer->set_input_signal(d.id, [](std::uint64_t frame, std::uint16_t) {
        return static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(frame) / 48000));
      });
    }
  }

  // The functions given to the tuner capture the fixture, so the tuner must not call them after
  // the fixture is gone.
  std::shared_ptr<TunerControl> make(std::optional<std::filesystem::path> saved = std::nullopt) {
    TunerPlatform platform;
    platform.layer = layer;
    platform.access = [this] {
      std::lock_guard l(mutex);
      return access;
    };
    platform.window_shown = [this] {
      std::lock_guard l(mutex);
      return shown;
    };
    platform.emit_state = [this](const TunerStateJson& s) {
      {
        std::lock_guard l(mutex);
        states.push_back(s);
      }
      changed.notify_all();
    };
    platform.emit_reading = [this](std::optional<float> hz) {
      // Called with `mutex` free, so a hook that blocks does not hold up the scripted access, the
      // window query or the recording of states.
      if (reading_hook) reading_hook(hz);
      {
        std::lock_guard l(mutex);
        readings.push_back(hz);
      }
      changed.notify_all();
    };
    platform.now = [this] { return Clock::time_point{} + std::chrono::nanoseconds(clock_ns.load()); };
    return std::make_shared<TunerControl>(std::move(platform), std::move(saved));
  }

  // Looks at the latest state only, so one that is soon replaced can be missed. A timeout ends
  // this helper, not the test that called it.
  template <class Pred>
  void wait_for_state(Pred pred) {
    std::unique_lock l(mutex);
    ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(30), [&] { return !states.empty() && pred(states.back()); }));
  }
  void advance(Clock::duration d) { clock_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }
  void set_shown(bool s) {
    std::lock_guard l(mutex);
    shown = s;
  }
  void set_access(std::string a) {
    std::lock_guard l(mutex);
    access = std::move(a);
  }
  // Accepts a pitch recorded at any time since the fixture was made, not just a new one.
  void wait_for_pitch() {
    std::unique_lock l(mutex);
    ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(30), [&] {
      return std::any_of(readings.begin(), readings.end(), [](auto r) { return r.has_value(); });
    }));
  }

  std::shared_ptr<audio::FakeLayer> layer = std::make_shared<audio::FakeLayer>();
  std::mutex mutex;
  std::condition_variable changed;
  std::string access = "allowed";
  bool shown = true;
  std::vector<TunerStateJson> states;
  std::vector<std::optional<float>> readings;
  std::function<void(std::optional<float>)> reading_hook;
  std::atomic<std::int64_t> clock_ns{1'000'000'000};
};

// Without access there is no target, so the first pass opens nothing, yet it emits because no
// earlier state exists to compare with. Allowing access takes effect at the next pass, with no new
// start().
TEST_F(TunerControlTest, AccessUndecidedThenAllowedOpensTheDefault) {
  set_access("undecided");
  auto tuner = make();
  EXPECT_EQ(tuner->start().access, "undecided");
  PassReport first = tuner->run_pass();
  EXPECT_EQ(first.lines, Lines{});
  ASSERT_TRUE(first.emitted);
  EXPECT_EQ(first.emitted->access, "undecided");
  EXPECT_EQ(first.emitted->heard, std::nullopt);
  EXPECT_EQ(layer->live_streams(), 0u);

  set_access("allowed");
  PassReport second = tuner->run_pass();
  EXPECT_EQ(second.lines, Lines{info("audio input: listening on Mic")});
  ASSERT_TRUE(second.emitted);
  EXPECT_EQ(second.emitted->access, "allowed");
  EXPECT_EQ(second.emitted->heard, kMic);
  EXPECT_EQ(second.emitted->devices, (std::vector<DeviceJson>{kMic, kUsb}));
}

// The second pass builds a state equal to `last_emitted`, so neither the report nor the emitter
// gets it.
TEST_F(TunerControlTest, IdenticalPassesEmitOnce) {
  auto tuner = make();
  tuner->start();
  EXPECT_TRUE(tuner->run_pass().emitted);
  PassReport again = tuner->run_pass();
  EXPECT_FALSE(again.emitted);
  EXPECT_EQ(again.lines, Lines{});
  EXPECT_EQ(states.size(), 1u);
}

// Coming back is logged as "listening on", not "anew": the latter is kept for a capture stopped
// and opened again within one pass.
TEST_F(TunerControlTest, HiddenWindowEndsTheCaptureAndShownOpensItAgain) {
  auto tuner = make();
  tuner->start();
  tuner->run_pass();
  set_shown(false);
  EXPECT_EQ(tuner->run_pass().lines, Lines{info("audio input: listening ended on Mic")});
  EXPECT_EQ(layer->live_streams(), 0u);
  set_shown(true);
  EXPECT_EQ(tuner->run_pass().lines, Lines{info("audio input: listening on Mic")});
}

// Losing the chosen input does not clear the choice. One pass logs the loss, opens Mic and adds
// the warning last, since it follows all the notes; `chosen` stays USB Interface, which is what
// lets the next pass move back once it is listed again.
TEST_F(TunerControlTest, UnpluggedChoiceFallsBackToTheDefaultAndReturns) {
  auto tuner = make();
  tuner->start();
  ASSERT_TRUE(tuner->choose_input(kUsb.id));
  EXPECT_EQ(tuner->run_pass().lines, Lines{info("audio input: listening on USB Interface")});

  layer->remove_device(kUsb.id);
  PassReport unplugged = tuner->run_pass();
  EXPECT_EQ(unplugged.lines, (Lines{warn("audio input lost: USB Interface"), info("audio input: listening on Mic"),
                                    warn("the chosen input USB Interface is not connected")}));
  ASSERT_TRUE(unplugged.emitted);
  EXPECT_EQ(unplugged.emitted->heard, kMic);
  EXPECT_EQ(unplugged.emitted->missing, kUsb);
  EXPECT_EQ(unplugged.emitted->chosen, kUsb);

  layer->add_device(input(kUsb));
  PassReport back = tuner->run_pass();
  EXPECT_EQ(back.lines,
            (Lines{info("audio input: listening ended on Mic"), info("audio input: listening on USB Interface")}));
  ASSERT_TRUE(back.emitted);
  EXPECT_EQ(back.emitted->missing, std::nullopt);
}

// The device stays listed after the stream error, so it is still the target. `lost_id` holds the
// opening back for one pass; no failure is recorded, so the second opens it without the clock
// moving.
TEST_F(TunerControlTest, LostDeviceIsNotReopenedInTheSamePass) {
  auto tuner = make();
  tuner->start();
  tuner->run_pass();
  layer->inject_stream_error(audio::StreamErrorKind::DeviceNotAvailable, kMic.id);
  EXPECT_EQ(tuner->run_pass().lines, Lines{warn("audio input lost: Mic")});
  EXPECT_EQ(tuner->run_pass().lines, Lines{info("audio input: listening on Mic")});
}

TEST_F(TunerControlTest, DefaultChangeMovesTheCapture) {
  auto tuner = make();
  tuner->start();
  tuner->run_pass();
  layer->set_default(audio::Direction::Input, kUsb.id);
  EXPECT_EQ(tuner->run_pass().lines,
            (Lines{info("audio input: listening ended on Mic"), info("audio input: listening on USB Interface")}));
}

// Each reopening sets the frame count back to 0 and the progress time to the present, so every
// section starts with a new 3 s allowance.
TEST_F(TunerControlTest, StalledInvalidatedOrRetunedStreamsAreOpenedAnew) {
  auto tuner = make();
  tuner->start();
  tuner->run_pass();
  const Lines anew{info("audio input: listening anew on Mic")};

  // No frame for 3 s after opening (2.9 s is not yet 3 whole seconds).
  advance(milliseconds(2900));
  EXPECT_EQ(tuner->run_pass().lines, Lines{});
  advance(milliseconds(100));
  EXPECT_EQ(tuner->run_pass().lines, anew);

  // Frames, then none for 1 s.
  layer->pump();
  // This pass must run before the clock moves: it notices the frames, dates the progress and
  // switches the limit from 3 s to 1 s. Then 999 ms counts as 0 whole seconds and 1000 ms as 1.
  EXPECT_EQ(tuner->run_pass().lines, Lines{});
  advance(milliseconds(999));
  EXPECT_EQ(tuner->run_pass().lines, Lines{});
  advance(milliseconds(1));
  EXPECT_EQ(tuner->run_pass().lines, anew);

  layer->inject_stream_error(audio::StreamErrorKind::StreamInvalidated, kMic.id);
  EXPECT_EQ(tuner->run_pass().lines, anew);
  // An overrun is no reason to reopen: the capture is kept and nothing is logged.
  layer->inject_stream_error(audio::StreamErrorKind::Xrun, kMic.id);
  EXPECT_EQ(tuner->run_pass().lines, Lines{});

  // Mic's default rate is now 44100 while the capture runs at 48000, which calls for a restart.
  layer->add_device(input(kMic, 44100));
  EXPECT_EQ(tuner->run_pass().lines, anew);
  EXPECT_EQ(layer->live_streams(), 1u);
}

// With the first failure at t, the pass at t + 0.5 s waits, the one at t + 1 s tries and fails,
// and the one at t + 2 s succeeds. The second failure has the same device and message, so it adds
// no line and leaves the state unchanged.
TEST_F(TunerControlTest, FailingOpeningIsRetriedEverySecondAndLoggedOnce) {
  auto tuner = make();
  tuner->start();
  const audio::AudioError busy{audio::AudioErrorKind::Backend, "the device is busy"};
  layer->fail_next_open(busy);
  PassReport failed = tuner->run_pass();
  EXPECT_EQ(failed.lines, Lines{error("audio input Mic could not be opened: the device is busy")});
  ASSERT_TRUE(failed.emitted);
  EXPECT_TRUE(failed.emitted->failed);

  // Not retried before a second has passed: it would have succeeded.
  advance(milliseconds(500));
  EXPECT_EQ(tuner->run_pass().lines, Lines{});
  EXPECT_EQ(layer->live_streams(), 0u);

  // Retried, failing alike: not logged again.
  advance(milliseconds(500));
  // The injected failure covers one opening, so it has to be set again for the retry.
  layer->fail_next_open(busy);
  PassReport again = tuner->run_pass();
  EXPECT_EQ(again.lines, Lines{});
  EXPECT_FALSE(again.emitted);

  advance(milliseconds(1000));
  PassReport opened = tuner->run_pass();
  EXPECT_EQ(opened.lines, Lines{info("audio input: listening on Mic")});
  ASSERT_TRUE(opened.emitted);
  EXPECT_FALSE(opened.emitted->failed);
}

TEST_F(TunerControlTest, IntegerOnlyInputFailsToOpen) {
  layer->add_device(input(kMic, 48000, audio::SampleFormat::I16));
  auto tuner = make();
  tuner->start();
  EXPECT_EQ(tuner->run_pass().lines, Lines{error("audio input Mic could not be opened: unsupported sample format i16")});
  // The failure recorded by the pass is still there when the use ends. Only the following pass,
  // having no target, clears it.
  auto use = tuner->end_use();
  ASSERT_TRUE(use);
  EXPECT_EQ(use->state, "failed");
  // Off: the failure is dropped.
  ASSERT_TRUE(tuner->run_pass().emitted);
  EXPECT_FALSE(states.back().failed);
}

// start() rearms the line even though the use before it was never ended.
TEST_F(TunerControlTest, DenialIsLoggedOncePerStart) {
  set_access("denied");
  auto tuner = make();
  EXPECT_EQ(tuner->start().access, "denied");
  const Lines denial{error("the microphone is not allowed: the Tuner hears nothing")};
  EXPECT_EQ(tuner->run_pass().lines, denial);
  EXPECT_EQ(tuner->run_pass().lines, Lines{});
  tuner->start();
  EXPECT_EQ(tuner->run_pass().lines, denial);
  EXPECT_EQ(tuner->end_use()->state, "denied");
}

// The clock stands still until the pitch has arrived, so the open stretch is exactly 2.6 s and
// rounds to 3. The second end_use() finds the tuner off and reports nothing.
TEST_F(TunerControlTest, EndOfUseStopsListeningAndReportsOnlyOnce) {
  auto tuner = make();
  tuner->start();
  tuner->run_pass();
  for (int i = 0; i < 12; ++i) layer->pump();
  wait_for_pitch();
  advance(std::chrono::milliseconds(2600));

  auto use = tuner->end_use();
  ASSERT_TRUE(use);
  EXPECT_EQ(use->seconds, 3u);  // the stretch still running counts
  EXPECT_EQ(use->state, "listening");
  EXPECT_EQ(use->input, "default");
  EXPECT_EQ(use->device, "Mic");
  EXPECT_EQ(tuner->end_use(), std::nullopt);

  // end_use() closes nothing itself; this pass does. Stopping waits for the listener's last
  // reading, a null, so it is already recorded when the pass returns.
  EXPECT_EQ(tuner->run_pass().lines, Lines{info("audio input: listening ended on Mic")});
  std::lock_guard l(mutex);
  EXPECT_EQ(readings.back(), std::nullopt);
}

// With nothing listed there is no target, so no opening is tried and no failure can mask
// "noInput".
TEST_F(TunerControlTest, NoInputDeviceIsNoInput) {
  layer->remove_device(kMic.id);
  layer->remove_device(kUsb.id);
  auto tuner = make();
  EXPECT_EQ(tuner->start().devices, std::vector<DeviceJson>{});
  tuner->run_pass();
  auto use = tuner->end_use();
  EXPECT_EQ(use->state, "noInput");
  EXPECT_EQ(use->device, std::nullopt);
}

// Calls the callback directly, with no capture. The pitch before start() meets an inactive meter,
// so its 5 s are lost. Afterwards 440 opens a stretch, 441 leaves it running and the null closes
// it at 0.7 + 0.8 = 1.5 s; the 10 s of silence add nothing.
TEST_F(TunerControlTest, MeterCountsFromFirstPitchToNullWhileAUseRuns) {
  auto tuner = make();
  const ReadingCallback& reading = tuner->reading_callback();
  reading(440.0f);  // no use yet
  advance(std::chrono::seconds(5));
  reading(std::nullopt);
  tuner->start();
  reading(440.0f);
  advance(std::chrono::milliseconds(700));
  reading(441.0f);
  advance(std::chrono::milliseconds(800));
  reading(std::nullopt);
  advance(std::chrono::seconds(10));
  EXPECT_EQ(tuner->end_use()->seconds, 2u);  // 1.5 s, halves up
}

// The bad values are still emitted, one null each, rather than dropped. A NaN let through would
// also fail the comparison, as it equals nothing.
TEST_F(TunerControlTest, ReadingsThatAreNoPositiveNumberCountAsNull) {
  auto tuner = make();
  for (float bad : {std::nanf(""), -3.0f, 0.0f, INFINITY}) tuner->reading_callback()(bad);
  tuner->reading_callback()(82.4f);
  std::lock_guard l(mutex);
  EXPECT_EQ(readings, (std::vector<std::optional<float>>{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 82.4f}));
}

// A second control on the same path stands for the next run of the program. The exact text pins
// the layout of the file, including the lack of a final newline.
TEST_F(TunerControlTest, ChoiceIsWrittenWholeAndSurvivesARestart) {
  base::TestTempFolder folder;
  const auto path = folder / "config" / "audio-input.json";
  {
    auto tuner = make(path);
    auto answer = tuner->choose_input(kUsb.id);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->chosen, kUsb);
  }
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\n  \"device\": {\n    \"id\": \"fake:usb\",\n    \"name\": \"USB Interface\"\n  }\n}");

  auto restarted = make(path);
  EXPECT_EQ(restarted->chosen(), kUsb);
  // An unlisted id changes nothing, neither the choice nor the file.
  auto refused = restarted->choose_input(std::string("fake:nothing"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no such input device");
  EXPECT_EQ(restarted->chosen(), kUsb);
  EXPECT_EQ(read_saved_input(path), kUsb);

  // None: the system default, written as null.
  restarted->start();
  auto to_default = restarted->choose_input(std::nullopt);
  ASSERT_TRUE(to_default);
  EXPECT_EQ(to_default->chosen, std::nullopt);
  EXPECT_EQ(saved_input_text(std::nullopt), "{\n  \"device\": null\n}");
  EXPECT_EQ(read_saved_input(path), std::nullopt);
  // With the choice gone, Mic is opened as the default and no warning about a missing choice
  // follows.
  EXPECT_EQ(restarted->run_pass().lines, Lines{info("audio input: listening on Mic")});
}

// Anything but a device object with both id and name reads as no choice, without an error. Unknown
// keys are ignored, and of two "device" keys the later one counts, so the null wins.
TEST(SavedInput, ReadsAChoiceOrNone) {
  base::TestTempFolder folder;
  struct Case {
    const char* text;
    std::optional<DeviceJson> device;
  };
  for (const Case& c : {Case{R"({"device":{"id":"pulse:a","name":"A"},"other":1})", DeviceJson{"pulse:a", "A"}},
                        Case{R"({"device":null})", std::nullopt}, Case{R"({})", std::nullopt},
                        Case{R"({"device":{"id":"pulse:a"}})", std::nullopt}, Case{R"({"device":5})", std::nullopt},
                        Case{R"({"device":{"id":"a","name":"A"},"device":null})", std::nullopt},
                        Case{"{", std::nullopt}, Case{"\xff\xfe", std::nullopt}}) {
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read back.
    std::ofstream(folder / "audio-input.json", std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(read_saved_input(folder / "audio-input.json"), c.device) << c.text;
  }
  EXPECT_EQ(read_saved_input(folder / "absent.json"), std::nullopt);
  EXPECT_EQ(read_saved_input(folder.path()), std::nullopt);  // a folder does not read
}

// `missing` is the choice when its id is not listed: USB Interface is chosen but only Mic is
// present. In the last check the id is listed under another name, so nothing is missing.
TEST(TunerState, SerialisesInItsKeyOrderAndNamesTheMissingChoice) {
  const TunerStateJson state = build_tuner_state("allowed", {kMic}, kUsb, kMic, false);
  EXPECT_EQ(state.missing, kUsb);
  EXPECT_EQ(serialize_tuner_state(state).dump(),
            R"({"access":"allowed","devices":[{"id":"fake:mic","name":"Mic"}],"chosen":{"id":"fake:usb","name":"USB Interface"},)"
            R"("heard":{"id":"fake:mic","name":"Mic"},"missing":{"id":"fake:usb","name":"USB Interface"},"failed":false})");
  // Ids are compared, not names.
  EXPECT_EQ(build_tuner_state("allowed", {{"fake:usb", "Renamed"}}, kUsb, std::nullopt, true).missing, std::nullopt);
}

// The listener's last reading waits in the emitter while the end of the use
// runs: that end must not wait for the pass that is stopping the capture.
TEST_F(TunerControlTest, EndOfUseDoesNotWaitForACaptureBeingStopped) {
  auto tuner = make();
  tuner->start();
  tuner->run_pass();
  for (int i = 0; i < 12; ++i) layer->pump();
  wait_for_pitch();

  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  // Blocks on the first null only, which the steady tone leaves to the stopping of the capture.
  // `done` matters because setting a promise twice throws.
  reading_hook = [&, done = false](std::optional<float> hz) mutable {
    if (hz || done) return;
    done = true;
    entered.set_value();
    released.wait();
  };
  set_shown(false);
  // Needs its own thread, as the pass stays inside stop() until `release` is set.
  std::future<PassReport> pass = std::async(std::launch::async, [&] { return tuner->run_pass(); });
  entered.get_future().wait();
  // Works because the pass has let go of the state lock before stopping. The pass had already
  // chosen its "ended" line, so ending the use here does not alter it.
  EXPECT_TRUE(tuner->end_use());  // returns although the pass is inside the stop
  release.set_value();
  EXPECT_EQ(pass.get().lines, Lines{info("audio input: listening ended on Mic")});
}

// The waits between passes use real time, but the fixture's clock stands still. However slow the
// machine, the idle time stays 0, so the capture is not restarted for want of frames.
TEST_F(TunerControlTest, ThreadWakesOnNotificationAndStops) {
  auto tuner = make();
  base::Thread thread = base::Thread::spawn("tuner-control", 512 * 1024, [tuner](std::stop_token stop) {
    tuner->run(stop);
  });
  tuner->start();
  // The start's notification runs a pass, which opens the default input; the
  // end's runs one that closes it.
  wait_for_state([](const TunerStateJson& s) { return s.heard == kMic; });
  tuner->end_use();
  wait_for_state([](const TunerStateJson& s) { return s.heard == std::nullopt; });
  // The pass stops the capture before it emits, so the stream is gone by the time the state
  // arrives.
  EXPECT_EQ(layer->live_streams(), 0u);
  thread.request_stop();
  // The loop checks the stop request after waking, so no further pass starts and join() waits at
  // most for the one under way.
  tuner->notify();
  thread.join();
}

}  // namespace
}  // namespace chordova::tuner
