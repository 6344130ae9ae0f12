// What the render tests share: a fixture that marks the fake device's
// callbacks real-time and gives each test a folder of its own, the first
// channel of a rendered WAV, and a render checked against the sum it should be.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "base/test_temp_folder.h"
#include "engine/engine.h"
#include "platform/audio/device.h"
#include "platform/audio/wav_file.h"
#include "testing/rt_guard.h"

namespace chordova::render::testing {

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::audio::set_callback_scope_hooks({&chordova::testing::rt_enter, &chordova::testing::rt_leave});
    chordova::testing::reset_rt_violations();
  }
  void TearDown() override {
    platform::audio::set_callback_scope_hooks({});
    EXPECT_TRUE(chordova::testing::rt_clean()) << chordova::testing::rt_violations().describe();
  }

  base::TestTempFolder dir;
};

// The first channel of a render written at `rate`.
inline std::vector<float> first_channel(const std::filesystem::path& wav, std::uint32_t rate) {
  auto data = platform::audio::read_wav(wav);
  EXPECT_TRUE(data.has_value()) << data.error();
  if (!data) return {};
  EXPECT_EQ(data->sample_rate, rate);
  std::vector<float> left;
  for (std::size_t i = 0; i < data->samples.size(); i += data->channels) left.push_back(data->samples[i]);
  return left;
}

// Below the limiter a render is `scale` times the sum of its sounds: no
// frame of `x` lies further than 1e-5 from it, and it is louder than `quietest`.
inline void expect_render_is(const std::vector<float>& x, const std::vector<double>& expected, double scale,
                             double quietest) {
  double worst = 0, loudest = 0;
  std::size_t worst_at = 0;
  for (std::size_t t = 0; t < x.size(); ++t) {
    loudest = std::max(loudest, static_cast<double>(std::fabs(x[t])));
    const double error = std::fabs(x[t] - scale * expected[t]);
    if (error > worst) {
      worst = error;
      worst_at = t;
    }
  }
  ASSERT_LE(loudest, engine::PeakLimiter::kKnee) << "the limiter stayed out";
  EXPECT_GT(loudest, quietest);
  EXPECT_LT(worst, 1e-5) << "at frame " << worst_at;
}

}  // namespace chordova::render::testing
