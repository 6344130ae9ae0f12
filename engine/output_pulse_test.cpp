// The engine's output on a private PulseAudio daemon with two null sinks:
// clicks reach the sink at their spacing, unloading the playing sink sets the
// device-lost cell, and choosing the other sink restarts the stream there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "engine/output_stream.h"
#include "engine/test_support.h"
#include "platform/audio/pulse_layer.h"
#include "testing/pulse_server.h"
#include "testing/rt_guard.h"

namespace chordova::engine {
namespace {

using namespace std::chrono_literals;
using chordova::testing::NullSink;
using chordova::testing::PulseServer;

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Onset frames in the first channel of a recording: louder than `level`
// after at least `quiet` quieter frames.
std::vector<std::size_t> loud_onsets(const std::vector<float>& samples, std::size_t channels, float level,
                                     std::size_t quiet) {
  std::vector<std::size_t> found;
  std::size_t silent = quiet;
  for (std::size_t i = 0; i * channels < samples.size(); ++i) {
    if (std::fabs(samples[i * channels]) > level) {
      if (silent >= quiet) found.push_back(i);
      silent = 0;
    } else {
      ++silent;
    }
  }
  return found;
}

class PulseOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PulseServer::start({NullSink{"first", "First", 48000, 2}, NullSink{"second", "Second", 48000, 2}});
    if (!started) GTEST_SKIP() << "no private sound server: " << started.error();
    server = std::move(*started);
    platform::audio::PulseOptions options;
    options.server = server->server();
    options.retry_first = 50ms;
    options.retry_longest = 200ms;
    layer = platform::audio::open_pulse_layer(options);
    ASSERT_TRUE(eventually([&] { return layer->connected() && layer->output_devices().size() >= 2; }));
    platform::audio::set_callback_scope_hooks({&chordova::testing::rt_enter, &chordova::testing::rt_leave});
    chordova::testing::reset_rt_violations();
  }
  void TearDown() override {
    platform::audio::set_callback_scope_hooks({});
    if (server) {
      EXPECT_TRUE(chordova::testing::rt_clean());
    }
  }

  // Waits for the first status record of the stream, then drains.
  static bool wait_for_status(Output& out) {
    return eventually([&] {
      bool any = false;
      while (out.rings->status.pop()) any = true;
      drain_disposal(*out.rings);
      return any;
    });
  }

  std::unique_ptr<PulseServer> server;
  std::shared_ptr<platform::audio::DeviceLayer> layer;
};

TEST_F(PulseOutput, PlaysClicksAndFollowsTheChosenSink) {
  auto opened = open_output(layer, SavedOutput{DeviceJson{"pulse:first", "First"}, 512});
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  Output out = std::move(*opened);
  ASSERT_TRUE(wait_for_status(out));
  ASSERT_TRUE(push_command(*out.rings, EngineCommand::load_song(test::song_with(120, 400, {}))));
  ASSERT_TRUE(push_command(*out.rings, EngineCommand::set_click(true)));
  ASSERT_TRUE(push_command(*out.rings, EngineCommand::simple(CommandTag::Play)));

  auto recorded = server->record("first.monitor", 3.5, 48000, 2);
  ASSERT_TRUE(recorded.has_value()) << recorded.error();
  const auto clicks = loud_onsets(*recorded, 2, 0.01f, 4800);
  ASSERT_GE(clicks.size(), 4u) << "no clicks on the sink";
  // On a loaded machine the server pads a late buffer with silence, or the
  // recorder drops one, now and then; the typical spacing stays exact.
  std::vector<double> spacing;
  std::string listed;
  for (std::size_t i = 1; i < clicks.size(); ++i) {
    spacing.push_back(static_cast<double>(clicks[i] - clicks[i - 1]));
    listed += std::to_string(clicks[i] - clicks[i - 1]) + " ";
  }
  std::sort(spacing.begin(), spacing.end());
  EXPECT_NEAR(spacing[spacing.size() / 2], 24000.0, 240.0) << listed;

  // Unplug the playing sink: the stream reports the loss through the cell.
  const auto modules = server->pactl({"list", "short", "modules"});
  std::uint32_t first_module = 0;
  bool found = false;
  std::istringstream lines(modules.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("module-null-sink") != std::string::npos && line.find("sink_name=first") != std::string::npos) {
      first_module = static_cast<std::uint32_t>(std::stoul(line));
      found = true;
    }
  }
  ASSERT_TRUE(found) << modules.output;
  ASSERT_TRUE(server->unload_module(first_module));
  ASSERT_TRUE(out.wake->wait_for(5'000'000'000)) << "the watcher was not woken";
  EXPECT_EQ(out.stream_error->load(), static_cast<std::uint8_t>(StreamErrorCell::DeviceGone));

  // Choose the other sink: the stream starts there and the clicks go on.
  const auto changes = restart_output(out, SavedOutput{DeviceJson{"pulse:second", "Second"}, 256});
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].device->id, "pulse:second");
  EXPECT_EQ(out.stream_error->load(), 0);
  ASSERT_TRUE(wait_for_status(out));
  ASSERT_TRUE(push_command(*out.rings, EngineCommand::simple(CommandTag::Play)));
  auto again = server->record("second.monitor", 1.5, 48000, 2);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_GE(loud_onsets(*again, 2, 0.01f, 4800).size(), 2u);
  EXPECT_GT(out.stats->callbacks.load(), 0u);
  stop_stream(out);
}

}  // namespace
}  // namespace chordova::engine
