/*
 * Drives the fake layer through its public interface and checks what listeners, stream callbacks
 * and recorded files receive. Most tests add devices, open and start a stream, and pump by hand,
 * so frame counts and times can be compared exactly. One test uses the paced thread and therefore
 * real time. Callback recorders are declared before the streams that write to them, so they are
 * destroyed later.
 */
#include "platform/audio/fake_layer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace chordova::platform::audio {
namespace {

// The remaining fields keep the FakeDevice defaults: stereo, F32, the default buffer range and no
// latency.
FakeDevice output(std::string id, std::string name, std::uint32_t rate = 48000) {
  FakeDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.sample_rate = rate;
  return d;
}

// Starts from an output and turns it into a mono input, so the rate stays at 48000.
FakeDevice input(std::string id, std::string name, bool monitor = false) {
  FakeDevice d = output(std::move(id), std::move(name));
  d.direction = Direction::Input;
  d.channels = 1;
  d.is_monitor = monitor;
  return d;
}

std::vector<std::string> ids(const std::vector<DeviceInfo>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.id);
  return out;
}

// Records what the render callback saw.
struct Renders {
  std::vector<StreamTiming> timings;
  // Buffer lengths in samples, so frames times channels.
  std::vector<std::size_t> sizes;
  std::vector<StreamError> errors;

  // The callbacks capture `this`, so the Renders object must stay in place and outlive the stream
  // opened with them.
  OutputCallbacks callbacks(float value = 0.5f) {
    return OutputCallbacks{
        [this, value](std::span<float> buffer, const StreamTiming& timing) {
          timings.push_back(timing);
          sizes.push_back(buffer.size());
          for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = value;
        },
        [this](const StreamError& e) { errors.push_back(StreamError{e.kind, {}}); }};
  }
};

TEST(FakeLayer, ListsDevicesWithDefaultsAndHidesMonitors) {
  FakeLayer layer;
  layer.add_device(output("fake:a", "Speakers"));
  // The empty name exercises the fallback to the id.
  layer.add_device(output("fake:b", "", 44100));
  layer.add_device(input("fake:mic", "Mic"));
  layer.add_device(input("fake:a.monitor", "Monitor of Speakers", true));
  layer.set_default(Direction::Output, "fake:b");
  layer.set_default(Direction::Input, "fake:mic");

  const auto outs = layer.output_devices();
  ASSERT_EQ(ids(outs), (std::vector<std::string>{"fake:a", "fake:b"}));
  EXPECT_EQ(outs[0].name, "Speakers");
  EXPECT_EQ(outs[1].name, "fake:b");  // no description: the id stands for it
  EXPECT_EQ(outs[1].sample_rate, 44100u);
  EXPECT_FALSE(outs[0].is_default);
  EXPECT_TRUE(outs[1].is_default);
  EXPECT_EQ(ids(layer.input_devices()), (std::vector<std::string>{"fake:mic"}));
  EXPECT_EQ(ids(layer.input_devices(true)), (std::vector<std::string>{"fake:mic", "fake:a.monitor"}));
  EXPECT_EQ(layer.default_output_id(), "fake:b");
  EXPECT_EQ(layer.default_input_id(), "fake:mic");

  // The setter accepts a monitor; it is the getter that filters it out.
  layer.set_default(Direction::Input, "fake:a.monitor");
  EXPECT_EQ(layer.default_input_id(), std::nullopt) << "a monitor is no default input";

  // Removing the default leaves no default.
  layer.remove_device("fake:b");
  EXPECT_EQ(layer.default_output_id(), std::nullopt);
}

TEST(FakeLayer, DefaultConfigCarriesScriptedFormatAndRange) {
  FakeLayer layer;
  FakeDevice d = output("fake:odd", "Odd", 96000);
  d.format = SampleFormat::I16;
  d.buffer_range = BufferRange{14, 4096};
  layer.add_device(d);
  FakeDevice unknown = output("fake:unknown", "Unknown");
  // With the range removed, default_config() has to pass on its absence instead of filling in the
  // default one.
  unknown.buffer_range.reset();
  layer.add_device(unknown);

  auto config = layer.default_config(Direction::Output, "fake:odd");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->sample_rate, 96000u);
  EXPECT_EQ(sample_format_name(config->format), "i16");
  ASSERT_TRUE(config->buffer_range);
  EXPECT_EQ(config->buffer_range->min_frames, 14u);
  EXPECT_EQ(config->buffer_range->max_frames, 4096u);
  EXPECT_FALSE(layer.default_config(Direction::Output, "fake:unknown")->buffer_range);

  // Devices are matched by id and direction, so an output's id is unknown among the inputs.
  auto missing = layer.default_config(Direction::Input, "fake:odd");  // wrong direction
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, AudioErrorKind::DeviceNotAvailable);
}

