/*
 * Checks a single voice from start to end: gain, envelopes, pitch step, looping, filter and its
 * behaviour on damaged input. Each test builds a region over one synthetic sine, starts it through
 * a Rig and then pulls blocks, usually of 64 samples. A false result from a block means that the
 * voice has ended, so the tests count or assert these results to measure time.
 */
#include "fontvoice/voice.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fontvoice/soundfont.h"

namespace chordova::fontvoice {
namespace {

// A looped 100-sample-period sine of 2000 samples.
std::vector<int16_t> sine_wave() {
  // The 46 samples after the region's end at 2000 stay zero.
  std::vector<int16_t> w(2046, 0);
  for (int i = 0; i < 2000; ++i) w[static_cast<size_t>(i)] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * i / 100.0));
  return w;
}

// The loop from 100 to 1900 holds 18 whole periods of 100 samples, so the jump back causes no
// break in the wave. The given generators are written last and so override both the defaults and
// the loop mode.
InstrumentRegion region(std::vector<std::pair<int, int>> gens, int rate = 48000) {
  InstrumentRegion r;
  r.start = 0;
  r.end = 2000;
  r.start_loop = 100;
  r.end_loop = 1900;
  r.sample_rate = rate;
  r.original_pitch = 60;
  r.generators = instrument_defaults();
  r.generators[kSampleModes] = 1;
  for (auto [g, v] : gens) r.generators[static_cast<size_t>(g)] = static_cast<int16_t>(v);
  return r;
}

// Without arguments the preset adds nothing of its own, so a test sees the effect of the
// instrument region alone.
PresetRegion preset(std::vector<std::pair<int, int>> gens = {}) {
  PresetRegion p;
  p.generators = preset_defaults();
  for (auto [g, v] : gens) p.generators[static_cast<size_t>(g)] = static_cast<int16_t>(v);
  return p;
}

// Keeps the wave, the output buffer and the channel alive for as long as the voice that works on
// them. A test that changes rate must do so before start, which reads it.
struct Rig {
  std::vector<int16_t> wave = sine_wave();
  std::vector<float> buffer = std::vector<float>(1024);
  Channel channel = Channel::initial(0);
  Voice voice;
  int rate = 48000;

  void start(const InstrumentRegion& r, int key = 60, int velocity = 127, const PresetRegion& p = preset()) {
    // The buffer holds 1024 floats, so a block must not be longer than that.
    voice.attach(buffer.data());
    // The last argument is the minimum note length in samples: 48000 / 500 = 96, or 2 ms.
    voice.start(p, r, 0, key, velocity, rate, rate / 500);
  }
  bool block(int n = 64) { return voice.process(n, channel, wave); }
};

TEST(Voice, NoteGainFollowsVelocityAttenuationAndResonance) {
  struct Case {
    const char* behaviour;
    int velocity;
    std::vector<std::pair<int, int>> gens;
    double db;
  };
  // Velocity follows a 40 log10 curve: 64 / 127 gives 40 * -0.298 = -11.9 dB. Attenuation counts
  // at 0.4 of its nominal value, so 100 cB (10 dB) becomes 4 dB, and resonance at half, so 100 cB
  // becomes 5 dB.
  const Case cases[] = {
      {"velocity 127 is 0 dB", 127, {}, 0.0},
      {"velocity 64 is about -11.9 dB", 64, {}, 40 * std::log10(64 / 127.0)},
      {"attenuation of 100 cB lowers by 4 dB", 127, {{kInitialAttenuation, 100}}, -4.0},
      {"resonance of 100 cB lowers by 5 dB", 127, {{kInitialFilterQ, 100}}, -5.0},
      {"a negative resonance counts as none", 127, {{kInitialFilterQ, -500}}, 0.0},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.start(region(c.gens), 60, c.velocity);
    // The gain is a linear factor, so it is converted to decibels before the comparison.
    EXPECT_NEAR(20 * std::log10(rig.voice.note_gain()), c.db, 0.01) << c.behaviour;
  }
}

