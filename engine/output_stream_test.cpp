/*
 * Opens outputs on a fake audio layer and checks what the stream reports, renders and survives.
 * The usual path is to open an Output, push commands into its rings, pump the fake so that
 * callbacks apply them and render, then read the statuses, the clock, the counters or a recorded
 * WAV. Two tests call render_callback themselves with a RenderState that shares the Output's
 * members. Callbacks must have finished when pump or run_for returns, because the tests read the
 * engine straight afterwards without its mutex.
 */
#include "engine/output_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "engine/test_support.h"
#include "platform/audio/fake_layer.h"
#include "testing/rt_guard.h"

namespace chordova::engine {
namespace {

namespace audio = platform::audio;

// The latency of 480 frames is 10 ms at 48000 Hz, which the latency checks below count on. Sample
// format and channel count stay at the fake's defaults.
audio::FakeDevice device(std::string id, std::uint32_t rate = 48000) {
  audio::FakeDevice d;
  d.id = id;
  d.name = "Fake " + id;
  d.sample_rate = rate;
  d.latency_frames = 480;
  return d;
}

// The fake's callbacks run marked real-time: the engine must neither
// allocate, free nor block inside them.
class OutputStream : public ::testing::Test {
 protected:
  // The hooks go in before any stream exists, and the violation count is cleared so that a test
  // answers only for itself.
  void SetUp() override {
    audio::set_callback_scope_hooks({&chordova::testing::rt_enter, &chordova::testing::rt_leave});
    chordova::testing::reset_rt_violations();
    layer = std::make_shared<audio::FakeLayer>();
    layer->add_device(device("fake:a"));
    layer->set_default(audio::Direction::Output, "fake:a");
  }
  // An Output is a local of its test and is gone before this runs, so the hooks have covered its
  // stream to the end. Each test using this fixture therefore also fails if a callback broke the
  // real-time rules, whatever else it checks.
  void TearDown() override {
    audio::set_callback_scope_hooks({});
    EXPECT_TRUE(chordova::testing::rt_clean());
  }

  // With no saved device the lookup ends at the layer's default, fake:a. Output can only be moved,
  // hence the move out of the result.
  Output open(std::uint32_t buffer = 256) {
    auto out = open_output(layer, SavedOutput{std::nullopt, buffer});
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().text);
    return std::move(*out);
  }

  // Static, so that the captureless lambdas in the tables below can call it without a fixture
  // object. ASSERT_TRUE leaves only this function: after a refused push the test is marked failed
  // but goes on.
  static void send(Output& out, EngineCommand c) { ASSERT_TRUE(push_command(*out.rings, c)); }

  // Takes every waiting status, oldest first, so a second call returns only what was published
  // since. Tests use that to discard earlier statuses before the event they look for.
  static std::vector<EngineStatus> statuses(Output& out) {
    std::vector<EngineStatus> all;
    while (auto s = out.rings->status.pop()) all.push_back(*s);
    // Emptied here on the test's thread, because what the engine gives up must not be destroyed
    // inside a callback.
    drain_disposal(*out.rings);
    return all;
  }

  // What a stream's render callback gets, for driving it directly.
  static RenderState render_state(const Output& out) {
    // Rate and channels keep their defaults of 48000 and 2, so this suits only a stereo output at
    // 48 kHz. The quiet count starts at 0 and there is no previous callback, whatever the open
    // stream has already rendered.
    RenderState state;
    state.engine = out.engine;
    state.stats = out.stats;
    state.clock = out.clock;
    state.last_callback = out.last_callback;
    state.rings = out.rings;
    return state;
  }

