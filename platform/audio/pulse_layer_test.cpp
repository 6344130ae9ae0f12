// Against a private PulseAudio daemon with two null sinks, 48 and 44.1 kHz.
#include "platform/audio/pulse_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/test_temp_folder.h"
#include "testing/pulse_fixture.h"

namespace chordova::platform::audio {
namespace {

using namespace std::chrono_literals;
using chordova::testing::NullSink;
using chordova::testing::PulseServer;

using chordova::testing::eventually;

// One private daemon serves the whole suite, while each test gets a new layer connected to it.
// Tests may kill or stop the daemon, so SetUp brings it back before the next one. Streams are
// locals of the test bodies and therefore go before the layer, which dies with the fixture.
class PulseLayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = PulseServer::start({NullSink{"alpha", "Alpha 48", 48000, 2}, NullSink{"beta", "Beta 44", 44100, 2}});
    if (!started) {
      // Keeps the reason as text, because without a daemon every test is skipped in SetUp rather
      // than failed, and each skip prints it.
      skip_reason_ = new std::string(started.error());
      return;
    }
    server_ = started->release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "no private sound server: " << *skip_reason_;
    // Reached after a test that left the daemon stopped, such as the one that closes the layer and
    // then ends the server.
    if (!server_->running()) {
      ASSERT_TRUE(server_->restart());
    }
    PulseOptions options;
    options.server = server_->server();
    // Shorter pauses than the defaults of 100 ms and 2 s, so the tests that restart the server
    // wait less for the reconnection.
    options.retry_first = 50ms;
    options.retry_longest = 200ms;
    layer_ = open_pulse_layer(options);
    // Opening the layer also returns after a failed first attempt, so the connection has to be
    // waited for before a test may count on the device list.
    ASSERT_TRUE(eventually([&] { return layer_->connected(); }));
  }

  static PulseServer* server_;
  static std::string* skip_reason_;
  std::unique_ptr<DeviceLayer> layer_;
};

PulseServer* PulseLayerTest::server_ = nullptr;
std::string* PulseLayerTest::skip_reason_ = nullptr;

// Pins down how sinks become devices: the id is "pulse:" plus the sink's name, the shown name is
// its description, and rate and channels are the sink's own. The order matters too, since the
// checks index the list.
TEST_F(PulseLayerTest, ListsSinksWithNamesRatesAndTheDefault) {
  const auto outs = layer_->output_devices();
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0].id, "pulse:alpha");
  EXPECT_EQ(outs[0].name, "Alpha 48");
  EXPECT_EQ(outs[0].sample_rate, 48000u);
  EXPECT_EQ(outs[0].channels, 2);
  EXPECT_TRUE(outs[0].is_default);
  EXPECT_EQ(outs[1].id, "pulse:beta");
  EXPECT_EQ(outs[1].name, "Beta 44");
  EXPECT_EQ(outs[1].sample_rate, 44100u);
  EXPECT_FALSE(outs[1].is_default);
  EXPECT_EQ(layer_->default_output_id(), "pulse:alpha");

  EXPECT_TRUE(layer_->input_devices().empty()) << "monitors are left out";
  EXPECT_EQ(layer_->default_input_id(), std::nullopt) << "the server's default source is a monitor";
  // Each null sink brings a monitor source, so asking for monitors as well must turn the empty
  // input list into two entries.
  const auto monitors = layer_->input_devices(true);
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].id, "pulse:alpha.monitor");
  EXPECT_TRUE(monitors[0].is_monitor);

  // The suggested configuration follows the sink asked for, here 44100 Hz, and not the default
  // sink's 48000 Hz.
  auto config = layer_->default_config(Direction::Output, "pulse:beta");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->sample_rate, 44100u);
  EXPECT_EQ(config->format, SampleFormat::F32);
  ASSERT_TRUE(config->buffer_range);
  EXPECT_EQ(config->buffer_range->min_frames, 64u);
  EXPECT_EQ(config->buffer_range->max_frames, 8192u);
  EXPECT_EQ(layer_->default_config(Direction::Output, "pulse:nothing").error().kind,
            AudioErrorKind::DeviceNotAvailable);
}

TEST_F(PulseLayerTest, OpeningAMissingSinkFails) {
  // "other:alpha" names a sink that does exist, so it can only be refused for its prefix;
  // "pulse:nothing" has the right prefix and fails on the name.
  for (const char* id : {"pulse:nothing", "other:alpha", ""}) {
    auto s = layer_->open_output(id, StreamConfig{48000, 2, 256},
                                 OutputCallbacks{[](std::span<float>, const StreamTiming&) {}, {}});
    ASSERT_FALSE(s) << id;
    EXPECT_EQ(s.error().kind, AudioErrorKind::DeviceNotAvailable) << id;
  }
}

