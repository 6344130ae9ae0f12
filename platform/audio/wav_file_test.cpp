/*
 * Exercises the WAV writer and reader against real files in the temp folder. Samples go out
 * through WavWriter and come back through read_wav, so most checks compare values after a full
 * trip and, in one test, the size on disk. Each file is written completely before it is read,
 * because the sizes are filled in only when the writer finishes. The remaining tests feed
 * hand-made bytes or impossible paths and expect an error result.
 */
#include "platform/audio/wav_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace chordova::platform::audio {
namespace {

// The process id keeps test processes running at the same time from overwriting each other's
// files.
std::filesystem::path temp_path(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("wav-file-test-" + std::to_string(::getpid()) + "-" + name);
}

TEST(WavFile, WritesAndReadsBackBothEncodings) {
  const std::vector<float> samples = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.25f};
  struct Case {
    WavEncoding encoding;
    std::uintmax_t file_bytes;
    float tolerance;
  };
  // Both sizes are a 44-byte header plus six samples: 68 bytes for float, 56 for PCM16. Floats
  // must return exactly; a PCM16 step is about 0.00003, so 0.0001 leaves room for rounding and for
  // 1.0, which the reader's range excludes.
  for (const Case c : {Case{WavEncoding::Float32, 44 + 6 * 4, 0.0f}, Case{WavEncoding::Pcm16, 44 + 6 * 2, 1e-4f}}) {
    const auto path = temp_path("round.wav");
    {
      auto w = WavWriter::create(path, 22050, 3, c.encoding);
      ASSERT_TRUE(w) << w.error();
      // Two writes of three samples at three channels are one frame each, so the count must add up
      // to 2 across calls.
      ASSERT_TRUE(w->write(std::span(samples).first(3)));
      ASSERT_TRUE(w->write(std::span(samples).subspan(3)));
      EXPECT_EQ(w->frames(), 2u);
      ASSERT_TRUE(w->finish());
    }
    EXPECT_EQ(std::filesystem::file_size(path), c.file_bytes);
    auto wav = read_wav(path);
    ASSERT_TRUE(wav) << wav.error();
    EXPECT_EQ(wav->sample_rate, 22050u);
    EXPECT_EQ(wav->channels, 3);
    ASSERT_EQ(wav->samples.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(wav->samples[i], samples[i], c.tolerance);
    std::filesystem::remove(path);
  }
}

TEST(WavFile, Pcm16ClampsAndSilencesNonFiniteSamples) {
  const auto path = temp_path("clamp.wav");
  {
    auto w = WavWriter::create(path, 8000, 1, WavEncoding::Pcm16);
    ASSERT_TRUE(w);
    // Infinity must come back as silence, not as full scale like the finite 3.0.
    const float in[] = {3.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity()};
    ASSERT_TRUE(w->write(in));
  }  // the destructor finishes the file
  auto wav = read_wav(path);
  ASSERT_TRUE(wav) << wav.error();
  ASSERT_EQ(wav->samples.size(), 4u);
  EXPECT_NEAR(wav->samples[0], 1.0f, 1e-4);
  EXPECT_NEAR(wav->samples[1], -1.0f, 1e-4);
  EXPECT_EQ(wav->samples[2], 0.0f);
  EXPECT_EQ(wav->samples[3], 0.0f);
  std::filesystem::remove(path);
}

TEST(WavFile, ReadRefusesBrokenFiles) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The explicit length keeps the embedded NULs. The 20 bytes stop right after the fmt chunk's
  // size, which promises 16 bytes that never follow.
  std::string truncated = std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", 20);
  const Case cases[] = {
      {"not riff", "hello world, no wave here"},
      {"truncated chunk", truncated},
      {"no data", std::string("RIFF\x04\0\0\0WAVE", 12)},
  };
  for (const Case& c : cases) {
    const auto path = temp_path("broken.wav");
    std::ofstream(path, std::ios::binary) << c.bytes;
    EXPECT_FALSE(read_wav(path)) << c.name;
    std::filesystem::remove(path);
  }
  EXPECT_FALSE(read_wav(temp_path("missing.wav")));
}

TEST(WavFile, CreateFailsWithThePath) {
  auto w = WavWriter::create("/nonexistent-folder/x.wav", 48000, 2, WavEncoding::Float32);
  ASSERT_FALSE(w);
  // The error text has to name the path, since the caller gets no other detail.
  EXPECT_NE(w.error().find("/nonexistent-folder/x.wav"), std::string::npos);
}

}  // namespace
}  // namespace chordova::platform::audio