TEST(Voice, DefaultVolumeEnvelopeRunsItsShortStages) {
  Rig rig;
  rig.start(region({}));
  // Delay, attack and hold last 2^-10 s each (about 47 samples at 48 kHz).
  EXPECT_EQ(rig.voice.volume_envelope().stage(), EnvelopeStage::Delay);
  // Blocks end at 1.33, 2.67 and 4.00 ms, while the stages change at 0.98, 1.95 and 2.93 ms. Each
  // block therefore ends one stage further on.
  ASSERT_TRUE(rig.block(64));
  EXPECT_EQ(rig.voice.volume_envelope().stage(), EnvelopeStage::Attack);
  // The attack is linear: 0.357 ms of its 0.977 ms have passed, which gives a level of about
  // 0.365.
  EXPECT_NEAR(rig.voice.volume_envelope().level(), (64 / 48000.0 - 1 / 1024.0) * 1024, 1e-4);
  ASSERT_TRUE(rig.block(64));
  EXPECT_EQ(rig.voice.volume_envelope().stage(), EnvelopeStage::Hold);
  ASSERT_TRUE(rig.block(64));
  EXPECT_EQ(rig.voice.volume_envelope().stage(), EnvelopeStage::Decay);
  EXPECT_FLOAT_EQ(rig.voice.volume_envelope().level(), 1.0f);  // sustain level 1
}

TEST(Voice, KeyScalesTheDecay) {
  // A decay of 1 s at key 60; keynum-to-decay of 100 halves it at key 72.
  const auto level_after = [](int key, int keynum_to_decay) {
    Rig rig;
    // The low sustain level keeps the envelope in its decay for the whole measurement of 187
    // blocks, about a quarter of a second.
    rig.start(region({{kDecayVolEnv, 0}, {kSustainVolEnv, 1000}, {kKeynumToVolEnvDecay, keynum_to_decay}}), key);
    for (int b = 0; b < 12000 / 64; ++b) EXPECT_TRUE(rig.block(64));
    EXPECT_EQ(rig.voice.volume_envelope().stage(), EnvelopeStage::Decay);
    // The decay is exponential, so the logarithm of the level grows in proportion to elapsed time
    // over decay time. Halving the decay time doubles it, which is the ratio of 2 expected below.
    return std::log(rig.voice.volume_envelope().level());
  };
  EXPECT_NEAR(level_after(72, 100) / level_after(60, 100), 2.0, 0.05);
  EXPECT_NEAR(level_after(72, 0) / level_after(60, 0), 1.0, 1e-6);
}

TEST(Voice, ReleasedDuringItsDelayEndsAtOnce) {
  Rig rig;
  rig.start(region({{kDelayVolEnv, 0}}));  // a delay of 1 s
  // Requested before the first block, yet the voice plays on until the minimum length is reached:
  // 64 samples are too few, 128 are enough. The envelope is still in its delay then, so there is
  // nothing to fade out.
  rig.voice.request_note_off();
  ASSERT_TRUE(rig.block(64));
  ASSERT_TRUE(rig.block(64));  // 128 samples played: past the minimum length of 96
  EXPECT_FALSE(rig.block(64));
}

// A sample that does not loop and is shorter than its volume delay (2000
// samples against 2^(-5186 / 1200) s, 2400.7 samples) waits for the delay and
// then plays from its start.
TEST(Voice, TheSampleWaitsOutTheDelay) {
  Rig rig;
  rig.start(region({{kSampleModes, 0}, {kDelayVolEnv, -5186}}));
  // 37 blocks are 2368 samples, still short of 2400.7; the 38th reaches 2432 and is the first to
  // sound.
  for (int b = 0; b < 37; ++b) {
    ASSERT_TRUE(rig.block(64)) << "block " << b;
    EXPECT_EQ(rig.voice.cursor().position, 0) << "block " << b;
    for (float s : rig.voice.block()) ASSERT_EQ(s, 0.0f);
  }
  ASSERT_TRUE(rig.block(64)) << "the delay ends in this block";
  // The cursor has moved a whole block, so the sample starts at the beginning of this block and
  // not at the exact sample where the delay ends.
  EXPECT_EQ(rig.voice.cursor().position, 64 * SampleCursor::kOne);
  float loudest = 0;
  for (float s : rig.voice.block()) loudest = std::max(loudest, std::fabs(s));
  EXPECT_GT(loudest, 0.0f);
  // Starts at 1 for the block just checked. 2000 / 64 = 31.25, so the last of the 32 blocks is
  // only partly filled by the sample.
  int sounding = 1;
  while (rig.block(64)) ++sounding;
  EXPECT_EQ(sounding, 32) << "2000 samples in blocks of 64";
}

