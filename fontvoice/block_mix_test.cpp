#include "fontvoice/block_mix.h"

#include <vector>

#include <gtest/gtest.h>

namespace chordova::fontvoice {
namespace {

TEST(BlockMix, GainRampsAndThreshold) {
  const std::vector<float> ones(64, 1.0f);
  struct Case {
    const char* behaviour;
    float g0, g1;
    float first, last;
  };
  // Master volume 0.5 applied: a side going from 0.5 to 0.2 mixes from 0.25 toward 0.1.
  const Case cases[] = {
      {"ramp stops one step short of the new gain", 0.25f, 0.1f, 0.25f, 0.10234375f},
      {"both gains inaudible: nothing", 0.0004f, 0.0009f, 0.0f, 0.0f},
      {"nearly equal gains: the new one throughout", 0.3f, 0.3005f, 0.3005f, 0.3005f},
  };
  for (const Case& c : cases) {
    std::vector<float> out(64, 0.0f);
    mix_into(ones.data(), out.data(), 64, c.g0, c.g1);
    EXPECT_FLOAT_EQ(out[0], c.first) << c.behaviour;
    EXPECT_FLOAT_EQ(out[63], c.last) << c.behaviour;
    if (c.g0 == 0.25f) {
      EXPECT_FLOAT_EQ(out[1], 0.25f - 0.00234375f);
    }
  }
}

}  // namespace
}  // namespace chordova::fontvoice