// A click every `spacing` frames on both channels.
struct ClickTrain {
  // In frames, not samples: a spacing of 4800 at 48000 Hz gives ten clicks a second whatever the
  // channel count.
  std::uint32_t spacing;
  std::uint16_t channels;
  // Atomic because the audio thread counts while the test thread polls.
  std::atomic<std::uint64_t> calls{0};
  // Used as a flag: it becomes 1 once any buffer was given a heard time later than its callback,
  // and stays so.
  std::atomic<std::uint32_t> latency_seen{0};

  // Places clicks by the stream's own frame count, so the train runs on evenly across buffers of
  // any size. With a spacing of 4800, a 256-frame buffer that starts at frame 4608 gets its click
  // at offset 192, since 4608 + 192 = 4800. Frame 0 is a click as well.
  void render(std::span<float> buffer, const StreamTiming& timing) {
    const std::size_t frames = buffer.size() / channels;
    for (std::size_t f = 0; f < frames; ++f) {
      const float v = (timing.frame + f) % spacing == 0 ? 0.9f : 0.0f;
      for (std::uint16_t c = 0; c < channels; ++c) buffer[f * channels + c] = v;
    }
    if (timing.device_ns > timing.callback_ns) latency_seen = 1;
    calls.fetch_add(1);
  }
};

// Frame positions of the recorded clicks (first channel).
std::vector<std::size_t> click_positions(const std::vector<float>& samples, std::uint16_t channels) {
  // Results are in frames, so positions from recordings with different channel counts compare
  // directly. An incomplete frame at the end of the samples is ignored.
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + channels <= samples.size(); i += channels) {
    // The threshold lies between silence and the click's 0.9. A loud frame within 10 frames of the
    // last accepted one belongs to the same click: loud frames at 4800 and 4801 yield only 4800.
    if (samples[i] > 0.5f && (at.empty() || i / channels - at.back() > 10)) at.push_back(i / channels);
  }
  return at;
}

// Plays clicks into each sink, records the sink's monitor and measures the gaps. A stream run at
// the wrong rate or resampled on the way would show as gaps other than a tenth of the rate.
TEST_F(PulseLayerTest, ClickTrainPlaysAtTheStreamRate) {
  struct Case {
    const char* sink;
    std::uint32_t rate;
  };
  for (const Case c : {Case{"alpha", 48000}, Case{"beta", 44100}}) {
    // Declared before the stream, whose callback holds a reference to it, so it is destroyed after
    // the stream.
    ClickTrain clicks{c.rate / 10, 2};
    // The deepest buffer the layer takes, so that a loaded machine rarely
    // under-runs it.
    auto stream = layer_->open_output(std::string("pulse:") + c.sink, StreamConfig{c.rate, 2, kMaxBufferFrames},
                                      OutputCallbacks{[&](std::span<float> b, const StreamTiming& t) {
                                                        clicks.render(b, t);
                                                      },
                                                      {}});
    ASSERT_TRUE(stream) << stream.error().text();
    EXPECT_EQ((*stream)->sample_rate(), c.rate);
    ASSERT_TRUE((*stream)->start());
    // Several callbacks must have run before the server is asked, so that the stream is already
    // playing there and the recording does not begin in the silence before the start.
    ASSERT_TRUE(eventually([&] { return clicks.calls.load() > 4; })) << c.sink;
    // The server sees the stream as f32 at the requested rate.
    const std::string inputs = server_->pactl({"list", "short", "sink-inputs"}).output;
    EXPECT_NE(inputs.find("float32le 2ch " + std::to_string(c.rate) + "Hz"), std::string::npos) << inputs;

    // Taken just before recording, so that under-runs from the stream's start cannot excuse a
    // click misplaced later.
    const std::uint64_t xruns_before = (*stream)->xruns();
    auto recorded = server_->record(std::string(c.sink) + ".monitor", 1.0, c.rate, 2);
    ASSERT_TRUE(recorded) << recorded.error();
    const auto at = click_positions(*recorded, 2);
    ASSERT_GE(at.size(), 5u) << c.sink << ": " << recorded->size() / 2 << " frames recorded";
    // An under-run (a loaded machine) inserts silence; only it may move a click.
    std::uint64_t off = 0;
    for (std::size_t i = 1; i < at.size(); ++i) {
      // Two frames of slack either way. At 48000 Hz the expected gap is 4800, so 4802 passes and
      // 4803 counts as out of place.
      if (std::abs(static_cast<double>(at[i] - at[i - 1]) - c.rate / 10.0) > 2.0) ++off;
    }
    // The notice of an under-run near the end may still be on its way.
    EXPECT_TRUE(eventually([&] { return off <= (*stream)->xruns() - xruns_before; }))
        << c.sink << ": " << off << " clicks out of place, " << (*stream)->xruns() - xruns_before << " under-runs";
    // Under-runs excuse single clicks, but not a recording that is mostly wrong: with ten clicks
    // found, at most four gaps may be off.
    EXPECT_LT(off, at.size() / 2) << c.sink;
    EXPECT_EQ(clicks.latency_seen.load(), 1u) << "the heard time lies after the call";
    // The latest buffer may have been written late (an under-run) with no delay.
    EXPECT_TRUE(eventually([&] { return (*stream)->latency_frames() > 0; })) << c.sink;
    ASSERT_TRUE((*stream)->buffer_frames());
    // The size asked for must come back unchanged, even at the upper limit.
    EXPECT_EQ(*(*stream)->buffer_frames(), kMaxBufferFrames);
  }
}

