/*
 * Gives tests a private sound server with the pulse device layer open on it, and small helpers
 * that read results back. SetUp starts the server, opens the layer on its address, waits for the
 * sinks and then installs the real-time hooks; the check at the end takes the hooks off before it
 * judges the counts.
 */
#include "testing/pulse_fixture.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "testing/rt_guard.h"

namespace chordova::testing {

std::vector<bool> sink_inputs_corked(const PulseServer& server, const std::string& application) {
  std::vector<bool> out;
  const std::string text = server.pactl({"list", "sink-inputs"}).output;
  const std::string named = "application.name = \"" + application + "\"";
  for (std::size_t at = text.find("Sink Input #"); at != std::string::npos;) {
    const std::size_t next = text.find("Sink Input #", at + 1);
    const std::string block = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
    const std::size_t corked = block.find("Corked: ");
    if (block.find(named) != std::string::npos && corked != std::string::npos) {
      // The 8 skips the length of "Corked: ", so the three characters compared are the value.
      out.push_back(block.compare(corked + 8, 3, "yes") == 0);
    }
    at = next;
  }
  return out;
}

std::vector<std::size_t> loud_onsets(const std::vector<float>& samples, std::size_t channels, float level,
                                     std::size_t quiet) {
  std::vector<std::size_t> found;
  // Starting at quiet lets a sound in frame 0 count as an onset without any silence before it.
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

OnsetSpacing onset_spacing(const std::vector<std::size_t>& onsets) {
  std::vector<double> gaps;
  OnsetSpacing spacing;
  for (std::size_t i = 1; i < onsets.size(); ++i) {
    gaps.push_back(static_cast<double>(onsets[i] - onsets[i - 1]));
    spacing.listed += std::to_string(onsets[i] - onsets[i - 1]) + " ";
  }
  std::sort(gaps.begin(), gaps.end());
  // An even count takes the upper of the two middle gaps: 10, 20, 30, 40 gives 30. Without gaps
  // the median stays 0.
  if (!gaps.empty()) spacing.median = gaps[gaps.size() / 2];
  return spacing;
}

PulseFixture::PulseFixture(std::vector<NullSink> sinks, platform::audio::PulseOptions options)
    : sinks_(std::move(sinks)), options_(std::move(options)) {}

void PulseFixture::SetUp() {
  auto started = PulseServer::start(sinks_);
  if (!started) GTEST_SKIP() << "no private sound server: " << started.error();
  server = std::move(*started);
  // The address goes into a copy, so options_ stays as the test gave it.
  platform::audio::PulseOptions options = options_;
  options.server = server->server();
  layer = platform::audio::open_pulse_layer(options);
  ASSERT_TRUE(eventually([&] { return layer->connected() && layer->output_devices().size() >= sinks_.size(); }));
  platform::audio::set_callback_scope_hooks({&rt_enter, &rt_leave});
  reset_rt_violations();
}

void PulseFixture::TearDown() { check_rt_guard(); }

void PulseFixture::check_rt_guard() {
  if (guard_checked_) return;
  guard_checked_ = true;
  platform::audio::set_callback_scope_hooks({});
  // The server is null when SetUp skipped, and then there is nothing to judge.
  if (server) {
    EXPECT_TRUE(rt_clean());
  }
}

}  // namespace chordova::testing