TEST(FakeLayer, EveryScriptedChangeRaisesTheGenerationAndNotifies) {
  FakeLayer layer;
  int notices = 0;
  std::uint64_t seen = 0;
  // Reading the generation inside the callback shows whether it was raised before or after the
  // notice.
  layer.set_change_callback([&] {
    ++notices;
    seen = layer.generation();
  });
  const std::uint64_t start = layer.generation();
  layer.add_device(output("fake:a", "A"));
  layer.rename_device("fake:a", "A2");
  layer.set_default(Direction::Output, "fake:a");
  layer.remove_device("fake:a");
  layer.set_connected(false);
  // Five scripted calls, one notice for each.
  EXPECT_EQ(notices, 5);
  EXPECT_EQ(layer.generation(), start + 5);
  EXPECT_EQ(seen, layer.generation());  // raised before the notice
}

TEST(FakeLayer, RendersWholeBuffersOnItsOwnClock) {
  FakeLayer layer(std::uint64_t{5'000'000'000});
  FakeDevice d = output("fake:a", "A");
  d.latency_frames = 480;  // 10 ms at 48 kHz
  layer.add_device(d);
  Renders r;
  auto stream = layer.open_output("fake:a", StreamConfig{48000, 2, 256}, r.callbacks());
  ASSERT_TRUE(stream);
  // No started stream exists to follow, so nothing is pumped and the clock stays at its start. The
  // check of the first wall time further down relies on that.
  EXPECT_EQ(layer.run_for(1000), 0u) << "a stream renders only once started";
  ASSERT_TRUE((*stream)->start());

  // Three buffers reach 768 frames, short of 1000, so a fourth is rendered and the count ends at
  // 1024.
  EXPECT_EQ(layer.run_for(1000), 1024u);  // four whole buffers
  ASSERT_EQ(r.timings.size(), 4u);
  for (std::size_t i = 0; i < r.timings.size(); ++i) {
    const StreamTiming& t = r.timings[i];
    EXPECT_EQ(r.sizes[i], 512u);
    EXPECT_EQ(t.frame, 256u * i);
    // 480 frames at 48000 Hz are 10,000,000 ns, ahead of the callback because this is an output.
    EXPECT_EQ(t.device_ns - t.callback_ns, 10'000'000u);
    // Wall time and host time must advance by the same amount.
    EXPECT_EQ(t.wall_ns - r.timings[0].wall_ns, t.callback_ns - r.timings[0].callback_ns);
    if (i > 0) {
      // One buffer lasts 5,333,333 ns, cut to whole nanoseconds by the same integer division the
      // layer uses.
      EXPECT_EQ(t.callback_ns - r.timings[i - 1].callback_ns, 256ull * 1'000'000'000 / 48000);
    }
  }
  // The first callback comes before the clock has moved, so it carries the wall start given to the
  // constructor.
  EXPECT_EQ(r.timings[0].wall_ns, 5'000'000'000u);
  EXPECT_EQ((*stream)->frames(), 1024u);
  EXPECT_EQ((*stream)->buffer_frames(), 256u);
  EXPECT_EQ((*stream)->latency_frames(), 480u);

  // A stall shows as a gap between callbacks.
  layer.advance_clock(1'500'000'000);
  layer.pump();
  // The fourth pump had already moved the clock by its own buffer, so the gap is the stall plus
  // one period: 1,505,333,333 ns.
  EXPECT_EQ(r.timings[4].callback_ns - r.timings[3].callback_ns, 1'500'000'000u + 256ull * 1'000'000'000 / 48000);
}

TEST(FakeLayer, OpenRefusesWhatCannotPlay) {
  struct Case {
    const char* name;
    std::string device;
    StreamConfig config;
    AudioErrorKind kind;
  };
  // Each row breaks one condition of an otherwise valid request. The two buffer sizes, 32 and
  // 16384, lie on either side of the default BufferRange.
  const Case cases[] = {
      {"unknown device", "fake:none", {48000, 2, 256}, AudioErrorKind::DeviceNotAvailable},
      {"input as output", "fake:mic", {48000, 2, 256}, AudioErrorKind::DeviceNotAvailable},
      {"no channels", "fake:a", {48000, 0, 256}, AudioErrorKind::InvalidConfig},
      {"rate zero", "fake:a", {0, 2, 256}, AudioErrorKind::InvalidConfig},
      {"buffer below range", "fake:a", {48000, 2, 32}, AudioErrorKind::InvalidConfig},
      {"buffer above range", "fake:a", {48000, 2, 16384}, AudioErrorKind::InvalidConfig},
  };
  FakeLayer layer;
  layer.add_device(output("fake:a", "A"));
  layer.add_device(input("fake:mic", "Mic"));
  for (const Case& c : cases) {
    Renders r;
    auto s = layer.open_output(c.device, c.config, r.callbacks());
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().kind, c.kind) << c.name;
  }
  // A refused open must not leave a stream behind in the layer's list.
  EXPECT_EQ(layer.live_streams(), 0u);

  layer.fail_next_open(AudioError{AudioErrorKind::Backend, "scripted failure"});
  Renders r;
  // The request itself is valid, as the same one succeeds right after, so the failure can come
  // only from the script.
  auto failed = layer.open_output("fake:a", {}, r.callbacks());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "scripted failure");
  EXPECT_TRUE(layer.open_output("fake:a", {}, r.callbacks())) << "only the next open fails";
}

TEST(FakeLayer, ScriptedErrorsReachTheStream) {
  struct Case {
    const char* name;
    std::function<void(FakeLayer&)> script;
    StreamErrorKind kind;
    bool ends;
  };
  // The first three rows end the stream, each by a different route; the under-run is reported and
  // the stream plays on. Its empty device id reaches both streams.
  const Case cases[] = {
      {"device removed", [](FakeLayer& l) { l.remove_device("fake:a"); }, StreamErrorKind::DeviceNotAvailable, true},
      {"route changed", [](FakeLayer& l) { l.inject_stream_error(StreamErrorKind::StreamInvalidated, "fake:a"); },
       StreamErrorKind::StreamInvalidated, true},
      {"server gone", [](FakeLayer& l) { l.set_connected(false); }, StreamErrorKind::StreamInvalidated, true},
      {"under-run", [](FakeLayer& l) { l.inject_stream_error(StreamErrorKind::Xrun); }, StreamErrorKind::Xrun, false},
  };
  for (const Case& c : cases) {
    FakeLayer layer;
    layer.add_device(output("fake:a", "A"));
    layer.add_device(output("fake:b", "B"));
    Renders on_a, on_b;
    auto a = layer.open_output("fake:a", StreamConfig{48000, 2, 128}, on_a.callbacks());
    auto b = layer.open_output("fake:b", StreamConfig{48000, 2, 128}, on_b.callbacks());
    ASSERT_TRUE(a && b);
    ASSERT_TRUE((*a)->start() && (*b)->start());
    // Gives both streams one buffer before the event, so the counts after the second pump show
    // which of them went on.
    layer.pump();
    c.script(layer);
    ASSERT_EQ(on_a.errors.size(), 1u) << c.name;
    EXPECT_EQ(on_a.errors[0].kind, c.kind) << c.name;
    layer.pump();
    // A stream that ended stays at the one buffer from before the event; a surviving one gets a
    // second.
    EXPECT_EQ(on_a.timings.size(), c.ends ? 1u : 2u) << c.name << ": a dead stream renders no more";
    EXPECT_EQ((*a)->failure().has_value(), c.ends) << c.name;
    // The removal names only the first device, so the second stream must see no error and keep
    // rendering.
    if (c.kind == StreamErrorKind::DeviceNotAvailable) {
      EXPECT_TRUE(on_b.errors.empty()) << "only the removed device's streams fail";
      EXPECT_EQ(on_b.timings.size(), 2u);
    }
    if (c.kind == StreamErrorKind::Xrun) {
      EXPECT_EQ((*a)->xruns(), 1u);
    }
  }
}

TEST(FakeLayer, DisconnectedServerListsNothingAndRefusesStreams) {
  FakeLayer layer;
  layer.add_device(output("fake:a", "A"));
  layer.set_default(Direction::Output, "fake:a");
  layer.set_connected(false);
  EXPECT_FALSE(layer.connected());
  EXPECT_TRUE(layer.output_devices().empty());
  EXPECT_EQ(layer.default_output_id(), std::nullopt);
  Renders r;
  auto s = layer.open_output("fake:a", {}, r.callbacks());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, AudioErrorKind::NotConnected);

  // Reconnecting needs no new scripting: the device and the default were hidden by the connection
  // flag, not deleted.
  layer.set_connected(true);
  EXPECT_EQ(ids(layer.output_devices()), (std::vector<std::string>{"fake:a"}));
  EXPECT_EQ(layer.default_output_id(), "fake:a");
}

TEST(FakeLayer, DroppedStreamGetsNoFurtherCallbacks) {
  FakeLayer layer;
  layer.add_device(output("fake:a", "A"));
  Renders r;
  {
    auto s = layer.open_output("fake:a", {}, r.callbacks());
    ASSERT_TRUE(s && (*s)->start());
    layer.pump();
  }
  EXPECT_FALSE(layer.pump()) << "nothing left to run";
  // The dropped stream has left the layer's list, so the removal finds none to report to and no
  // error arrives.
  layer.remove_device("fake:a");
  EXPECT_EQ(r.timings.size(), 1u);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(layer.opened_streams(), 1u);
}

TEST(FakeLayer, InputStreamsCaptureTheScriptedSignal) {
  FakeLayer layer;
  layer.add_device(input("fake:mic", "Mic"));
  // The signal returns its own frame number, so a skipped or repeated frame would show up as a
  // wrong value.
  layer.set_input_signal("fake:mic", [](std::uint64_t frame, std::uint16_t) { return static_cast<float>(frame); });
  std::vector<float> got;
  auto s = layer.open_input("fake:mic", StreamConfig{48000, 1, 64},
                            InputCallbacks{[&](std::span<const float> samples, const StreamTiming&) {
                                             got.insert(got.end(), samples.begin(), samples.end());
                                           },
                                           {}});
  ASSERT_TRUE(s && (*s)->start());
  // With no output open, run_for() follows the input. Four buffers of 64 frames are needed to
  // cover 200, which makes 256.
  EXPECT_EQ(layer.run_for(200), 256u);
  ASSERT_EQ(got.size(), 256u);
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<float>(i));
}

// The hooks capture nothing, so their counts are kept at namespace scope.
std::atomic<int> hook_depth{0};
std::atomic<int> hook_enters{0};
std::atomic<bool> hook_unbalanced{false};

// Entering expects a depth of 0 and leaving expects 1, so a nested or unmatched scope sets
// hook_unbalanced.
TEST(FakeLayer, ScopeHooksWrapOnlyTheUserCallback) {
  set_callback_scope_hooks({[]() noexcept {
                              if (hook_depth.fetch_add(1) != 0) hook_unbalanced = true;
                              hook_enters.fetch_add(1);
                            },
                            []() noexcept {
                              if (hook_depth.fetch_sub(1) != 1) hook_unbalanced = true;
                            }});
  FakeLayer layer;
  layer.add_device(output("fake:a", "A"));
  std::vector<int> depth_in_callback;
  auto s = layer.open_output("fake:a", StreamConfig{48000, 2, 64},
                             OutputCallbacks{[&](std::span<float>, const StreamTiming&) {
                                               depth_in_callback.push_back(hook_depth.load());
                                             },
                                             {}});
  ASSERT_TRUE(s && (*s)->start());
  // 192 frames in buffers of 64 make three render calls, and so three scopes.
  layer.run_for(64 * 3);
  layer.remove_device("fake:a");  // error delivery is outside the scope
  // The hooks are not tied to this layer, so they are removed before other tests run.
  set_callback_scope_hooks({});
  // The removal has already ended the stream, so this pump calls nothing and the count of enters
  // stays at 3.
  layer.pump();

  EXPECT_EQ(depth_in_callback, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(hook_enters.load(), 3);
  EXPECT_EQ(hook_depth.load(), 0);
  EXPECT_FALSE(hook_unbalanced.load());
}

TEST(FakeLayer, RecordsWhatTheOutputRenders) {
  struct Case {
    WavEncoding encoding;
    float tolerance;
  };
  // Floats must come back exactly. For 16-bit samples the allowance of 1/16384 is two steps of
  // 1/32768.
  for (const Case c : {Case{WavEncoding::Float32, 0.0f}, Case{WavEncoding::Pcm16, 1.0f / 16384}}) {
    // The process id keeps test processes running side by side from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("fake-layer-record-" + std::to_string(::getpid()) + ".wav");
    FakeLayer layer;
    layer.add_device(output("fake:a", "A", 44100));
    // Lives outside the callback, so the pattern runs on from one buffer to the next.
    std::uint64_t next = 0;
    auto s = layer.open_output("fake:a", StreamConfig{44100, 2, 128},
                               OutputCallbacks{[&](std::span<float> buffer, const StreamTiming&) {
                                                 for (std::size_t i = 0; i < buffer.size(); ++i) {
                                                   // A ramp from -1.00 to 0.99 that repeats every 200
                                                   // samples. Sample i of the stream depends on i
                                                   // alone, so the check below can work out the
                                                   // expected value again.
                                                   buffer[i] = static_cast<float>((next++ % 200)) / 100.0f - 1.0f;
                                                 }
                                               },
                                               {}});
    ASSERT_TRUE(s && (*s)->start());
    // Requested before the first pump, so the file starts at sample 0 of the ramp.
    ASSERT_TRUE(layer.record_output(path, c.encoding));
    layer.run_for(1000);
    ASSERT_TRUE(layer.finish_recording());
    // Finishing cleared the request, so this extra buffer must not lengthen the file.
    layer.run_for(128);  // not recorded

    auto wav = read_wav(path);
    ASSERT_TRUE(wav) << wav.error();
    EXPECT_EQ(wav->sample_rate, 44100u);
    EXPECT_EQ(wav->channels, 2);
    EXPECT_EQ(wav->encoding, c.encoding);
    // Eight buffers of 128 frames cover the 1000 requested: 1024 frames, or 2048 stereo samples.
    ASSERT_EQ(wav->samples.size(), 1024u * 2);
    for (std::size_t i = 0; i < wav->samples.size(); ++i) {
      ASSERT_NEAR(wav->samples[i], static_cast<float>(i % 200) / 100.0f - 1.0f, c.tolerance) << i;
    }
    std::filesystem::remove(path);
  }
}

TEST(FakeLayer, RecordingIntoAnUnwritableFolderFails) {
  FakeLayer layer;
  // The folder does not exist, so the test opening of the file fails at once and the error names
  // the path. No stream is needed for that.
  auto r = layer.record_output("/nonexistent-folder/out.wav", WavEncoding::Float32);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("/nonexistent-folder/out.wav"), std::string::npos);
}

TEST(FakeLayer, PacedThreadRendersUntilStopped) {
  FakeLayer layer;
  layer.add_device(output("fake:a", "A"));
  // Atomic because the paced thread increments it while the test reads it.
  std::atomic<int> calls{0};
  auto s = layer.open_output("fake:a", StreamConfig{48000, 2, 64},
                             OutputCallbacks{[&](std::span<float>, const StreamTiming&) { ++calls; }, {}});
  ASSERT_TRUE(s && (*s)->start());
  layer.start_paced();
  // Three buffers of 64 frames take about 4 ms. The long limit makes a stuck thread fail the test
  // instead of hanging it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (calls.load() < 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  layer.stop_paced();
  // stop_paced() has joined the thread by now, so this count is final.
  const int after_stop = calls.load();
  EXPECT_GE(after_stop, 3);
  // 20 ms would be time for about 15 more buffers, enough for a thread still running to show
  // itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls.load(), after_stop);
}

}  // namespace
}  // namespace chordova::platform::audio
