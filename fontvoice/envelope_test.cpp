#include "fontvoice/envelope.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace chordova::fontvoice {
namespace {

constexpr int kRate = 48000;

// Straight to a held full level: no delay, attack or hold, sustain at 1.
EnvelopeTimes held(double release) {
  EnvelopeTimes t;
  t.decay = 1;
  t.release = release;
  return t;
}

// The release falls as e^(−9.226 t / release) whatever the block lengths, and
// a new note on the same envelope falls at its own rate; it ends once below 0.001.
TEST(VolumeEnvelope, ReleaseFollowsItsCurveOverAnyBlocks) {
  struct Case {
    const char* name;
    double release;
    std::vector<int> blocks;
    float sustain = 1;  // below 1 the release starts mid-decay, from the level reached
  };
  const Case cases[] = {
      {"even blocks", 0.5, std::vector<int>(100, 64)},
      {"mixed blocks", 0.5, {64, 1, 63, 128, 7, 64, 64, 200, 3, 64}},
      {"a faster note next", 0.05, std::vector<int>(20, 64)},
      {"a slower note next", 2.0, {64, 64, 32, 32, 64, 64}},
      {"down to its end", 0.05, std::vector<int>(40, 64)},
      {"from mid-decay down to its end", 0.05, std::vector<int>(40, 64), 0.5f},
  };
  VolumeEnvelope envelope;  // one object for all: each start must forget the last note's release
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvelopeTimes times = held(c.release);
    times.sustain = c.sustain;
    envelope.start(times, kRate);
    ASSERT_TRUE(envelope.process(64));
    if (c.sustain == 1) ASSERT_FLOAT_EQ(envelope.level(), 1.0f);
    else ASSERT_LT(envelope.level(), 1.0f);
    const double from = envelope.level();
    envelope.release();
    bool ended = false;
    int64_t elapsed = 0;
    for (int n : c.blocks) {
      elapsed += n;
      const double want = from * std::exp(-9.226 * static_cast<double>(elapsed) / kRate / c.release);
      const bool sounding = envelope.process(n);
      if (want <= 0.001) {
        EXPECT_FALSE(sounding) << "after " << elapsed << " samples";
        ended = true;
        break;
      }
      EXPECT_NEAR(envelope.level(), want, 1e-6 * want) << "after " << elapsed << " samples";
      EXPECT_EQ(envelope.stage(), EnvelopeStage::Release);
    }
    EXPECT_EQ(ended, c.blocks.size() == 40) << "only the rows of 40 blocks reach the end";
  }
}

}  // namespace
}  // namespace chordova::fontvoice