  std::shared_ptr<audio::FakeLayer> layer;
};

TEST(BufferChoice, PicksAmongTheSizesTheDeviceAllows) {
  struct Case {
    std::uint32_t min, max, requested;
    std::vector<std::uint32_t> choices;
    bool fixed;
    std::uint32_t frames;
  };
  // With a request the nearest allowed size wins and a tie goes to the smaller: 200 is 56 from 256
  // and 72 from 128, so 256, while 192 is 64 from both, so 128. A request of 0 leaves the size to
  // the device, and so does a range such as 1024 to 2048 that holds none of the four sizes.
  const Case cases[] = {
      {14, 4096, 200, {64, 128, 256, 512}, true, 256},
      {14, 4096, 192, {64, 128, 256, 512}, true, 128},
      {14, 4096, 0, {64, 128, 256, 512}, false, 0},
      {14, 4096, 1, {64, 128, 256, 512}, true, 64},
      {100, 300, 1000, {128, 256}, true, 256},
      {1024, 2048, 256, {}, false, 0},
  };
  for (const Case& c : cases) {
    const BufferChoice b = choose_buffer(audio::BufferRange{c.min, c.max}, c.requested);
    EXPECT_EQ(b.choices, c.choices) << c.requested;
    EXPECT_EQ(b.fixed, c.fixed) << c.requested;
    EXPECT_EQ(b.frames, c.frames) << c.requested;
  }
  EXPECT_TRUE(choose_buffer(std::nullopt, 256).choices.empty());
}

TEST_F(OutputStream, RefusesMissingDevicesAndOtherSampleFormats) {
  auto none = open_output(std::make_shared<audio::FakeLayer>(), SavedOutput{});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text, "no output device");
  audio::FakeDevice i16 = device("fake:i16");
  i16.format = audio::SampleFormat::I16;
  layer->add_device(i16);
  // The saved name "x" differs from the device's real name, so reaching the format error also
  // shows that the lookup goes by id. A device with 16-bit samples is refused, not converted to.
  auto refused = open_output(layer, SavedOutput{DeviceJson{"fake:i16", "x"}, 0});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "unsupported sample format i16");
}

TEST_F(OutputStream, ReportsTheStreamAndPublishesAJumpFirst) {
  // 200 is not one of the sizes, so the stream must run at 256, the nearest one, and report that
  // number instead of the request.
  Output out = open(200);
  OutputInfo info = output_info(out);
  EXPECT_EQ(info.buffer_choices, (std::vector<std::uint32_t>{64, 128, 256, 512}));
  EXPECT_TRUE(info.buffer_frames_known);
  EXPECT_EQ(info.buffer_frames, 256u);
  EXPECT_EQ(info.sample_rate, 48000u);
  ASSERT_TRUE(info.in_use);
  EXPECT_EQ(info.in_use->id, "fake:a");
  EXPECT_FALSE(out.clock->read().has_value()) << "no clock before the first callback";
  layer->pump();
  const auto first = statuses(out);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front().jump, 1);
  EXPECT_EQ(first.front().latency_frames, 480u);
  // 480 frames / 48000 Hz = 10 ms; the figure is checked after a callback has run.
  EXPECT_NEAR(output_info(out).latency_ms, 10.0, 1e-9);
  const auto clock = out.clock->read();
  ASSERT_TRUE(clock.has_value());
  // The clock carries the first frame of the buffer being rendered, so it reads 0 after the first
  // callback and 256 after the second.
  EXPECT_EQ(clock->frame, 0u);
  layer->pump();
  EXPECT_EQ(out.clock->read()->frame, 256u);
  stop_stream(out);
  info = output_info(out);
  EXPECT_EQ(info.sample_rate, 0u);
  EXPECT_EQ(info.latency_ms, 0.0);
  EXPECT_TRUE(info.buffer_choices.empty());
}

TEST_F(OutputStream, ABusyEngineCostsOneBufferOfSilence) {
  Output out = open();
  send(out, EngineCommand::set_drone(1, 1.0f, 60));
  send(out, EngineCommand::load_song(test::song_with(120, 16, {})));
  send(out, EngineCommand::simple(CommandTag::Play));
  // Drone and song are running before the lock is taken, so the zeros below come from the skipped
  // buffer and not from an idle engine.
  layer->run_for(2048);
  RenderState state = render_state(out);
  // 256 stereo frames, filled with 1.0 so that a callback which merely returned without writing
  // silence would be caught.
  std::vector<float> buffer(512, 1.0f);
  const std::uint64_t frame = out.engine->engine->frame;
  {
    std::lock_guard lock(out.engine->mutex);
    // The callback needs its own thread: try_lock on a std::mutex the calling thread already holds
    // is undefined. Joining while the lock is held also means that a callback which waited for the
    // mutex would hang the test.
    std::thread([&] {
      chordova::testing::RealtimeScope rt;
      render_callback(state, buffer, audio::StreamTiming{1, 1, 1, 0});
    }).join();
  }
  // The skipped buffer does not move the engine on; the song continues later from the same frame.
  EXPECT_EQ(out.engine->engine->frame, frame);
  for (float v : buffer) ASSERT_EQ(v, 0.0f);
}

