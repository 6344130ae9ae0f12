/*
 * Pins the bundled samples' decoding, the mono WAV reader, the voice bank's sizes and voice
 * stealing, and the drum fallback map. Most expectations are literal numbers taken from the
 * bundled audio and the substitute table, so changing either means updating them here.
 */
#include "engine/voice_bank.h"

#include <gtest/gtest.h>

#include "base/panic.h"
#include "engine/built_in_samples.h"

namespace chordova::engine {
namespace {

TEST(BuiltInSamples, DecodeToTheStoredLengthsWithShapedClicks) {
  const auto& samples = decode_built_in_samples();
  ASSERT_EQ(samples.size(), kBuiltInSampleCount);
  // Frame counts at each sample's own rate; the resampling test's expected sizes follow from them.
  const std::size_t stored[] = {1920, 1920, 26113, 20891, 34424, 58226, 392721};
  for (std::size_t i = 0; i < kBuiltInSampleCount; ++i) EXPECT_EQ(samples[i].frames.size(), stored[i]) << i;
  EXPECT_EQ(samples[0].sample_rate, 48000u);
  EXPECT_EQ(samples[2].sample_rate, 44100u);
  for (int i : {0, 1}) {
    // Exact zeros at both ends mean a click starts and stops without a jump in level.
    EXPECT_EQ(samples[i].frames.front(), 0.0f);
    EXPECT_EQ(samples[i].frames.back(), 0.0f);
  }
  // Compares addresses, so a second decode into a new object would fail even with equal contents.
  EXPECT_EQ(&decode_built_in_samples(), &samples) << "decoded once";
}

TEST(BuiltInSamples, ReadWavMonoAveragesChannelsAndRefusesBadFiles) {
  // Stereo 16-bit: left 0.5, right -0.5 -> 0; one frame of -32768 -> -1.
  std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                   16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0,
                                   'd', 'a', 't', 'a', 8, 0, 0, 0, 0x00, 0x40, 0x00, 0xC0, 0x00, 0x80, 0x00, 0x80};
  // The 8 data bytes form two 4-byte stereo frames. 0x4000 is 16384 / 32768 = 0.5 and 0xC000 is
  // -0.5, which average to 0.
  auto mono = read_wav_mono(wav);
  ASSERT_TRUE(mono.has_value()) << mono.error();
  EXPECT_EQ(mono->sample_rate, 44100u);
  EXPECT_EQ(mono->frames, (std::vector<float>{0.0f, -1.0f}));
  // Byte 20 is the low byte of the format tag, after the 12-byte RIFF header and the 8-byte chunk
  // header, so nothing else changes.
  wav[20] = 2;  // ADPCM
  EXPECT_FALSE(read_wav_mono(wav).has_value());
  EXPECT_FALSE(read_wav_mono(std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}).has_value());
  BuiltInSample one{{0.5f}, 48000};
  EXPECT_FALSE(shape_click(one).has_value());
}

TEST(BuiltInSamples, ASampleThatDoesNotDecodeStopsTheProgram) {
  std::vector<std::vector<std::uint8_t>> images{built_in_wav(0), {'R', 'I', 'F', 'F', 0, 0}};
  try {
    decode_samples(images);
    FAIL() << "no panic";
  } catch (const base::Panic& p) {
    // rfind limited to position 0 returns 0 only if the message starts with this prefix; the text
    // after it is left free.
    EXPECT_EQ(std::string(p.what()).rfind("bundled sample decodes: ", 0), 0u) << p.what();
  }
}

TEST(VoiceBank, ResamplesToTheEngineRate) {
  struct Case {
    double rate;
    std::size_t click, kick, snare;
    double release;
    std::uint32_t ramp;
  };
  // The snare shows rounding rather than truncation: 20891 * 48000 / 44100 is about 22738.503,
  // giving 22739. The ramp at 44100 is 220.5 frames, expected as 221.
  for (const Case c : {Case{48000, 1920, 28422, 22739, 192, 240}, Case{44100, 1764, 26113, 20891, 176.4, 221}}) {
    const VoiceBank bank = build_voice_bank(c.rate);
    EXPECT_EQ(bank.samples[0].size(), c.click) << c.rate;
    EXPECT_EQ(bank.samples[2].size(), c.kick) << c.rate;
    EXPECT_EQ(bank.samples[3].size(), c.snare) << c.rate;
    EXPECT_DOUBLE_EQ(bank.release_length, c.release);
    EXPECT_EQ(bank.click_ramp_length, c.ramp);
  }
  const VoiceBank same = build_voice_bank(44100);
  // Equal rates return a plain copy, so exact float comparison holds.
  EXPECT_EQ(same.samples[2], decode_built_in_samples()[2].frames);
}

TEST(DrumFallbackMap, MapsGeneralMidiKeysToBuiltInDrums) {
  const DrumFallbackMap map = build_drum_fallback_map();
  const std::pair<int, int> mapped[] = {{22, 42}, {26, 46}, {35, 36}, {36, 36}, {37, 38}, {38, 38}, {39, 38}, {40, 38},
                                        {42, 42}, {44, 42}, {46, 46}, {49, 49}, {52, 49}, {55, 49}, {57, 49}};
  int present = 0;
  for (const FallbackEntry& e : map) present += e.present;
  // The list below also has 15 entries, so together the checks rule out any further mapped key.
  EXPECT_EQ(present, 15);
  for (auto [key, drum] : mapped) {
    EXPECT_EQ(map[key].present, 1) << key;
    EXPECT_EQ(map[key].key, drum) << key;
  }
  // Key 60 has no substitute row; the others have rows that name no built-in drum.
  for (int silent : {41, 43, 45, 47, 48, 50, 51, 53, 59, 60}) EXPECT_EQ(map[silent].present, 0) << silent;
}

TEST(VoiceBank, StealsTheEarliestVoiceAndTheLowestSlotOnTies) {
  VoiceBank bank = build_voice_bank(48000);
  // Rising start frames fill all 64 slots and make slot 0 the earliest.
  for (std::uint64_t i = 0; i < kOneShotVoices; ++i) start_voice(bank, 100 + i, 1, 1.0f);
  EXPECT_EQ(start_voice(bank, 5000, 1, 1.0f), 0u) << "the 65th click steals the first";
  // With all starts equal, only the tie rule decides which slot is stolen.
  for (auto& v : bank.voices) v.start = 7;
  EXPECT_EQ(start_voice(bank, 9000, 6, 1.0f), 0u);
  EXPECT_DOUBLE_EQ(bank.voices[0].gain, static_cast<double>(kSampleGains[6]));
}

}  // namespace
}  // namespace chordova::engine
