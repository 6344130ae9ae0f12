// Helpers for tests against a private PulseAudio daemon: polling, click
// onsets in a recording, and a fixture that opens the pulse device layer on
// the daemon with the real-time guard watching its callbacks.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/device.h"
#include "platform/audio/pulse_layer.h"
#include "testing/pulse_server.h"

namespace chordova::testing {

// The sink inputs of `application` on the server, each with whether it is
// corked, in the server's order.
std::vector<bool> sink_inputs_corked(const PulseServer& server, const std::string& application);

// Polls `done` every 5 ms for up to `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Frames where the first channel rises above `level` after at least `quiet`
// quieter frames.
std::vector<std::size_t> loud_onsets(const std::vector<float>& samples, std::size_t channels, float level,
                                     std::size_t quiet);

// The gaps between successive onsets (at least two): their median, and all of
// them listed for a failure message.
struct OnsetSpacing {
  double median = 0;
  std::string listed;
};
OnsetSpacing onset_spacing(const std::vector<std::size_t>& onsets);

// Starts a daemon with the given sinks (skips without one), opens the pulse
// layer on it, waits until it is connected and lists every sink, and installs
// the real-time guard as the callback scope hooks. TearDown removes the hooks
// and expects the guard clean, unless check_rt_guard ran already.
class PulseFixture : public ::testing::Test {
 protected:
  explicit PulseFixture(std::vector<NullSink> sinks, platform::audio::PulseOptions options = {});

  void SetUp() override;
  void TearDown() override;

  // Removes the hooks and expects nothing counted since SetUp; once.
  void check_rt_guard();

  std::unique_ptr<PulseServer> server;
  std::shared_ptr<platform::audio::DeviceLayer> layer;

 private:
  std::vector<NullSink> sinks_;
  platform::audio::PulseOptions options_;
  bool guard_checked_ = false;
};

}  // namespace chordova::testing
