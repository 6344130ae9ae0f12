/*
 * Checks the gain ramp's arithmetic on fixed numbers, then checks both mixer kernels against a
 * plain mix done one voice at a time. The second test gives the mixer and the reference equal
 * copies of the filters, runs the same blocks through each, and compares the filter states as well
 * as the five output buffers.
 */
#include "fontvoice/block_mix.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace chordova::fontvoice {
namespace {

// Each case pins a ramp at samples 0, 1 and 63 of a 64-sample block, which shows both its slope
// and where it stops.
TEST(BlockMix, GainRampsAndThreshold) {
  struct Case {
    const char* behaviour;
    float g0, g1;
    float first, second, last;
  };
  // Master volume 0.5 applied: a side going from 0.5 to 0.2 mixes from 0.25 toward 0.1.
  const Case cases[] = {
      {"ramp stops one step short of the new gain", 0.25f, 0.1f, 0.25f, 0.25f - 0.00234375f, 0.10234375f},
      {"both gains inaudible: nothing", 0.0004f, 0.0009f, 0.0f, 0.0f, 0.0f},
      {"nearly equal gains: the new one throughout", 0.3f, 0.3005f, 0.3005f, 0.3005f, 0.3005f},
  };
  for (const Case& c : cases) {
    // In the first case delta is (0.1 - 0.25) / 64 = -0.00234375, so sample 63 gets 0.25 -
    // 0.14765625 = 0.10234375 and the next block would start at 0.1.
    const GainRamp r = gain_ramp(c.g0, c.g1, 64);
    EXPECT_FLOAT_EQ(r.start, c.first) << c.behaviour;
    EXPECT_FLOAT_EQ(r.start + r.delta, c.second) << c.behaviour;
    EXPECT_FLOAT_EQ(r.start + 63 * r.delta, c.last) << c.behaviour;
  }
}

// Voices of every kind (filtered or not, fading or not, steady, ramped and
// silent gains) mixed by each kernel against the same work done voice by
// voice: the filter, then the fade, then each output's ramp.
TEST(BlockMix, KernelsMatchTheVoiceByVoiceMix) {
  constexpr size_t kBlock = 64;
  constexpr size_t kVoices = 11;  // a full group of eight and a part of one
  // The fixed seed makes a failure repeatable.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (BlockMixer::Kernel kernel : {BlockMixer::Kernel::Best, BlockMixer::Kernel::Portable}) {
    // The lengths cover the kernels' loops: 64 is all rounds of eight, 36 is four rounds and four
    // single samples, and 5 is single samples alone.
    for (size_t n : {kBlock, size_t{36}, size_t{5}}) {
      SCOPED_TRACE(std::to_string(n) + (kernel == BlockMixer::Kernel::Best ? " samples, best" : " samples, portable"));
      std::vector<std::vector<float>> samples(kVoices, std::vector<float>(kBlock));
      std::vector<LowPassFilter> filters(kVoices), reference_filters;
      std::vector<VoiceBlock> blocks(kVoices);
      for (size_t v = 0; v < kVoices; ++v) {
        for (float& s : samples[v]) s = unit(random);
        filters[v].clear(48000);
        // Voices 2, 5 and 8 are left as clear() made them, so both groups mix lanes with different
        // settings.
        if (v % 3 != 2) filters[v].set(500.0f + 1500.0f * static_cast<float>(v), 1.0f + 0.5f * static_cast<float>(v % 4));
        BiquadKernel& k = filters[v].kernel();
        // A random history makes the first outputs depend on the state being loaded into the right
        // lane.
        k.x1 = unit(random), k.x2 = unit(random), k.y1 = unit(random), k.y2 = unit(random);
        VoiceBlock& b = blocks[v];
        b.samples = samples[v].data();
        b.filtered = filters[v].on();
        // One fading voice falls in each group. At n = 64, voice 4 reaches zero at sample 20 and
        // must stay there, while voice 9 is still fading at the end.
        b.fading = v == 4 || v == 9;
        b.fade_remaining_less_one = static_cast<float>(v == 4 ? 20 : 200);
        b.fade_one_over_total = 1.0f / 300.0f;
        // Voice 0 gets a steady gain here; from voice 1 on the difference is at least 0.01 and the
        // gain ramps.
        b.left = gain_ramp(0.3f, 0.3f + 0.01f * static_cast<float>(v), n);
        b.right = gain_ramp(0.0f, v == 5 ? 0.0f : 0.2f, n);
        b.chorus_left = gain_ramp(0.1f, 0.05f, n);
        b.chorus_right = gain_ramp(0.02f, 0.02f, n);
        b.reverb = gain_ramp(0.004f * static_cast<float>(v), 0.01f, n);
      }
      // Copied before any mixing, so the reference starts from the same state that the mixer is
      // about to advance.
      reference_filters = filters;
      for (size_t v = 0; v < kVoices; ++v) blocks[v].filter = &filters[v].kernel();

      // Starting at 0.5 rather than 0 shows that the mixer adds to the buffers instead of
      // overwriting them.
      std::vector<std::vector<float>> mixed(5, std::vector<float>(kBlock, 0.5f));
      std::vector<std::vector<double>> expected(5, std::vector<double>(kBlock, 0.5));
      BlockMixer mixer(kBlock, true, kernel);
      {
        // An earlier chunk leaves its partial sums in the mixer: this one must not add to them.
        std::vector<LowPassFilter> earlier_filters = filters;
        std::vector<VoiceBlock> earlier = blocks;
        // The earlier chunk works on its own filter copies, otherwise it would advance the state
        // that the compared run starts from.
        for (size_t v = 0; v < kVoices; ++v) earlier[v].filter = &earlier_filters[v].kernel();
        std::vector<std::vector<float>> scratch(5, std::vector<float>(kBlock));
        mixer.mix(earlier, kBlock,
                  {scratch[0].data(), scratch[1].data(), scratch[2].data(), scratch[3].data(), scratch[4].data()});
      }
      mixer.mix(blocks, n, {mixed[0].data(), mixed[1].data(), mixed[2].data(), mixed[3].data(), mixed[4].data()});

      for (size_t v = 0; v < kVoices; ++v) {
        std::vector<float> block(samples[v].begin(), samples[v].begin() + static_cast<std::ptrdiff_t>(n));
        reference_filters[v].process(block);
        const VoiceBlock& b = blocks[v];
        const GainRamp ramps[] = {b.left, b.right, b.chorus_left, b.chorus_right, b.reverb};
        for (size_t i = 0; i < n; ++i) {
          if (b.fading) block[i] *= fade_factor(b.fade_remaining_less_one, b.fade_one_over_total, i);
          for (size_t o = 0; o < 5; ++o) {
            expected[o][i] += double{block[i]} * (ramps[o].start + static_cast<float>(i) * ramps[o].delta);
          }
        }
        const BiquadKernel& got = filters[v].kernel();
        const BiquadKernel& want = reference_filters[v].kernel();
        // The inputs are merely carried along, so their tolerance is tighter than that of the
        // outputs, where rounding builds up through the feedback.
        EXPECT_NEAR(got.x1, want.x1, 1e-6f) << "voice " << v;
        EXPECT_NEAR(got.x2, want.x2, 1e-6f) << "voice " << v;
        EXPECT_NEAR(got.y1, want.y1, 1e-4f) << "voice " << v;
        EXPECT_NEAR(got.y2, want.y2, 1e-4f) << "voice " << v;
      }
      for (size_t o = 0; o < 5; ++o) {
        // Runs to kBlock rather than n: samples past a short chunk must still hold their 0.5.
        for (size_t i = 0; i < kBlock; ++i) {
          ASSERT_NEAR(mixed[o][i], expected[o][i], 1e-4) << "output " << o << " sample " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace chordova::fontvoice
