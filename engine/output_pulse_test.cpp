// The engine's output on a private PulseAudio daemon with two null sinks:
// clicks reach the sink at their spacing, unloading the playing sink sets the
// device-lost cell, and choosing the other sink restarts the stream there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "engine/output_stream.h"
#include "engine/test_support.h"
#include "platform/audio/pulse_layer.h"
#include "testing/pulse_fixture.h"

namespace chordova::engine {
namespace {

using namespace std::chrono_literals;
using chordova::testing::NullSink;

using chordova::testing::eventually;
using chordova::testing::loud_onsets;

// Quick reconnection attempts.
platform::audio::PulseOptions fast_retry() {
  platform::audio::PulseOptions options;
  options.retry_first = 50ms;
  options.retry_longest = 200ms;
  return options;
}

class PulseOutput : public chordova::testing::PulseFixture {
 protected:
  PulseOutput()
      : PulseFixture({NullSink{"first", "First", 48000, 2}, NullSink{"second", "Second", 48000, 2}}, fast_retry()) {}

  // Waits for the first status record of the stream, then drains.
  static bool wait_for_status(Output& out) {
    return eventually([&] {
      bool any = false;
      while (out.rings->status.pop()) any = true;
      drain_disposal(*out.rings);
      return any;
    });
  }
};

TEST_F(PulseOutput, PlaysClicksAndFollowsTheChosenSink) {
  // No buffer size chosen: the server's own buffering, deep enough that a
  // loaded machine does not under-run it and move the clicks.
  auto opened = open_output(layer, SavedOutput{DeviceJson{"pulse:first", "First"}, 0});
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  Output out = std::move(*opened);
  ASSERT_TRUE(wait_for_status(out));
  ASSERT_TRUE(push_command(*out.rings, EngineCommand::load_song(test::song_with(120, 400, {}))));
  ASSERT_TRUE(push_command(*out.rings, EngineCommand::set_click(true)));
  ASSERT_TRUE(push_command(*out.rings, EngineCommand::simple(CommandTag::Play)));

  // The first clicks are heard after the stream's latency, once it is known.
  ASSERT_TRUE(eventually([&] { return output_info(out).latency_ms > 0; }));
  auto recorded = server->record("first.monitor", 2.5 + output_info(out).latency_ms / 1000.0, 48000, 2);
  ASSERT_TRUE(recorded.has_value()) << recorded.error();
  const auto clicks = loud_onsets(*recorded, 2, 0.01f, 4800);
  ASSERT_GE(clicks.size(), 4u) << "no clicks on the sink";
  const auto spacing = chordova::testing::onset_spacing(clicks);
  EXPECT_NEAR(spacing.median, 24000.0, 240.0) << spacing.listed;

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
  auto again = server->record("second.monitor", 2.5, 48000, 2);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_GE(loud_onsets(*again, 2, 0.01f, 4800).size(), 2u);
  EXPECT_GT(out.stats->callbacks.load(), 0u);
  stop_stream(out);
}

}  // namespace
}  // namespace chordova::engine
