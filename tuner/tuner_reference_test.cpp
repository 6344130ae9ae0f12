// The detector against aubio's yin on tones made by sox: the median readings
// agree within 5 cents, and a tone above the tuner's range reads nothing.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/test_temp_folder.h"
#include "platform/audio/wav_file.h"
#include "testing/shell_command.h"
#include "tuner/pitch_detector.h"

namespace chordova::tuner {
namespace {

// Frames per window for the detector. aubio gets the same figures as text, -B 4096 for the window
// and -H 2048 for the half-window hop, so a change here must be made in that command too.
constexpr std::size_t kLength = 4096;

std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  // With an even count this takes the upper of the two middle values: four readings give index 2,
  // the third smallest. The result is therefore a reading that really occurred, not an average.
  return values[values.size() / 2];
}

// Every window's reading at the listener's hop of half a window.
std::vector<double> our_readings(const platform::audio::WavData& wav) {
  PitchDetector detector;
  std::vector<float> analysis(kLength);
  std::vector<double> out;
  const std::size_t frames = wav.samples.size() / wav.channels;
  // Only full windows are read. Two seconds at 48000 Hz are 96000 frames, so starts run from 0 to
  // 90112 and give 45 windows. start counts frames, hence the factor of channels when indexing the
  // interleaved samples.
  for (std::size_t start = 0; start + kLength <= frames; start += kLength / 2) {
    const std::span<const float> window(wav.samples.data() + start * wav.channels, kLength * wav.channels);
    if (auto hz = detect_pitch(detector, window, wav.channels, wav.sample_rate, analysis)) out.push_back(*hz);
  }
  return out;
}

std::vector<double> aubio_readings(const std::filesystem::path& wav) {
  const auto run = chordova::testing::run_shell("aubiopitch -i '" + wav.string() + "' -p yin -B 4096 -H 2048 -l 0.15");
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used in
  // a function that returns one.
  EXPECT_EQ(run.status, 0) << run.text;
  std::vector<double> out;
  std::istringstream lines(run.text);
  double time = 0, hz = 0;
  // aubio reads 0 for no pitch, and its first window, half empty, far above.
  while (lines >> time >> hz)
    if (hz > 20 && hz < 5000) out.push_back(hz);
  return out;
}

TEST(TunerReference, MediansAgreeWithAubioWithinFiveCents) {
  base::TestTempFolder folder;
  struct Case {
    const char* name;
    const char* synth;
    bool heard;
  };
  const Case cases[] = {
      {"low-e-bass", "sine 41.2", true},   {"low-e", "sine 82.41", true},  {"a2", "sine 110", true},
      {"a4", "sine 440", true},            {"e6", "sine 1318.5", true},    {"plucked-a2", "pluck 110", true},
      {"above-range", "sine 1500", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder / (std::string(c.name) + ".wav");
    const auto made = chordova::testing::run_shell("sox -n -r 48000 -c 1 -b 16 '" + path.string() + "' synth 2 " +
                                                   c.synth + " vol 0.3");
    ASSERT_EQ(made.status, 0) << made.text;
    auto wav = platform::audio::read_wav(path);
    ASSERT_TRUE(wav) << wav.error();
    const auto ours = median(our_readings(*wav));
    // A single reading in any window would make the median non-empty, so this demands silence
    // throughout.
    if (!c.heard) {
      EXPECT_EQ(ours, std::nullopt);
      continue;
    }
    const auto theirs = median(aubio_readings(path));
    ASSERT_TRUE(ours && theirs);
    // Cents are 1200 times the base-2 logarithm of the frequency ratio. At 110 Hz, 5 cents is
    // about 0.32 Hz.
    EXPECT_LE(std::fabs(1200 * std::log2(*ours / *theirs)), 5.0) << *ours << " Hz against " << *theirs << " Hz";
  }
}

}  // namespace
}  // namespace chordova::tuner
