// The metronome heard on a private PulseAudio daemon: at 120 BPM the clicks
// recorded from the sink's monitor are half a second apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/output_stream.h"
#include "platform/audio/pulse_layer.h"
#include "testing/pulse_fixture.h"

namespace chordova::engine {
namespace {

using namespace std::chrono_literals;
using chordova::testing::NullSink;

using chordova::testing::eventually;
using chordova::testing::loud_onsets;

class MetronomeOnPulse : public chordova::testing::PulseFixture {
 protected:
  MetronomeOnPulse() : PulseFixture({NullSink{"speakers", "Speakers", 48000, 2}}) {}
};

TEST_F(MetronomeOnPulse, ClicksAt120BpmAreHalfASecondApart) {
  // No buffer size chosen: the server's own buffering, deep enough that a
  // loaded machine does not under-run it and move the clicks.
  auto opened = open_output(layer, SavedOutput{DeviceJson{"pulse:speakers", "Speakers"}, 0});
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  Output out = std::move(*opened);
  ASSERT_TRUE(eventually([&] {  // the stream runs once its first status arrives
    bool any = false;
    while (out.rings->status.pop()) any = true;
    return any;
  }));
  MetronomeParams params;
  params.bpm = 120;
  params.count_in = 0;
  params.accents = 0b1111;  // every click alike
  ASSERT_TRUE(push_command(*out.rings, EngineCommand::start_metronome(1, params)));

  // The first clicks are heard after the stream's latency, once it is known.
  ASSERT_TRUE(eventually([&] { return output_info(out).latency_ms > 0; }));
  auto recorded = server->record("speakers.monitor", 3.0 + output_info(out).latency_ms / 1000.0, 48000, 2);
  stop_stream(out);
  check_rt_guard();
  ASSERT_TRUE(recorded.has_value()) << recorded.error();
  const auto clicks = loud_onsets(*recorded, 2, 0.01f, 4800);
  ASSERT_GE(clicks.size(), 5u) << "too few clicks on the sink";
  const auto spacing = chordova::testing::onset_spacing(clicks);
  EXPECT_NEAR(spacing.median / 48000.0, 0.5, 0.005) << spacing.listed;
}

}  // namespace
}  // namespace chordova::engine
