/*
 * Renders short metronome pieces to WAV files and checks the samples read back from them. Most
 * tests set up options with metronome(), render them through the fixture and look at where sound
 * starts or how loud it is. The groove test instead builds the expected mix itself from the
 * engine's drum samples and compares whole signals. The last test checks the refusals and the
 * sound names.
 */
#include "tools/render/render_metronome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/beats/shipped_beat.h"
#include "engine/engine.h"
#include "engine/test_support.h"
#include "engine/voice_bank.h"
#include "tools/render/render_test_support.h"

namespace chordova::render {
namespace {

using engine::MetronomeParams;

// The WAV each render writes is read back.
class MetronomeWav : public testing::RenderTest {
 protected:
  // The first channel of the render.
  std::vector<float> render(const MetronomeRenderOptions& options) {
    const auto path = dir / "out.wav";
    auto report = render_metronome(options, path);
    EXPECT_TRUE(report.has_value()) << report.error();
    // The failure is already recorded; an empty signal lets the caller go on to its own checks.
    if (!report) return {};
    return testing::first_channel(path, options.sample_rate);
  }
};

MetronomeRenderOptions metronome(std::uint16_t bpm, double seconds) {
  MetronomeRenderOptions o;
  o.params.bpm = bpm;
  o.seconds = seconds;
  return o;
}

// Frames where sound starts after at least 4000 silent frames.
std::vector<std::size_t> onsets(const std::vector<float>& x) { return engine::test::onsets(x, 1, 4000); }

float peak(const std::vector<float>& x, std::size_t from, std::size_t length) {
  float p = 0;
  // The window is cut at the end of the signal, so a click near the end is safe to measure and an
  // empty range gives 0.
  for (std::size_t i = from; i < std::min(x.size(), from + length); ++i) p = std::max(p, std::fabs(x[i]));
  return p;
}

TEST_F(MetronomeWav, At100BpmTheClicksAre28800FramesApart) {
  // 28800 is a multiple of 64 but not of 256 or 1000, so clicks fall both on buffer edges and
  // inside buffers; their frames must not change.
  for (std::uint32_t buffer : {64u, 256u, 1000u}) {
    SCOPED_TRACE(buffer);
    auto o = metronome(100, 3.0);
    o.buffer_frames = buffer;
    const auto x = render(o);
    EXPECT_EQ(x.size(), 144000u) << "exactly the length asked for";
    // One beat is 60 / 100 × 48000 = 28800 frames, and sound is first found one frame after the
    // beat. A sixth click would fall on frame 144000, just past the end.
    EXPECT_EQ(onsets(x), (std::vector<std::size_t>{1, 28801, 57601, 86401, 115201}));
  }
}

TEST_F(MetronomeWav, AccentedBeatsAreLouder) {
  struct Case {
    const char* name;
    std::uint8_t accents;
    std::vector<bool> loud;  // per click of one bar and the next bar's first
  };
  // Bit n of the accents marks beat n, counted from 0, so 0b0101 is the first and third beat. 2.5
  // s is 120000 frames and holds five clicks, the last at 115200.
  const Case cases[] = {
      {"first beat", 0b0001, {true, false, false, false, true}},
      {"first and third", 0b0101, {true, false, true, false, true}},
      {"none", 0, {false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = metronome(100, 2.5);
    o.params.accents = c.accents;
    o.volume = 0.25f;  // below the limiter, so levels are the samples' own
    const auto x = render(o);
    const auto found = onsets(x);
    ASSERT_EQ(found.size(), c.loud.size());
    // The minima start far above any sample, so the first click replaces them. With no accents
    // loud_min keeps 1e9, which is why its check below is skipped.
    float quiet_max = 0, loud_min = 1e9f, quiet_min = 1e9f;
    for (std::size_t i = 0; i < found.size(); ++i) {
      // 2000 frames end long before the next click, 28800 frames on, so each peak belongs to one
      // click.
      const float p = peak(x, found[i], 2000);
      if (c.loud[i]) {
        loud_min = std::min(loud_min, p);
      } else {
        quiet_max = std::max(quiet_max, p);
        quiet_min = std::min(quiet_min, p);
      }
    }
    EXPECT_GT(quiet_min, 0.05f);
    EXPECT_NEAR(quiet_min, quiet_max, 1e-6f) << "the unaccented clicks are alike";
    if (c.accents != 0) {
      EXPECT_GT(loud_min, 1.2f * quiet_max);
    }
  }
}

TEST_F(MetronomeWav, ARampFrom80To120By4Every4BarsReaches120AtBar40) {
  // The length of 0 is filled in below, once the ramp's frames are added up.
  auto o = metronome(100, 0);
  o.params.ramp_present = 1;
  o.params.ramp_start = 80;
  o.params.ramp_target = 120;
  o.params.ramp_increase = 4;
  o.params.ramp_every = 4;
  o.pcm16 = true;
  // Tempo min(120, 80 + ⌊bar ÷ 4⌋ × 4): bar 40 is the first at 120.
  double bar40 = 0;
  // Integer division holds the tempo for four bars: bar 7 gives 80 + 7 / 4 * 4 = 84, bar 39 gives
  // 116. The sum stays in double, so part frames are not lost bar by bar.
  for (int bar = 0; bar < 40; ++bar) bar40 += 4 * 60.0 / (80 + bar / 4 * 4) * 48000;
  // Four beats at 120 BPM take 24000 frames each; the extra 100 frames let the first click of bar
  // 41 sound. That makes 40 × 4 + 5 = 165 clicks.
  o.seconds = (bar40 + 4 * 24000 + 100) / 48000;
  const auto found = onsets(render(o));
  ASSERT_EQ(found.size(), 40u * 4 + 5);
  EXPECT_EQ(found[160], static_cast<std::size_t>(std::llround(bar40)) + 1) << "bar 40 starts where the ramp puts it";
  // 60 / 116 × 48000 is about 24827.6, and clicks start on whole frames, so the gap may be off by
  // up to one.
  EXPECT_NEAR(static_cast<double>(found[160] - found[159]), 60.0 / 116 * 48000, 1.0) << "bar 39 at 116 BPM";
  for (std::size_t i = 160; i + 1 < found.size(); ++i) EXPECT_EQ(found[i + 1] - found[i], 24000u) << "beat " << i;
  for (std::size_t i = 0; i < 160; ++i) {
    // Sixteen beats make the four bars of one step: beat 37 gives 37 / 16 * 4 = 8, so 88 BPM.
    const double bpm = 80 + static_cast<double>(i / 16 * 4);
    EXPECT_NEAR(static_cast<double>(found[i + 1] - found[i]), 60.0 / bpm * 48000, 1.0) << "beat " << i;
  }
}

TEST_F(MetronomeWav, EachGrooveSoundsItsDrumHitsOnTheirFramesAtTheirVelocities) {
  // Below the limiter the output is the sum of the built-in drum samples,
  // each started at its hit's frame with its velocity, times the master gain.
  const auto grooves = engine::load_shipped_beats();
  ASSERT_EQ(grooves.size(), 8u);
  const engine::VoiceBank bank = engine::build_voice_bank(48000);
  const engine::DrumFallbackMap fallback = engine::build_drum_fallback_map();
  constexpr float kVolume = 0.1f;
  for (std::uint8_t index = 0; index < grooves.size(); ++index) {
    SCOPED_TRACE(std::string(engine::kShippedBeatIds[index]));
    const engine::ShippedBeat& g = grooves[index];
    auto o = metronome(60, 8.0);  // two 4/4 bars: a tick is 100 frames
    o.params.sound_kind = 1;
    o.params.sound_index = index;
    o.volume = kVolume;
    const auto x = render(o);
    ASSERT_GE(x.size(), 384000u);
    std::vector<double> expected(x.size());
    // Adds one hit to the expected mix. Hits that overlap sum up, and a tail that runs past the
    // end of the render is cut.
    auto add = [&](std::uint64_t start, engine::ClickSample sample, std::uint8_t velocity) {
      const auto& frames = bank.samples[static_cast<std::size_t>(sample)];
      // Velocity 120 plays a sample at its own gain: 60 halves it, and 127 goes slightly above.
      const double gain = static_cast<double>(static_cast<float>(velocity) / 120.0f *
                                              engine::kSampleGains[static_cast<std::size_t>(sample)]);
      for (std::size_t j = 0; j < frames.size() && start + j < expected.size(); ++j) {
        expected[start + j] += gain * frames[j];
      }
    };
    bool crash = false;
    std::size_t sounded = 0;
    for (const engine::BeatHit& hit : g.hits) {
      // Looks only at the first beat: a hit there on one of these four keys means no extra crash
      // is expected below.
      if (hit.tick < g.beat_ticks() && (hit.key == 49 || hit.key == 52 || hit.key == 55 || hit.key == 57)) crash = true;
      // 2 × 1920 ticks at 100 frames each are 384000 frames, the whole render, so later hits can't
      // sound. Keys without a fallback sample add nothing to the mix.
      if (hit.tick >= 2 * 1920 || !fallback[hit.key].present) continue;
      add(hit.tick * 100, static_cast<engine::ClickSample>(engine::sample_for_drum_key(fallback[hit.key].key)),
          hit.velocity);
      ++sounded;
    }
    if (!crash) add(0, engine::ClickSample::Crash, 127);
    // Guards the comparison: with hardly any hits expected, a nearly silent render could match.
    EXPECT_GT(sounded, 16u);
    // The mix was summed without the master gain, so the volume times the engine's output gain is
    // passed as its scale.
    testing::expect_render_is(x, expected, kVolume * engine::kOutputGain, 0.05);
  }
}

TEST_F(MetronomeWav, SettingsOutsideTheirRangesAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* name;
    // A lambda without captures converts to a plain function pointer, so each row can carry its
    // own change.
    void (*change)(MetronomeParams&);
    const char* error;
  };
  const Case cases[] = {
      {"slow", [](MetronomeParams& p) { p.bpm = 29; }, "the tempo must be 30 to 300 BPM"},
      {"one beat", [](MetronomeParams& p) { p.beats = 1; }, "beats per bar must be 2 to 8"},
      {"groove 8", [](MetronomeParams& p) { p.sound_kind = 1; p.sound_index = 8; }, "no such metronome sound"},
      {"skip 12", [](MetronomeParams& p) { p.skip_percent = 12; }, "skip percent must be a multiple of 5 from 0 to 70"},
      {"falling ramp",
       [](MetronomeParams& p) {
         // The other ramp values are within their ranges, so only the target below the start can
         // cause the refusal.
         p.ramp_present = 1;
         p.ramp_start = 120;
         p.ramp_target = 100;
         p.ramp_increase = 1;
         p.ramp_every = 1;
       },
       "the ramp target must not be below its start"},
  };
  for (const Case& c : cases) {
    auto o = metronome(100, 1.0);
    c.change(o.params);
    const auto path = dir / "refused.wav";
    auto report = render_metronome(o, path);
    // Stops here on an unexpected success, because error() may be read only from a failed result.
    ASSERT_FALSE(report.has_value()) << c.name;
    EXPECT_EQ(report.error(), c.error) << c.name;
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
  }
  EXPECT_EQ(metronome_sound("click")->kind, 0);
  EXPECT_EQ(metronome_sound("reggaeton-dembow")->index, 7);
  EXPECT_FALSE(metronome_sound("Click").has_value());
}

}  // namespace
}  // namespace chordova::render