// Each buffer's heard time comes from its place in the stream and the
// server's timing reports, not from the moment its callback ran: successive
// buffers with no report taken in between are heard exactly their frames
// apart. Only pairs across a report, before the first one, or with a buffer
// already due when written (its delay cut to nothing, under load) may differ,
// and those are left out; what is left cannot depend on how busy the machine is.
TEST_F(PulseLayerTest, HeardTimesFollowTheFramesBetweenTimingReports) {
  struct Buffer {
    // Here reports is the stream's count of timing reports when the buffer was rendered. Two
    // buffers with the same count had no report between them.
    std::uint64_t device_ns, frame, reports;
    bool due;
  };
  // Follows the buffers of one stream, on its audio thread.
  struct Pairs {
    std::optional<Buffer> last;
    // Time and first frame of the callback in progress. One callback can fill several buffers,
    // which then share callback_ns but differ in frame.
    std::uint64_t callback_ns = 0, callback_frame = 0;
    // The only counter the test thread reads while audio runs, hence atomic. The plain ones beside
    // it are read after the stream is gone.
    std::atomic<std::uint64_t> compared{0};
    std::uint64_t moved = 0, across = 0, due = 0;
    std::string first_moved;

    void add(const StreamTiming& t, std::uint64_t reports) {
      // A changed callback_ns marks the first buffer of a new callback, whose frame becomes the
      // base for the due check below.
      if (t.callback_ns != callback_ns) {
        callback_ns = t.callback_ns;
        callback_frame = t.frame;
      }
      // A buffer is due when its heard time holds no delay at all, only the frames rendered before
      // it in the same callback. If the callback began at frame 1000, the buffer at frame 1128 is
      // due when heard exactly 128 × 10^9 / 48000 = 2666666 ns after callback_ns.
      const Buffer b{t.device_ns, t.frame, reports,
                     t.device_ns == t.callback_ns + (t.frame - callback_frame) * 1'000'000'000ull / 48000};
      if (last) {
        // Comes first, so a pair with a due buffer is left out even if no report fell between the
        // two.
        if (b.due || last->due) {
          ++due;
        } else if (b.reports != last->reports || b.reports == 0) {
          // A count of zero means no report has come yet, so there is nothing to base an exact
          // heard time on.
          ++across;
        } else {
          // What the frames alone demand: 128 frames at 48000 Hz are about 2666667 ns.
          const double apart_ns = static_cast<double>(b.frame - last->frame) * 1e9 / 48000.0;
          const double heard_ns = static_cast<double>(b.device_ns) - static_cast<double>(last->device_ns);
          // The 10 ns allow for rounding to whole nanoseconds. The increment runs only for a pair
          // beyond that, and the text is written just for the first such pair.
          if (std::abs(heard_ns - apart_ns) > 10.0 && moved++ == 0) {
            first_moved = "frame " + std::to_string(b.frame) + ": heard " + std::to_string(heard_ns) +
                          " ns after the buffer before, " + std::to_string(apart_ns) + " ns of frames";
          }
          // Counts moved pairs too, so a stream with wrong heard times still reaches the wanted
          // number and fails on the moved count instead of timing out.
          compared.fetch_add(1);
        }
      }
      // Runs for left-out buffers as well, so each buffer is compared with its direct predecessor
      // and not with one further back.
      last = b;
    }
  };
  for (const std::uint32_t frames : {128u, 1024u}) {
    Pairs pairs;
    // The callback needs the Stream, which the test only holds once open_output has returned.
    // While this is null the callback writes silence and compares nothing.
    std::atomic<Stream*> playing{nullptr};
    auto stream = layer_->open_output("pulse:alpha", StreamConfig{48000, 2, frames},
                                      OutputCallbacks{[&](std::span<float> b, const StreamTiming& t) {
                                                        std::fill(b.begin(), b.end(), 0.0f);
                                                        if (Stream* s = playing.load()) pairs.add(t, s->timing_reports());
                                                      },
                                                      {}});
    ASSERT_TRUE(stream);
    playing.store(stream->get());
    ASSERT_TRUE((*stream)->start());
    // A second's worth of compared pairs, however long that takes.
    const std::uint64_t wanted = 48000 / frames;
    const bool enough = eventually([&] { return pairs.compared.load() >= wanted; }, 30s);
    playing.store(nullptr);
    // The stream goes before the results are looked at, because the audio thread writes the plain
    // counters and first_moved without a lock.
    stream->reset();
    ASSERT_TRUE(enough) << frames << " frames: " << pairs.compared.load() << " pairs compared, " << pairs.across
                        << " across reports, " << pairs.due << " with a buffer due";
    EXPECT_EQ(pairs.moved, 0u) << frames << " frames: of " << pairs.compared.load() << " pairs, " << pairs.moved
                               << " were not heard their frames apart; first at " << pairs.first_moved;
  }
}

// The layer's sink inputs (not the keepers').
std::vector<bool> sink_inputs_corked(const PulseServer& server) {
  // Picks them by client name, which is the default of PulseOptions::client_name; the fixture must
  // leave that unchanged for this to find anything.
  return chordova::testing::sink_inputs_corked(server, "Chordova");
}

// A stream whose quiet callback says so rests corked, its buffer widened so
// that the sink slows down; resume() plays on at once on a new server stream,
// the render callback's frames counting on, and heard times are found again
// from the new stream's reports. A rest without resume loses no command.
TEST_F(PulseLayerTest, AQuietOutputRestsCorkedAndResumesOnANewStream) {
  // 0 leaves the buffering to the server; the others are a very small and a middling chosen size.
  for (const std::uint32_t frames : {0u, 64u, 512u}) {
    std::atomic<bool> quiet{false};
    std::atomic<std::uint64_t> rendered{0};
    std::atomic<std::uint64_t> last_frame{0};
    std::atomic<bool> frames_continue{true};
    auto stream = layer_->open_output(
        "pulse:alpha", StreamConfig{48000, 2, frames},
        OutputCallbacks{[&](std::span<float> b, const StreamTiming& t) {
                          std::fill(b.begin(), b.end(), 0.0f);
                          // The frame given must equal the frames rendered so far. A count that
                          // restarted or skipped at the rest would clear the flag for good.
                          if (t.frame != rendered.load()) frames_continue = false;
                          rendered.fetch_add(b.size() / 2);
                          last_frame = t.frame;
                        },
                        {},
                        [&] { return quiet.load(); }});
    ASSERT_TRUE(stream);
    Stream& s = **stream;
    ASSERT_TRUE(s.start());
    // Waits for a tenth of a second of audio, 4800 frames at 48000 Hz, and for a first timing
    // report, so the rest begins from a stream in full play.
    ASSERT_TRUE(eventually([&] { return rendered.load() > 4800 && s.timing_reports() > 0; }, 30s)) << frames;
    EXPECT_FALSE(s.resting());
    EXPECT_EQ(sink_inputs_corked(*server_), std::vector<bool>{false});

    quiet = true;
    ASSERT_TRUE(eventually([&] { return s.resting(); })) << frames;
    // The layer's own state and the server's are polled separately, since the server may show the
    // cork later than resting() does.
    ASSERT_TRUE(eventually([&] { return sink_inputs_corked(*server_) == std::vector<bool>{true}; })) << frames;
    const std::uint64_t at_rest = rendered.load();
    // Cleared before resume(), as the resumed stream would otherwise be told it is quiet and could
    // go straight back to rest.
    quiet = false;
    s.resume();
    EXPECT_FALSE(s.resting());
    ASSERT_TRUE(eventually([&] { return rendered.load() > at_rest + 4800; }, 30s)) << frames;
    EXPECT_EQ(sink_inputs_corked(*server_), std::vector<bool>{false}) << "the rested stream is gone";
    EXPECT_TRUE(frames_continue.load()) << frames;
    EXPECT_EQ(s.frames(), rendered.load());
    ASSERT_TRUE(eventually([&] { return s.timing_reports() > 0; }, 30s)) << frames << ": no heard times after resume";
    s.resume();  // not resting: nothing happens
    // A further resume() must not create another server stream beside the playing one.
    EXPECT_EQ(sink_inputs_corked(*server_).size(), 1u);
    stream->reset();
    EXPECT_TRUE(eventually([&] { return sink_inputs_corked(*server_).empty(); }));
  }
}

// The error arrives off the audio thread: a handler that blocks stalls no stream.
TEST_F(PulseLayerTest, UnloadingThePlayingSinkReportsDeviceLostWithoutStallingAudio) {
  // A sink of its own, so that unloading it leaves alpha and beta in place for the second stream
  // here and for the other tests.
  auto module = server_->add_null_sink(NullSink{"gamma", "Gamma", 48000, 2});
  ASSERT_TRUE(module) << module.error();
  ASSERT_TRUE(eventually([&] {
    for (const auto& d : layer_->output_devices()) {
      if (d.id == "pulse:gamma") return true;
    }
    return false;
  }));

  std::atomic<std::thread::id> audio_thread{};
  std::atomic<std::thread::id> error_thread{};
  std::atomic<int> lost{0};
  // The gate holds the error handler until the test opens it. Mutex, condition and flag are
  // declared before the streams, so they outlive the handler that uses them.
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool release = false;
  auto doomed = layer_->open_output(
      "pulse:gamma", StreamConfig{48000, 2, 256},
      OutputCallbacks{[&](std::span<float> b, const StreamTiming&) {
                        audio_thread = std::this_thread::get_id();
                        std::fill(b.begin(), b.end(), 0.0f);
                      },
                      [&](const StreamError& e) {
                        if (e.kind != StreamErrorKind::DeviceNotAvailable) return;
                        error_thread = std::this_thread::get_id();
                        // Counted before the handler blocks, so the test learns of the notice
                        // while the handler is still held.
                        lost.fetch_add(1);
                        std::unique_lock lock(gate_mutex);
                        // Bounded, because a failed ASSERT leaves the test without opening the
                        // gate, and the handler must then still come to an end.
                        gate.wait_for(lock, 10s, [&] { return release; });
                      }});
  ASSERT_TRUE(doomed) << doomed.error().text();
  ASSERT_TRUE((*doomed)->start());
  std::atomic<std::uint64_t> other_calls{0};
  auto other = layer_->open_output("pulse:alpha", StreamConfig{48000, 2, 256},
                                   OutputCallbacks{[&](std::span<float> b, const StreamTiming&) {
                                                     std::fill(b.begin(), b.end(), 0.0f);
                                                     other_calls.fetch_add(1);
                                                   },
                                                   {}});
  ASSERT_TRUE(other && (*other)->start());
  // Both streams have to be playing first, or the later checks could pass on a stream that had not
  // begun.
  ASSERT_TRUE(eventually([&] { return (*doomed)->frames() > 0 && other_calls.load() > 0; }));

  ASSERT_TRUE(server_->unload_module(*module));
  ASSERT_TRUE(eventually([&] { return lost.load() == 1; })) << "no device-lost notice";
  EXPECT_EQ((*doomed)->failure(), StreamErrorKind::DeviceNotAvailable);
  EXPECT_NE(error_thread.load(), audio_thread.load());
  // The handler is still blocked; the audio thread goes on.
  const std::uint64_t before = other_calls.load();
  // The 5 s allowed here are shorter than the handler's 10 s wait, so these callbacks cannot be
  // ones that only came after the handler gave up.
  EXPECT_TRUE(eventually([&] { return other_calls.load() > before + 3; }, 5s));
  {
    // Set under the mutex the handler waits with, so the change cannot slip between its check of
    // the flag and its going to sleep.
    std::lock_guard lock(gate_mutex);
    release = true;
  }
  gate.notify_all();
  EXPECT_TRUE(eventually([&] {
    for (const auto& d : layer_->output_devices()) {
      if (d.id == "pulse:gamma") return false;
    }
    return true;
  }));
}

TEST_F(PulseLayerTest, PlugAndUnplugRaiseChangeNotices) {
  // Each notice looks at the list: a notice still on its way from connecting
  // cannot pass for the plug's, nor the plug's own for the unplug's.
  std::atomic<int> with_delta{0};
  // Counts only notices that find delta gone after it was once listed; a notice from before the
  // plug raises neither counter.
  std::atomic<int> without_delta_after{0};
  // The callback lists devices itself, so this also requires that the layer can be queried from
  // within a change notice.
  layer_->set_change_callback([&] {
    bool listed = false;
    for (const auto& d : layer_->output_devices()) listed = listed || d.id == "pulse:delta";
    if (listed) {
      with_delta.fetch_add(1);
    } else if (with_delta.load() > 0) {
      without_delta_after.fetch_add(1);
    }
  });
  const std::uint64_t before = layer_->generation();
  auto module = server_->add_null_sink(NullSink{"delta", "Delta", 96000, 1});
  ASSERT_TRUE(module);
  ASSERT_TRUE(eventually([&] { return with_delta.load() > 0; }));
  EXPECT_GT(layer_->generation(), before);
  bool found = false;
  for (const auto& d : layer_->output_devices()) {
    if (d.id == "pulse:delta") {
      found = true;
      // Rate and channel count differ from both standing sinks, so values copied from another
      // entry would be noticed.
      EXPECT_EQ(d.sample_rate, 96000u);
      EXPECT_EQ(d.channels, 1);
    }
  }
  EXPECT_TRUE(found);
  ASSERT_TRUE(server_->unload_module(*module));
  EXPECT_TRUE(eventually([&] { return without_delta_after.load() > 0; }));
  // The callback refers to locals of this test, while the layer lives on until the fixture is
  // destroyed.
  layer_->set_change_callback({});
}

TEST_F(PulseLayerTest, InputStreamCapturesAMonitor) {
  std::atomic<std::uint64_t> loud{0};
  // The input is opened and started before the output, so it is already listening when the first
  // click plays.
  auto in = layer_->open_input("pulse:beta.monitor", StreamConfig{44100, 2, 512},
                               InputCallbacks{[&](std::span<const float> s, const StreamTiming&) {
                                                for (float v : s) {
                                                  if (v > 0.5f) loud.fetch_add(1);
                                                }
                                              },
                                              {}});
  ASSERT_TRUE(in) << in.error().text();
  ASSERT_TRUE((*in)->start());
  ClickTrain clicks{4410, 2};
  auto out = layer_->open_output("pulse:beta", StreamConfig{44100, 2, 256},
                                 OutputCallbacks{[&](std::span<float> b, const StreamTiming& t) { clicks.render(b, t); },
                                                 {}});
  ASSERT_TRUE(out && (*out)->start());
  // A click is loud on both channels, so four loud samples stand for two whole clicks.
  EXPECT_TRUE(eventually([&] { return loud.load() >= 4; })) << "the clicks reach the input";
  EXPECT_GT((*in)->frames(), 0u);
}

TEST_F(PulseLayerTest, InputStreamCapturesAMicrophoneSource) {
  auto module = server_->add_pipe_source(NullSink{"mic", "Pipe Mic", 48000, 1});
  ASSERT_TRUE(module) << module.error();
  ASSERT_TRUE(eventually([&] {
    const auto inputs = layer_->input_devices();
    // Without monitors the pipe source is the only input, which is why exactly one entry is
    // expected.
    return inputs.size() == 1 && inputs[0].id == "pulse:mic" && inputs[0].name == "Pipe Mic" && !inputs[0].is_monitor;
  }));
  auto config = layer_->default_config(Direction::Input, "pulse:mic");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->sample_rate, 48000u);
  EXPECT_EQ(config->channels, 1);

  std::mutex got_mutex;
  std::vector<float> got;
  auto in = layer_->open_input("pulse:mic", StreamConfig{48000, 1, 256},
                               InputCallbacks{[&](std::span<const float> s, const StreamTiming&) {
                                                std::lock_guard lock(got_mutex);  // test only
                                                got.insert(got.end(), s.begin(), s.end());
                                              },
                                              {}});
  ASSERT_TRUE(in) << in.error().text();
  ASSERT_TRUE((*in)->start());
  std::vector<float> ramp(48000);
  // A sawtooth from 0.1 up to 0.595, repeating every 100 samples. It stays above the 0.05 used
  // below, so fed samples can be told from silence.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 100) / 200.0f + 0.1f;
  ASSERT_TRUE(server_->feed_source("mic", ramp));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(got_mutex);
    return std::count_if(got.begin(), got.end(), [](float v) { return v > 0.05f; }) > 1000;
  }));
  // The stream is dropped before its source is unloaded, so no device-lost notice can arise while
  // the test ends.
  in->reset();
  ASSERT_TRUE(server_->unload_module(*module));
}

