#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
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

// Samples of the impulse responses at 48000 Hz, computed apart from this code
// (in double precision, straight from the comb, all-pass and delay-line formulas
// with their lengths, feedbacks, damping and the chorus's sine table).
struct Pin {
  size_t at;
  double value;
};

std::vector<float> reverb_impulse_response(int side, size_t frames) {
  SynthReverb reverb(48000);
  std::vector<float> in(frames, 0.0f), l(frames), r(frames);
  in[0] = 1.0f;
  // Blocks of 64, as the synthesizer runs it: state carries across calls.
  for (size_t at = 0; at < frames; at += 64) {
    const size_t n = std::min<size_t>(64, frames - at);
    reverb.process({in.data() + at, n}, {l.data() + at, n}, {r.data() + at, n});
  }
  return side == 0 ? l : r;
}

TEST(Effects, ReverbImpulseResponseMatchesTheFormulas) {
  const Pin left[] = {{1215, 1.0}, {2780, 2.422}, {3396, 2.109521504}, {6130, 0.751233521061424},
                      {12757, -0.2916387522346248}};
  const Pin right[] = {{1240, 1.0}, {2636, 1.672}, {3302, 1.672043008}, {6922, -0.7259391057227442},
                       {12816, 0.2640027959090481}};
  const auto l = reverb_impulse_response(0, 13000);
  const auto r = reverb_impulse_response(1, 13000);
  for (size_t i = 0; i < 1215; ++i) ASSERT_EQ(l[i], 0.0f) << "nothing before the shortest comb, at " << i;
  for (const Pin& p : left) EXPECT_NEAR(l[p.at], p.value, 1e-4 * std::fabs(p.value)) << "left at " << p.at;
  for (const Pin& p : right) EXPECT_NEAR(r[p.at], p.value, 1e-4 * std::fabs(p.value)) << "right at " << p.at;
}

TEST(Effects, ChorusImpulseResponseMatchesTheFormulas) {
  struct Case {
    bool right;
    size_t impulse_at;
    Pin a, b;  // the only two samples that are not zero
  };
  const Case cases[] = {
      // About 2 ms on the left at the start of the sweep.
      {false, 0, {96, 0.5415802001953125}, {97, 0.46319580078125}},
      // A quarter period (0.625 s) later the left reaches its longest delay, 3.9 ms.
      {false, 30000, {30187, 0.8043670654296875}, {30188, 0.195587158203125}},
      // The right runs a quarter period ahead.
      {true, 0, {187, 0.8043670654296875}, {188, 0.195587158203125}},
      {true, 30000, {30095, 0.453643798828125}, {30096, 0.5415802001953125}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.right ? "right" : "left") << ", impulse at " << c.impulse_at);
    SynthChorus chorus(48000);
    const size_t frames = c.impulse_at + 400;
    std::vector<float> in(frames, 0.0f), zero(frames, 0.0f), out(frames), other(frames);
    in[c.impulse_at] = 1.0f;
    for (size_t at = 0; at < frames; at += 64) {
      const size_t n = std::min<size_t>(64, frames - at);
      const std::span<const float> given{in.data() + at, n}, none{zero.data() + at, n};
      const std::span<float> o{out.data() + at, n}, x{other.data() + at, n};
      if (c.right) chorus.process(none, given, x, o);
      else chorus.process(given, none, o, x);
    }
    for (size_t i = 0; i < frames; ++i) {
      const double expected = i == c.a.at ? c.a.value : i == c.b.at ? c.b.value : 0.0;
      ASSERT_NEAR(out[i], expected, 1e-6) << "at " << i;
      ASSERT_EQ(other[i], 0.0f) << "the other side stays silent, at " << i;
    }
  }
}

}  // namespace
}  // namespace chordova::fontvoice