TEST(Voice, NegativeModLfoToVolumeHasNoEffect) {
  Rig plain, negative;
  plain.start(region({}));
  negative.start(region({{kModLfoToVolume, -60}}));
  for (int b = 0; b < 50; ++b) {
    ASSERT_TRUE(plain.block(64));
    ASSERT_TRUE(negative.block(64));
    // Compared exactly, since the two voices differ in nothing but this generator.
    EXPECT_EQ(plain.voice.gains().left, negative.voice.gains().left);
  }
}

TEST(Voice, StepFollowsRateRatioAndKeys) {
  {
    Rig rig;
    rig.start(region({}, 44100));
    ASSERT_TRUE(rig.block(64));
    // 44100 / 48000 = 0.91875 sample steps per output sample. The tolerance below allows two
    // fixed-point units of rounding for each of the 64 steps.
    const auto step = static_cast<int64_t>(0.91875 * SampleCursor::kOne);
    EXPECT_NEAR(static_cast<double>(rig.voice.cursor().position), 64.0 * step, 64.0 * 2);
  }
  {
    // Three octaves up over a 10-sample loop: 8 samples per output sample, always inside the loop.
    Rig rig;
    // The offset of -1790 moves the loop end from 1900 to 110. Key 96 is 36 semitones above the
    // original pitch of 60, so the step is 2^3 = 8.
    rig.start(region({{kStartLoopAddrsOffset, 0}, {kEndLoopAddrsOffset, -1790}}), 96);
    for (int b = 0; b < 20; ++b) {
      ASSERT_TRUE(rig.block(64));
      const int64_t i = rig.voice.cursor().position >> SampleCursor::kFractionBits;
      EXPECT_GE(i, 100);
      // The bound leaves room for one step of 8 past the loop end.
      EXPECT_LT(i, 110 + 8);
    }
  }
}

TEST(Voice, CursorStaysInsideTheDataWhateverTheStep) {
  // Steps far longer than the loop must not read outside the data (the
  // sanitizer build checks every read of the exactly sized wave).
  for (int key : {0, 60, 127}) {
    for (int coarse : {0, 120, 127}) {
      Rig rig;
      // The extreme case, key 127 with a coarse tune of 127, asks for 194 semitones up, a step of
      // more than 70000 samples over a loop of 10.
      rig.start(region({{kEndLoopAddrsOffset, -1790}, {kCoarseTune, coarse}}), key);
      for (int b = 0; b < 50; ++b) {
        ASSERT_TRUE(rig.block(64)) << "a looping voice in its sustain keeps playing";
        for (float s : rig.voice.block()) ASSERT_TRUE(std::isfinite(s) && std::fabs(s) <= 1.0f);
      }
    }
  }
}

TEST(Voice, LoopUntilReleasePlaysOnToTheEnd) {
  Rig rig;
  // Mode 3 loops until the note is released and then plays the rest of the sample. The release of
  // 8000 timecents lasts about 100 s.
  rig.start(region({{kSampleModes, 3}, {kReleaseVolEnv, 8000}}));
  for (int b = 0; b < 100; ++b) ASSERT_TRUE(rig.block(64));  // 6400 samples: looping
  EXPECT_TRUE(rig.voice.cursor().looping);
  rig.voice.request_note_off();
  bool ended = false;
  // After the release at most 1900 samples remain, about 30 blocks. The 100 blocks allowed last
  // only 0.13 s, so the envelope cannot be what ends the voice.
  for (int b = 0; b < 100 && !ended; ++b) ended = !rig.block(64);
  EXPECT_FALSE(rig.voice.cursor().looping);
  EXPECT_TRUE(ended) << "the sample's end should end the voice well before its long release";
}