TEST_F(PulseLayerTest, ReconnectsAfterTheServerRestarts) {
  std::atomic<int> invalidated{0};
  auto stream = layer_->open_output("pulse:alpha", StreamConfig{48000, 2, 256},
                                    OutputCallbacks{[](std::span<float> b, const StreamTiming&) {
                                                      std::fill(b.begin(), b.end(), 0.0f);
                                                    },
                                                    [&](const StreamError& e) {
                                                      if (e.kind == StreamErrorKind::StreamInvalidated) ++invalidated;
                                                    }});
  ASSERT_TRUE(stream && (*stream)->start());
  ASSERT_TRUE(eventually([&] { return (*stream)->frames() > 0; }));
  const std::uint64_t before = layer_->generation();

  server_->kill();
  // The layer learns of the loss on its own thread, so the checks below wait until it has.
  ASSERT_TRUE(eventually([&] { return !layer_->connected(); }));
  EXPECT_TRUE(eventually([&] { return invalidated.load() == 1; })) << "the stream must be rebuilt";
  EXPECT_TRUE(layer_->output_devices().empty());
  // While disconnected the answer is NotConnected and not DeviceNotAvailable: the sink's name is
  // not what is wrong.
  EXPECT_EQ(layer_->open_output("pulse:alpha", {}, OutputCallbacks{[](std::span<float>, const StreamTiming&) {}, {}})
                .error()
                .kind,
            AudioErrorKind::NotConnected);

  ASSERT_TRUE(server_->restart());
  ASSERT_TRUE(eventually([&] { return layer_->connected(); })) << "no reconnection";
  EXPECT_GT(layer_->generation(), before);
  // Read without waiting, so the device list must already be filled when connected() turns true.
  EXPECT_EQ(layer_->output_devices().size(), 2u);
  auto again = layer_->open_output("pulse:alpha", StreamConfig{48000, 2, 256},
                                   OutputCallbacks{[](std::span<float> b, const StreamTiming&) {
                                                     std::fill(b.begin(), b.end(), 0.0f);
                                                   },
                                                   {}});
  ASSERT_TRUE(again && (*again)->start());
  EXPECT_TRUE(eventually([&] { return (*again)->frames() > 0; }));
  stream->reset();  // a stream of the lost connection drops cleanly
}

