/*
 * Checks the mix bus by sending commands to an engine in a test rig, rendering frames and
 * comparing the interleaved output with computed values. Two small synthesizers supply a known
 * constant or sine, so levels after the master stage can be predicted. A command sent to the rig
 * takes effect in the next render, and several tests clear the collected output in between so that
 * indices count from that point. Some tests call trigger_hit or master_stage directly, or read the
 * engine's state where the audio alone would not show it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/engine.h"
#include "engine/test_support.h"
#include "testing/audio_levels.h"

namespace chordova::engine {
namespace {

using test::Rig;

// A synthesizer that writes a constant level on both channels.
class ConstantSynth final : public Synthesizer {
 public:
  explicit ConstantSynth(float level) : level_(level) {}
  void render_block(float* l, float* r, std::size_t n) noexcept override {
    for (std::size_t j = 0; j < n; ++j) {
      l[j] = level_;
      r[j] = -level_;
      // The flag spoils one left sample and clears itself, so exactly one non-finite value enters
      // the mix.
      if (nan_next_) {
        l[j] = NAN;
        nan_next_ = false;
      }
    }
  }
  void process_midi_message(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) noexcept override {}
  void fade_channel_voices(std::uint8_t, std::uint64_t) noexcept override {}
  void set_channel_gain(std::uint8_t, float) noexcept override {}
  float channel_gain(std::uint8_t) const noexcept override { return 1; }
  float level_;
  bool nan_next_ = false;
};

// The wrapper owns the synthesizer. `first` receives a plain pointer for setting nan_next_ later,
// usable only while the engine still holds the wrapper.
std::unique_ptr<GeneralMidiSynth> constant_wrapper(float level, ConstantSynth** first) {
  auto w = std::make_unique<GeneralMidiSynth>();
  auto s = std::make_unique<ConstantSynth>(level);
  *first = s.get();
  w->synthesizers[0] = std::move(s);
  w->sample_rate = 48000;
  return w;
}

// A synthesizer that writes a sine (left) and its negative (right).
class SineSynth final : public Synthesizer {
 public:
  // The step assumes 48 kHz, the rate the rigs here run at.
  SineSynth(float amplitude, double hz) : amplitude_(amplitude), step_(2 * M_PI * hz / 48000) {}
  void render_block(float* l, float* r, std::size_t n) noexcept override {
    // The phase carries on from call to call, so rendering in several blocks gives the same
    // samples as one long call.
    for (std::size_t j = 0; j < n; ++j, phase_ += step_) {
      l[j] = static_cast<float>(amplitude_ * std::sin(phase_));
      r[j] = -l[j];
    }
  }
  void process_midi_message(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) noexcept override {}
  void fade_channel_voices(std::uint8_t, std::uint64_t) noexcept override {}
  void set_channel_gain(std::uint8_t, float) noexcept override {}
  float channel_gain(std::uint8_t) const noexcept override { return 1; }
  float amplitude_;
  double step_;
  double phase_ = 0;
};

std::unique_ptr<GeneralMidiSynth> sine_wrapper(float amplitude, double hz) {
  auto w = std::make_unique<GeneralMidiSynth>();
  w->synthesizers[0] = std::make_unique<SineSynth>(amplitude, hz);
  w->sample_rate = 48000;
  return w;
}

TEST(MasterStage, PassesASignalBelowTheKneeUntouched) {
  Rig rig(48000, false);
  // After the output gain the peak is 0.999 of the knee, just inside the range the limiter must
  // leave alone.
  const float amplitude = PeakLimiter::kKnee / kOutputGain * 0.999f;
  rig.send(EngineCommand::set_general_midi(sine_wrapper(amplitude, 110)));
  rig.render(48000);
  SineSynth reference(amplitude, 110);
  std::vector<float> l(48000), r(48000);
  reference.render_block(l.data(), r.data(), l.size());
  for (std::size_t i = 0; i < l.size(); ++i) {
    // Exact equality holds only if the limiter's gain is exactly 1 and the reference adds up its
    // phase in the same way as the engine's synthesizer.
    ASSERT_EQ(rig.output[2 * i], l[i] * kOutputGain) << i;
    ASSERT_EQ(rig.output[2 * i + 1], r[i] * kOutputGain) << i;
  }
}

TEST(MasterStage, BoundsHotSignalsBelowFullScaleWithoutFlatTops) {
  struct Case {
    const char* name;
    float amplitude;  // before the output gain
    double hz;
  };
  const Case cases[] = {
      {"just over the knee", 0.25f, 220},
      {"over full scale", 0.6f, 110},
      {"12 dB over full scale, low", 1.4f, 41},
      {"12 dB over full scale, high", 1.4f, 2000},
      {"a constant at full scale", 1.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(48000, false);
    // A frequency of 0 would make the sine silent, so this case uses the constant synthesizer
    // instead.
    if (c.hz == 0) {
      ConstantSynth* synth = nullptr;
      rig.send(EngineCommand::set_general_midi(constant_wrapper(c.amplitude, &synth)));
    } else {
      rig.send(EngineCommand::set_general_midi(sine_wrapper(c.amplitude, c.hz)));
    }
    rig.render(48000);
    float peak = 0;
    for (float v : rig.output) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, PeakLimiter::kCeiling);
    EXPECT_GT(peak, PeakLimiter::kKnee) << "limited, not silenced";
    if (c.hz == 0) {
      // The limiter has to act on the very first sample, with no time to settle. The run check is
      // left to the sines, because a constant signal is flat by nature.
      EXPECT_LE(std::fabs(rig.output[0]), PeakLimiter::kCeiling) << "bounded from the first sample";
    } else {
      EXPECT_EQ(chordova::testing::clipped_runs(rig.output, 2).runs, 0u);
    }
  }
}

TEST(MasterStage, ReplacesNonFiniteSamplesAndRecovers) {
  Rig rig(48000, false);
  ConstantSynth* synth = nullptr;
  rig.send(EngineCommand::set_general_midi(constant_wrapper(0.01f, &synth)));
  // Lets the limiter and the synthesizer run normally before the bad sample arrives.
  rig.render(256);
  synth->nan_next_ = true;
  // After this, index 0 is the left sample that was NaN.
  rig.output.clear();
  rig.render(256);
  EXPECT_EQ(rig.output[0], 0.0f);
  EXPECT_TRUE(std::isfinite(rig.engine->mix.limiter.envelope));
  const float expected = 0.01f * kOutputGain;
  // Steps through the left channel from the second frame on: one bad sample may cost its own frame
  // and must not affect those after it.
  for (std::size_t i = 2; i < rig.output.size(); i += 2) ASSERT_NEAR(rig.output[i], expected, 1e-6) << i;
  EXPECT_EQ(rig.engine->mix.non_finite, 1u);
}

TEST(MasterStage, WritesTheMeanToSingleAndExtraChannels) {
  for (std::uint32_t channels : {1u, 4u}) {
    Rig rig(48000, false);
    // Prepares the engine again for the channel count under test, then feeds one frame straight
    // into the mix buffers.
    prepare(*rig.engine, 48000, channels);
    Engine& e = *rig.engine;
    e.mix.extras[0] = 0;
    e.mix.left[0] = 0.1f;
    e.mix.right[0] = 0.05f;
    std::vector<float> out(channels);
    master_stage(e, out.data(), 1);
    const float l = 0.1f * kOutputGain, r = 0.05f * kOutputGain;
    if (channels == 1) {
      EXPECT_FLOAT_EQ(out[0], (l + r) * 0.5f);
    } else {
      EXPECT_FLOAT_EQ(out[0], l);
      EXPECT_FLOAT_EQ(out[1], r);
      EXPECT_FLOAT_EQ(out[2], (l + r) * 0.5f);
      EXPECT_FLOAT_EQ(out[3], (l + r) * 0.5f);
    }
  }
}

TEST(Drone, SoundsOnlyWhileTheTransportRunsAndFadesOver20Ms) {
  Rig rig(48000, false);
  rig.send(EngineCommand::load_song(test::song_with(120, 8, {})));
  rig.send(EngineCommand::set_drone(1, 1.0f, 69));
  // The drone is switched on but the transport is not running, so its gate stays closed.
  rig.render(4800);
  for (float v : rig.output) ASSERT_EQ(v, 0.0f) << "silent while stopped";
  rig.send(EngineCommand::simple(CommandTag::Play));
  rig.output.clear();
  rig.render(4800);
  const Drone& d = rig.engine->mix.drone;
  EXPECT_EQ(d.gate.current, 1.0f);
  // 960 frames of fade-in: the first peak is small, the level is full after.
  float early = 0, late = 0;
  // Within 200 of the 960 fade frames the gate reaches about 0.21, below the quarter allowed here.
  // A 440 Hz period is about 109 frames, so the window includes full peaks.
  for (std::size_t i = 0; i < 200; ++i) early = std::max(early, std::fabs(rig.output[2 * i]));
  for (std::size_t i = 1000; i < 2000; ++i) late = std::max(late, std::fabs(rig.output[2 * i]));
  EXPECT_LT(early, 0.25f * late);
  EXPECT_NEAR(late, 0.15f * kOutputGain, 0.01f);
  rig.send(EngineCommand::simple(CommandTag::Pause));
  rig.output.clear();
  rig.render(2048);
  // The fade-out takes 960 frames as well, and after it the gate is shut and the output exactly
  // zero.
  for (std::size_t i = 960; i < 2048; ++i) ASSERT_EQ(rig.output[2 * i], 0.0f) << i;
}

TEST(Drone, ANewNoteChangesPitchWithoutResettingThePhase) {
  Rig rig(48000, false);
  rig.send(EngineCommand::load_song(test::song_with(120, 8, {})));
  rig.send(EngineCommand::set_drone(1, 1.0f, 57));
  rig.send(EngineCommand::simple(CommandTag::Play));
  rig.render(1000);
  const double phase = rig.engine->mix.drone.phase;
  rig.send(EngineCommand::set_drone(1, 1.0f, 69));
  rig.render(1);
  // One frame after the change the phase must be the old one plus a single step at 440 Hz. A reset
  // phase would give the bare step.
  EXPECT_NEAR(rig.engine->mix.drone.phase, std::fmod(phase + 2 * M_PI * 440 / 48000, 2 * M_PI), 1e-9);
}

TEST(OneShotVoices, BuiltInDrumHitsUseTheFallbackMapAndVelocity) {
  Rig rig(48000, false);
  Engine& e = *rig.engine;
  trigger_hit(e, 0, Hit{HitKind::Drum, 0, 49, 120});
  // trigger_hit passes 120 / 120 = 1.0, so what remains in this number is the scaling start_voice
  // applies.
  EXPECT_FLOAT_EQ(static_cast<float>(e.mix.bank.voices[0].gain), 0.2598425f);
  trigger_hit(e, 0, Hit{HitKind::Drum, 0, 26, 60});
  EXPECT_EQ(e.mix.bank.voices[1].sample, static_cast<std::uint8_t>(ClickSample::OpenHat));
  trigger_hit(e, 0, Hit{HitKind::Drum, 0, 45, 100});
  EXPECT_EQ(e.mix.bank.voices[2].active, 0) << "toms have no built-in stand-in";
  auto drums = std::make_unique<test::RecordingSampler>(48000);
  auto* kit = drums.get();
  rig.send(EngineCommand::set_drum_sampler(std::move(drums)));
  // The kit is taken over during a render, so the next hit has to come after it.
  rig.render(64);
  trigger_hit(e, 64, Hit{HitKind::Drum, 0, 45, 100});
  EXPECT_EQ(kit->note_ons, 1) << "with a kit the hit goes to the drum sampler";
  EXPECT_FLOAT_EQ(kit->gains[0], 0.7f);
}

TEST(OneShotVoices, ClickGainZeroSilencesWithin5Ms) {
  Rig rig(48000, false);
  Engine& e = *rig.engine;
  trigger_hit(e, 0, Hit{HitKind::Click, 0});
  rig.render(240);
  rig.send(EngineCommand::set_click_gain(0));
  rig.output.clear();
  rig.render(1000);
  // The gain ramp lasts 240 frames at 48 kHz; from there on the click must be exactly silent,
  // while frame 100 is still inside the fade and audible.
  for (std::size_t i = 240; i < 1000; ++i) ASSERT_EQ(rig.output[2 * i], 0.0f) << i;
  EXPECT_NE(rig.output[2 * 100], 0.0f);
}

TEST(GeneralMidiSide, RendersInSlicesWhileAChannelGainMoves) {
  Rig rig;
  rig.render(256);
  const auto calls = rig.synths[0]->render_calls();
  rig.render(256);
  EXPECT_EQ(rig.synths[0]->render_calls() - calls, 1u) << "one call per range when no gain moves";
  rig.send(EngineCommand::set_channel_gain(2, 0.0f));
  const auto before = rig.synths[0]->render_calls();
  rig.render(256);
  // 256 frames make four slices of 64. The last one has 48 ramp frames left and so receives the
  // target itself, which is why the gain checked next is 0.
  EXPECT_EQ(rig.synths[0]->render_calls() - before, 4u) << "64-frame slices during the 240-frame ramp";
  EXPECT_FLOAT_EQ(rig.synths[0]->channel_gain(2), 0.0f);
}

}  // namespace
}  // namespace chordova::engine
