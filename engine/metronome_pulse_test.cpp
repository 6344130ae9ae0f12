// The metronome heard on a private PulseAudio daemon: at 120 BPM the clicks
// recorded from the sink's monitor are half a second apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/output_stream.h"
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

// Frames where the first channel rises above `level` after `quiet` quieter frames.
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

TEST(MetronomeOnPulse, ClicksAt120BpmAreHalfASecondApart) {
  auto started = PulseServer::start({NullSink{"speakers", "Speakers", 48000, 2}});
  if (!started) GTEST_SKIP() << "no private sound server: " << started.error();
  auto server = std::move(*started);
  platform::audio::PulseOptions options;
  options.server = server->server();
  std::shared_ptr<platform::audio::DeviceLayer> layer = platform::audio::open_pulse_layer(options);
  ASSERT_TRUE(eventually([&] { return layer->connected() && !layer->output_devices().empty(); }));
  platform::audio::set_callback_scope_hooks({&chordova::testing::rt_enter, &chordova::testing::rt_leave});
  chordova::testing::reset_rt_violations();

  auto opened = open_output(layer, SavedOutput{DeviceJson{"pulse:speakers", "Speakers"}, 256});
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

  auto recorded = server->record("speakers.monitor", 4.0, 48000, 2);
  stop_stream(out);
  platform::audio::set_callback_scope_hooks({});
  EXPECT_TRUE(chordova::testing::rt_clean());
  ASSERT_TRUE(recorded.has_value()) << recorded.error();
  const auto clicks = loud_onsets(*recorded, 2, 0.01f, 4800);
  ASSERT_GE(clicks.size(), 5u) << "too few clicks on the sink";
  // A loaded machine may pad or drop a buffer now and then; the median holds.
  std::vector<double> spacing;
  std::string listed;
  for (std::size_t i = 1; i < clicks.size(); ++i) {
    spacing.push_back(static_cast<double>(clicks[i] - clicks[i - 1]));
    listed += std::to_string(clicks[i] - clicks[i - 1]) + " ";
  }
  std::sort(spacing.begin(), spacing.end());
  EXPECT_NEAR(spacing[spacing.size() / 2] / 48000.0, 0.5, 0.005) << listed;
}

}  // namespace
}  // namespace chordova::engine