TEST_F(PulseLayerTest, ConnectsWhenTheServerAppearsLater) {
  // The fixture's layer goes first, so that the only layer at work is one that has never seen a
  // server.
  layer_.reset();
  server_->stop();
  PulseOptions options;
  options.server = server_->server();
  options.retry_first = 50ms;
  options.retry_longest = 200ms;
  auto layer = open_pulse_layer(options);
  EXPECT_FALSE(layer->connected());
  EXPECT_TRUE(layer->output_devices().empty());
  EXPECT_EQ(layer->default_output_id(), std::nullopt);

  ASSERT_TRUE(server_->restart());
  ASSERT_TRUE(eventually([&] { return layer->connected(); }));
  EXPECT_EQ(layer->output_devices().size(), 2u);
  EXPECT_EQ(layer->default_output_id(), "pulse:alpha");
}

// A server that stops answering must not hold the caller (the output watcher
// holds its lock while it lists devices).
TEST_F(PulseLayerTest, FrozenServerDoesNotHoldTheCaller) {
  // A stopped process keeps its socket open, so the layer sees no lost connection, only requests
  // that get no answer.
  ASSERT_EQ(::kill(server_->pid(), SIGSTOP), 0);
  // Runs on another thread so that the wait can be given a limit here.
  auto listing = std::async(std::launch::async, [&] { return layer_->output_devices(); });
  // Only recorded for now. The server must be continued before any assertion can leave the test,
  // since the destructor of a std::async future waits for its task and later tests need a running
  // server.
  const bool answered = listing.wait_for(15s) == std::future_status::ready;
  ::kill(server_->pid(), SIGCONT);
  ASSERT_TRUE(answered) << "still waiting for a stopped server";
  // Giving up yields an empty list, not the devices known from before.
  EXPECT_TRUE(listing.get().empty());
  EXPECT_TRUE(eventually([&] { return layer_->output_devices().size() == 2; })) << "works again once resumed";
}