// The stream may rest once a full second has been rendered silent with
// nothing going: never while a piece or a count-in runs, however silent, and
// not while a command waits to be applied.
TEST_F(OutputStream, MayRestAfterASilentSecondWithNothingGoing) {
  struct Case {
    const char* name;
    void (*start)(Output&);
    bool rests;
  };
  const Case cases[] = {
      {"nothing going", [](Output&) {}, true},
      {"a silent piece playing",
       [](Output& out) {
         send(out, EngineCommand::load_song(test::song_with(120, 64, {})));
         send(out, EngineCommand::simple(CommandTag::Play));
       },
       false},
      {"a count-in",
       [](Output& out) {
         send(out, EngineCommand::load_song(test::song_with(120, 64, {})));
         send(out, EngineCommand::play_with_count_in(0, 8, 500, 500));
       },
       false},
  };
  for (const Case& c : cases) {
    Output out = open(512);
    c.start(out);
    // One buffer through the stream's own callback applies the commands, so the state made next
    // starts counting with the piece or count-in already under way.
    layer->run_for(512);
    RenderState state = render_state(out);
    std::vector<float> buffer(1024);
    std::uint64_t instant = 1;
    const auto render_seconds = [&](double seconds) {
      std::thread([&] {
        chordova::testing::RealtimeScope rt;
        // Whole buffers are rendered, so times round up: 0.9 s takes 85 buffers, or 43520 frames,
        // just short of the 48000 that make a second. The next 0.2 s adds 19 buffers and brings
        // the total to 53248.
        for (double done = 0; done < seconds; done += 512.0 / 48000.0) {
          render_callback(state, buffer, audio::StreamTiming{instant, instant, instant, 0});
          // 512 frames at 48000 Hz in nanoseconds, so the callbacks look punctual and no stall is
          // seen.
          instant += 10'666'667;
        }
      }).join();
    };
    render_seconds(0.9);
    EXPECT_FALSE(output_quiet(state)) << c.name << ": less than a second";
    render_seconds(0.2);
    EXPECT_EQ(output_quiet(state), c.rests) << c.name;
    statuses(out);
    if (!c.rests) continue;
    send(out, EngineCommand::set_volume(0.5f));
    // Nothing has been rendered since the last check; the waiting command alone withholds the
    // rest, or it would stay unapplied while the stream slept.
    EXPECT_FALSE(output_quiet(state)) << "a command waits";
    render_seconds(0.02);
    EXPECT_TRUE(output_quiet(state)) << "a silent command keeps the rest";
  }
}

