#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fontvoice/chorus.h"
#include "fontvoice/reverb.h"

namespace chordova::fontvoice {
namespace {

TEST(Effects, LengthsScaleWithTheSampleRate) {
  struct Case {
    int rate;
    size_t chorus_delay, chorus_table;
  };
  for (Case c : {Case{16000, 64, 40000}, Case{44100, 173, 110250}, Case{48000, 189, 120000}}) {
    SynthChorus chorus(c.rate);
    EXPECT_EQ(chorus.delay_length(), c.chorus_delay) << c.rate;
    EXPECT_EQ(chorus.table_length(), c.chorus_table) << c.rate;
  }
  SynthReverb reverb(48000);
  const size_t combs[] = {1215, 1293, 1390, 1476, 1548, 1623, 1695, 1760};
  const size_t allpasses[] = {605, 480, 371, 245};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(reverb.comb_length(0, i), combs[i]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(reverb.allpass_length(0, i), allpasses[i]);
  EXPECT_EQ(reverb.comb_length(1, 0), static_cast<size_t>(std::lround(1139 * 48000 / 44100.0)));
}

TEST(Effects, ReverbRingsAndDiesAway) {
  SynthReverb reverb(48000);
  std::vector<float> in(64, 0.0f), l(64), r(64);
  in[0] = 1.0f;
  reverb.process(in, l, r);
  in[0] = 0.0f;
  float early = 0;
  for (int b = 0; b < 200; ++b) {
    reverb.process(in, l, r);
    for (float s : l) early = std::max(early, std::fabs(s));
  }
  EXPECT_GT(early, 0.0f);
  for (int b = 0; b < 20000; ++b) reverb.process(in, l, r);
  for (float s : l) EXPECT_EQ(s, 0.0f) << "values below 1e-6 are flushed, so the tail ends exactly";
}

TEST(Effects, ChorusDelaysItsInput) {
  SynthChorus chorus(48000);
  std::vector<float> in(256, 0.0f), zero(256, 0.0f), l(256), r(256);
  in[0] = 1.0f;
  chorus.process(in, zero, l, r);
  EXPECT_EQ(l[0], 0.0f) << "reads come before writes";
  float sum = 0;
  for (float s : l) sum += s;
  EXPECT_NEAR(sum, 1.0f, 0.01);  // the impulse comes out spread over neighbouring taps about 2 ms later
}

}  // namespace
}  // namespace chordova::fontvoice