// A size asked for is the period the server runs the stream at; none asked
// for leaves the buffering to the server, whose default is far larger than
// any choice (64-frame wake-ups keep a sound server busy while idle).
TEST_F(PulseLayerTest, AChosenSizeAppliesExactlyAndNoneLeavesTheServersDefault) {
  for (std::uint32_t frames : {0u, 64u, 128u, 256u, 512u}) {
    SCOPED_TRACE(frames);
    auto stream = layer_->open_output("pulse:alpha", StreamConfig{48000, 2, frames},
                                      OutputCallbacks{[](std::span<float> b, const StreamTiming&) {
                                                        std::fill(b.begin(), b.end(), 0.0f);
                                                      },
                                                      {}});
    ASSERT_TRUE(stream && (*stream)->start());
    // The size is optional and may not be known right after start(), so it is waited for together
    // with the first frames.
    ASSERT_TRUE(eventually([&] { return (*stream)->buffer_frames().has_value() && (*stream)->frames() > 0; }));
    if (frames == 0) {
      // 512 is the largest size chosen in this test, so the server's own buffering must exceed
      // every one of them.
      EXPECT_GT(*(*stream)->buffer_frames(), 512u);
    } else {
      EXPECT_EQ(*(*stream)->buffer_frames(), frames);
    }
  }
}