TEST(Voice, FilterSwitchesOnBelowNearlyHalfTheRate) {
  struct Case {
    int rate;
    bool on;
  };
  // The default cutoff of 13500 cents is about 19.9 kHz. That is below half of 48000 but above
  // half of 32000, and the reported cutoff is the same in both cases.
  for (Case c : {Case{48000, true}, Case{32000, false}}) {
    Rig rig;
    rig.rate = c.rate;
    rig.start(region({}, c.rate));
    EXPECT_EQ(rig.voice.filter_on(), c.on) << c.rate;
    EXPECT_NEAR(rig.voice.current_cutoff(), 8.176 * std::pow(2.0, 13500 / 1200.0), 1.0);
  }
}

TEST(Voice, ModulatedCutoffMovesAtMostAnOctavePerBlock) {
  // 500 Hz start, envelope to +4 octaves (8000 Hz) reached at once.
  const int fc = static_cast<int>(std::lround(1200 * std::log2(500 / 8.176)));
  Rig rig;
  rig.start(region({{kInitialFilterFc, fc}, {kModEnvToFilterFc, 4800}}));
  // The repeated 8000 shows that the doubling stops at the target.
  const double expected[] = {1000, 2000, 4000, 8000, 8000};
  for (double hz : expected) {
    ASSERT_TRUE(rig.block(64));
    // The 0.2 % tolerance covers the rounding of the start cutoff to a whole cent.
    EXPECT_NEAR(rig.voice.current_cutoff(), hz, hz * 0.002);
  }
}

TEST(Voice, DamagedGeneratorsNeverGiveNonFiniteSamples) {
  // A fixed seed makes a failing round repeatable with the same build.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> value(-32768, 32767);
  // The sample modes and address offsets are left out, so each round loops over the same valid
  // part of the wave.
  const int kinds[] = {kModLfoToPitch, kVibLfoToPitch, kModEnvToPitch, kInitialFilterFc, kInitialFilterQ,
                       kModLfoToFilterFc, kModEnvToFilterFc, kModLfoToVolume, kPan, kDelayModLfo, kFreqModLfo,
                       kDelayVibLfo, kFreqVibLfo, kDelayModEnv, kAttackModEnv, kHoldModEnv, kDecayModEnv,
                       kSustainModEnv, kReleaseModEnv, kKeynumToModEnvHold, kKeynumToModEnvDecay, kDelayVolEnv,
                       kAttackVolEnv, kHoldVolEnv, kDecayVolEnv, kSustainVolEnv, kReleaseVolEnv,
                       kKeynumToVolEnvHold, kKeynumToVolEnvDecay, kCoarseTune, kFineTune, kScaleTuning,
                       kInitialAttenuation, kChorusEffectsSend, kReverbEffectsSend};
  for (int round = 0; round < 200; ++round) {
    std::vector<std::pair<int, int>> gens;
    for (int g : kinds) {
      if (random() % 3 == 0) gens.emplace_back(g, value(random));
    }
    Rig rig;
    // Sample rates of damaged headers include 0 and negative ones.
    rig.start(region(gens, static_cast<int>(random() % 400000) - 200000), static_cast<int>(random() % 128),
              1 + static_cast<int>(random() % 127), preset(gens));
    // A voice may end early here; only the samples it does produce are checked. The note-off at
    // block 20 brings the release stage into the test as well.
    for (int b = 0; b < 40 && rig.block(64); ++b) {
      if (b == 20) rig.voice.request_note_off();
      for (float s : rig.voice.block()) ASSERT_TRUE(std::isfinite(s)) << "round " << round;
      ASSERT_TRUE(std::isfinite(rig.voice.gains().left) && std::isfinite(rig.voice.gains().right));
    }
  }
}

}  // namespace
}  // namespace chordova::fontvoice