TEST_F(OutputStream, CountsLateCallbacksAndPausesAfterAStall) {
  Output out = open(256);
  send(out, EngineCommand::load_song(test::song_with(120, 64, {})));
  send(out, EngineCommand::simple(CommandTag::Play));
  layer->run_for(4096);
  // A 256-frame buffer lasts 5.33 ms, so 20 ms on top makes this callback late without reaching
  // the one-second stall.
  layer->advance_clock(20'000'000);
  layer->pump();
  EXPECT_EQ(out.stats->late_callbacks.load(), 1u);
  // Drops the statuses from the start of playback, so that the pause found below can only come
  // from the stall.
  statuses(out);
  layer->advance_clock(1'500'000'000);
  layer->pump();
  EXPECT_EQ(out.stats->late_callbacks.load(), 1u) << "a stall of a second or more is not late";
  const auto after = statuses(out);
  const auto pause = std::find_if(after.begin(), after.end(), [](auto& s) { return s.jump && !s.playing; });
  ASSERT_NE(pause, after.end());
  // The fake moves on by one buffer after each pump: 1.5 s + 5.33 ms of gap.
  EXPECT_NEAR(pause->gap_ms, 1500.0, 0.01);
  EXPECT_FALSE(out.engine->engine->transport.playing);
}

TEST_F(OutputStream, RestartOnTheSameDeviceWithinASecondKeepsPlaying) {
  Output out = open();
  send(out, EngineCommand::load_song(test::song_with(120, 64, {})));
  send(out, EngineCommand::simple(CommandTag::Play));
  layer->run_for(4096);
  // No saved device means the default, which is already in use, so only the buffer size changes
  // and there is no change to report.
  const auto changes = restart_output(out, SavedOutput{std::nullopt, 128});
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(output_info(out).buffer_frames, 128u);
  layer->run_for(1024);
  EXPECT_TRUE(out.engine->engine->transport.playing);
}

TEST_F(OutputStream, MovingToA441DeviceKeepsTimeAndRespacesClicks) {
  layer->add_device(device("fake:b", 44100));
  Output out = open();
  send(out, EngineCommand::load_song(test::song_with(120, 64, {})));
  send(out, EngineCommand::set_click(true));
  send(out, EngineCommand::simple(CommandTag::Play));
  layer->run_for(48000);
  const auto dir = std::filesystem::temp_directory_path() / ("engine-rate-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto changes = restart_output(out, SavedOutput{DeviceJson{"fake:b", "b"}, 256});
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, OutputChange::Kind::Moved);
  EXPECT_EQ(out.engine->engine->rate, 44100.0);
  // Recording begins after the move, so the file holds sound at the new rate only. Where the first
  // click falls is left open; the distances between clicks are what is compared.
  ASSERT_TRUE(layer->record_output(dir / "b.wav", audio::WavEncoding::Float32));
  layer->run_for(44100 * 2);
  ASSERT_TRUE(layer->finish_recording());
  auto wav = audio::read_wav(dir / "b.wav");
  ASSERT_TRUE(wav.has_value()) << wav.error();
  EXPECT_EQ(wav->sample_rate, 44100u);
  const auto found = test::onsets(wav->samples, 2);
  ASSERT_GE(found.size(), 3u);
  // At 120 beats a minute a beat is half a second: 22050 frames at 44100 Hz. Spacing kept from the
  // old rate would give 24000.
  EXPECT_EQ(found[1] - found[0], 22050u);
  EXPECT_EQ(found[2] - found[1], 22050u);
  std::filesystem::remove_all(dir);
}

TEST_F(OutputStream, ALostDeviceSetsTheCellAndReopenPausesOnTheDefault) {
  layer->add_device(device("fake:b"));
  Output out = open_output(layer, SavedOutput{DeviceJson{"fake:b", "b"}, 256}).value();
  send(out, EngineCommand::load_song(test::song_with(120, 64, {})));
  send(out, EngineCommand::simple(CommandTag::Play));
  layer->run_for(4096);
  layer->remove_device("fake:b");
  // 1 is StreamErrorCell::DeviceGone. The wake was raised during the removal, so a wait of 0 ns
  // already succeeds.
  EXPECT_EQ(out.stream_error->load(), 1);
  EXPECT_TRUE(out.wake->wait_for(0));
  const OutputChange lost = reopen_output(out, *out.in_use);
  EXPECT_EQ(lost.kind, OutputChange::Kind::Lost);
  ASSERT_TRUE(out.in_use);
  EXPECT_EQ(out.in_use->id, "fake:a");
  EXPECT_FALSE(out.engine->engine->transport.playing);
  // The chosen device is still fake:b although fake:a plays, and the report names it as missing.
  const OutputInfo info = output_info(out);
  ASSERT_TRUE(info.missing);
  EXPECT_EQ(info.missing->id, "fake:b");
  // The counters outlive the stream, so an error on the reopened one lands in the same stats
  // object.
  layer->inject_stream_error(audio::StreamErrorKind::Xrun);
  EXPECT_EQ(out.stats->underrun_errors.load(), 1u);
}

TEST_F(OutputStream, RenderedWavHasCountInAndSongOnTheirFrames) {
  Output out = open(512);
  auto song = test::song_with(120, 8, {});
  send(out, EngineCommand::load_song(std::move(song)));
  send(out, EngineCommand::set_click(true));
  send(out, EngineCommand::play_with_count_in(0, 2, 500, 500));
  const auto dir = std::filesystem::temp_directory_path() / ("engine-wav-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(layer->record_output(dir / "a.wav", audio::WavEncoding::Float32));
  // 96000 frames do not divide by 512, so 188 buffers are rendered, 96256 frames in all. That is
  // how the click at 96001 gets into the file.
  layer->run_for(48000 * 2);
  ASSERT_TRUE(layer->finish_recording());
  auto wav = audio::read_wav(dir / "a.wav");
  ASSERT_TRUE(wav.has_value()) << wav.error();
  // Count-in at 0 and 0.5 s, the song's clicks from 1 s on every half second.
  const auto found = test::onsets(wav->samples, 2);
  // Half a second is 24000 frames; each onset is detected one frame after its beat.
  EXPECT_EQ(found, (std::vector<std::size_t>{1, 24001, 48001, 72001, 96001}));
  std::filesystem::remove_all(dir);
}


TEST_F(OutputStream, EveryTransportScenarioRunsRealTimeSafeOnTheFakeDevice) {
  layer->add_device(device("fake:b", 44100));
  Output out = open(128);
  auto wrapper = create_gm_synth(std::make_shared<RecordingSynthesizerSource>(), 48000);
  ASSERT_TRUE(wrapper.has_value());
  send(out, EngineCommand::set_general_midi(std::move(*wrapper)));
  send(out, EngineCommand::set_drum_sampler(std::make_unique<test::RecordingSampler>(48000)));
  send(out, EngineCommand::load_song(test::song_with(120, 64, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})));
  const std::vector<std::vector<EngineCommand>> steps = {
      {EngineCommand::set_click(true), EngineCommand::set_click_subdivision(1), EngineCommand::simple(CommandTag::Play)},
      {EngineCommand::seek(3840), EngineCommand::set_drone(1, 0.8f, 50)},
      {EngineCommand::set_loop(960, 2880)},
      {EngineCommand::set_speed(1.7), EngineCommand::set_channel_gain(0, 0.3f)},
      {EngineCommand::set_audible_channels(0), EngineCommand::set_click_gain(0.5f)},
      {EngineCommand::simple(CommandTag::ClearLoop)},
      {EngineCommand::stop(0)},
      {EngineCommand::play_with_count_in(960, 4, 300, 200)},
      {EngineCommand::simple(CommandTag::Pause)},
      {EngineCommand::start_metronome(7, MetronomeParams{})},
      {EngineCommand::simple(CommandTag::MetronomeStop), EngineCommand::simple(CommandTag::Play)},
  };
  // Each step renders a quarter of a second, about 94 callbacks of 128 frames, and then empties
  // the status and disposal rings. The last step leaves the song playing, which the restart below
  // needs.
  for (const auto& step : steps) {
    for (const EngineCommand& c : step) send(out, c);
    layer->run_for(12000);
    statuses(out);
  }
  // A rate change in the middle of playback, then more of everything.
  restart_output(out, SavedOutput{DeviceJson{"fake:b", "b"}, 256});
  EXPECT_EQ(out.engine->engine->rate, 44100.0);
  send(out, EngineCommand::seek(960));
  layer->run_for(22050);
  send(out, EngineCommand::set_speed(0.5));
  layer->run_for(22050);
  EXPECT_TRUE(out.engine->engine->transport.playing);
  EXPECT_GT(out.stats->callbacks.load(), 100u);
}

TEST_F(OutputStream, RestartAfterASilentSecondPausesWithTheGap) {
  // The fake's wall clock starts 10 s in the past, so the last callback
  // looks 10 s old to the restart.
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Replaces the layer from SetUp, while the callback hooks stay in place because they are not
  // tied to a layer.
  layer = std::make_shared<audio::FakeLayer>(static_cast<std::uint64_t>(now.count()) - 10'000'000'000ull);
  layer->add_device(device("fake:a"));
  layer->set_default(audio::Direction::Output, "fake:a");
  Output out = open(256);
  send(out, EngineCommand::load_song(test::song_with(120, 64, {})));
  send(out, EngineCommand::simple(CommandTag::Play));
  layer->run_for(4096);
  statuses(out);
  // Taken before the restart moves the clock; it is the reference for where the pause was last
  // heard.
  const std::optional<OutputClock::Reading> last = out.clock->read();
  ASSERT_TRUE(last);
  restart_output(out, SavedOutput{std::nullopt, 256});
  const auto after = statuses(out);
  const auto pause = std::find_if(after.begin(), after.end(), [](auto& s) { return s.jump && !s.playing; });
  ASSERT_NE(pause, after.end());
  // 4096 and 256 frames at 48 per millisecond are 85.3 and 5.3 ms, so about 9909 ms is expected.
  // The 200 ms allow for real time passing while the test runs.
  EXPECT_NEAR(pause->gap_ms, 10000.0 - 4096 / 48.0 - 256 / 48.0, 200.0);
  EXPECT_FALSE(out.engine->engine->transport.playing);
  // Read as the heard-position emitter reads it, the pause lies where its
  // frame was last heard: the clock was moved on to the restart, so that
  // taking the gap off counts it once.
  const std::optional<OutputClock::Reading> clock = out.clock->read();
  ASSERT_TRUE(clock);
  const auto heard_ms = [&](const OutputClock::Reading& c) {
    // Frames become doubles before subtracting, since the pause may lie before the clock's frame
    // and an unsigned difference would wrap.
    return (static_cast<double>(pause->frame) - static_cast<double>(c.frame)) / 48.0 +
           static_cast<double>(c.time_ns) / 1e6;
  };
  EXPECT_NEAR(heard_ms(*clock) - pause->gap_ms, heard_ms(*last), 1.0);
}

}  // namespace
}  // namespace chordova::engine