// The end of a run: once close returned no callback of the layer runs, and
// the server ending then is neither logged as a loss nor a change.
TEST_F(PulseLayerTest, ClosingEndsEveryCallbackAndTheServersEndIsQuiet) {
  base::TestTempFolder logs;
  // The log goes to a folder of this test, so its text can be searched at the end for a reported
  // loss.
  base::start_file_log(logs.path(), std::nullopt);
  std::atomic<int> renders{0}, errors{0}, changes{0};
  layer_->set_change_callback([&] { ++changes; });
  auto stream = layer_->open_output("pulse:alpha", StreamConfig{48000, 2, 256},
                                    OutputCallbacks{[&](std::span<float> b, const StreamTiming&) {
                                                      std::fill(b.begin(), b.end(), 0.0f);
                                                      ++renders;
                                                    },
                                                    [&](const StreamError&) { ++errors; }});
  ASSERT_TRUE(stream && (*stream)->start());
  ASSERT_TRUE(eventually([&] { return renders.load() > 0; }));

  layer_->close();
  // Taken directly after close() returned; a callback still running then would raise the counts
  // later and fail the comparisons below.
  const int rendered = renders.load();
  const int changed = changes.load();
  server_->stop();
  // Had the layer still run, the loss would show within this time; passing
  // does not depend on it.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(renders.load(), rendered);
  EXPECT_EQ(changes.load(), changed);
  // The stream was still playing when the layer closed, yet neither the close nor the server's end
  // may reach its error handler.
  EXPECT_EQ(errors.load(), 0);
  EXPECT_FALSE(layer_->connected());
  EXPECT_TRUE(layer_->output_devices().empty());
  EXPECT_EQ(layer_->open_output("pulse:alpha", {}, OutputCallbacks{[](std::span<float>, const StreamTiming&) {}, {}})
                .error()
                .kind,
            AudioErrorKind::NotConnected);
  // A stream may outlive the close of its layer, and dropping it then must still work.
  stream->reset();
  layer_->close();  // a second time does nothing

  // Logging ends before the file is read, so the text searched is complete.
  base::stop_file_log();
  std::ifstream in(logs.path() / "Chordova.log");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("connection lost"), std::string::npos) << text;
}

