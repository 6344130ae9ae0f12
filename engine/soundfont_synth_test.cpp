/*
 * Plays a real General MIDI bank through the whole engine and checks that it sounds, both before
 * and after a change of output rate. The bank goes from disk into a synthesizer wrapper, which
 * reaches the engine as a command, followed by a channel gain, a song and play. The test skips
 * itself when the bank is not installed.
 */
#include "engine/soundfont_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "engine/test_support.h"
#include "testing/rt_guard.h"

namespace chordova::engine {
namespace {

constexpr const char* kSmallBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

TEST(SoundFontSynth, PlaysASongRealTimeSafeAndSurvivesARateChange) {
  if (!std::filesystem::exists(kSmallBank)) GTEST_SKIP() << kSmallBank << " is missing (timgm6mb-soundfont)";
  auto source = load_soundfont_source(kSmallBank);
  ASSERT_TRUE(source.has_value()) << source.error();
  EXPECT_FALSE(create_gm_synth(*source, 8000).has_value()) << "8 kHz is refused";

  test::Rig rig(48000, false);
  auto wrapper = create_gm_synth(*source, 48000);
  ASSERT_TRUE(wrapper.has_value()) << wrapper.error();
  rig.send(EngineCommand::set_general_midi(std::move(*wrapper)));
  rig.send(EngineCommand::set_channel_gain(0, 0.5f));
  rig.send(EngineCommand::load_song(test::song_with(120, 8, {0, 1, 2, 3, 4, 5, 6, 7})));
  rig.send(EngineCommand::simple(CommandTag::Play));
  chordova::testing::reset_rt_violations();
  std::vector<float> block(512);
  float peak = 0;
  // 187 buffers of 256 stereo frames make 47872 frames, just under a second, or nearly two beats
  // at 120 bpm.
  for (int i = 0; i < 48000 / 256; ++i) {
    {
      chordova::testing::RealtimeScope rt;
      render_engine(*rig.engine, block.data(), 256);
    }
    for (float v : block) peak = std::max(peak, std::fabs(v));
    // Retired objects are destroyed here, outside the guarded scope, because freeing memory is not
    // real-time work.
    rig.collect();
  }
  EXPECT_GT(peak, 0.001f) << "the synthesizer sounds";
  EXPECT_TRUE(chordova::testing::rt_clean());

  prepare(*rig.engine, 44100, 2);
  ASSERT_NE(rig.engine->synth, nullptr);
  EXPECT_EQ(rig.engine->synth->sample_rate, 44100u);
  // The gain set before the rebuild must carry over.
  EXPECT_FLOAT_EQ(rig.engine->synth->synthesizers[0]->channel_gain(0), 0.5f);
  peak = 0;
  for (int i = 0; i < 44100 / 256; ++i) {
    render_engine(*rig.engine, block.data(), 256);
    for (float v : block) peak = std::max(peak, std::fabs(v));
    rig.collect();
  }
  EXPECT_GT(peak, 0.001f) << "still sounds after the rebuild";
}

}  // namespace
}  // namespace chordova::engine