// At namespace scope because the hooks are lambdas without captures and can reach nothing local.
// Depth is 1 inside a render callback and 0 outside.
std::atomic<int> scope_depth{0};
std::atomic<int> scope_enters{0};
std::atomic<bool> scope_wrong{false};

TEST_F(PulseLayerTest, ScopeHooksRunAroundTheRenderCallbackOnly) {
  set_callback_scope_hooks({[]() noexcept {
                              // fetch_add returns the old value, so anything but 0 means a scope
                              // was entered while another was open. The leaving hook likewise
                              // expects 1.
                              if (scope_depth.fetch_add(1) != 0) scope_wrong = true;
                              scope_enters.fetch_add(1);
                            },
                            []() noexcept {
                              if (scope_depth.fetch_sub(1) != 1) scope_wrong = true;
                            }});
  std::atomic<bool> outside{false};
  {
    auto stream = layer_->open_output("pulse:alpha", StreamConfig{48000, 2, 128},
                                      OutputCallbacks{[&](std::span<float> b, const StreamTiming&) {
                                                        // Seen from inside the callback, the entering hook
                                                        // must have run and the leaving one not yet.
                                                        if (scope_depth.load() != 1) outside = true;
                                                        std::fill(b.begin(), b.end(), 0.0f);
                                                      },
                                                      {}});
    ASSERT_TRUE(stream && (*stream)->start());
    EXPECT_TRUE(eventually([&] { return scope_enters.load() > 5; }));
  }
  // The hooks are removed after the stream's block has ended, so that no callback is entered with
  // a hook and left without one, which would keep the depth at 1.
  set_callback_scope_hooks({});
  EXPECT_FALSE(outside.load());
  EXPECT_FALSE(scope_wrong.load());
  EXPECT_EQ(scope_depth.load(), 0);
}

}  // namespace
}  // namespace chordova::platform::audio
