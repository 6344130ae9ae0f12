#include "tools/fontrender/midi_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "fontvoice/test_bank.h"

namespace chordova::fontrender {
namespace {

using engine::MidiEvent;
using engine::MidiEventKind;

std::shared_ptr<const fontvoice::SoundFont> test_bank() {
  const auto bytes = fontvoice::testing::TestBank().bytes();
  fontvoice::MemorySource source(bytes);
  auto bank = fontvoice::read_soundfont(source);
  EXPECT_TRUE(bank);
  return *bank;
}

engine::MidiFile two_notes_with_a_tempo_change() {
  engine::MidiFile file;
  file.format = 1;
  file.division = 480;
  engine::MidiTrack tempo;
  tempo.events = {{.tick = 480, .kind = MidiEventKind::Tempo, .value = 1000000}};  // 120 BPM, then 60
  engine::MidiTrack notes;
  notes.events = {
      {.tick = 480, .kind = MidiEventKind::NoteOn, .data1 = 60, .data2 = 127},   // 0.5 s
      {.tick = 720, .kind = MidiEventKind::NoteOff, .data1 = 60},                // 1.0 s
      {.tick = 960, .kind = MidiEventKind::NoteOn, .data1 = 60, .data2 = 127},   // 1.5 s
      {.tick = 1200, .kind = MidiEventKind::NoteOff, .data1 = 60},               // 2.0 s
  };
  notes.length = 1200;
  file.tracks = {tempo, notes};
  return file;
}

std::vector<float> render(const engine::MidiFile& file, RenderOptions options) {
  std::vector<float> out;
  auto frames = render_midi(file, test_bank(), options, [&](std::span<const float> l, std::span<const float>) {
    out.insert(out.end(), l.begin(), l.end());
  });
  EXPECT_TRUE(frames);
  EXPECT_EQ(*frames, out.size());
  return out;
}

float peak(const std::vector<float>& x, size_t from, size_t to) {
  float p = 0;
  for (size_t i = from; i < std::min(to, x.size()); ++i) p = std::max(p, std::fabs(x[i]));
  return p;
}

TEST(MidiRender, EventsLandOnTheirFramesThroughTempoChanges) {
  const auto out = render(two_notes_with_a_tempo_change(), {.tail_seconds = 0.5});
  EXPECT_EQ(out.size(), 2.5 * 48000);
  for (size_t onset : {24000u, 72000u}) {
    EXPECT_EQ(peak(out, onset - 2000, onset), 0.0f) << onset;
    EXPECT_GT(peak(out, onset, onset + 64), 0.0f) << onset;
  }
  EXPECT_EQ(peak(out, 51000, 72000), 0.0f) << "the first note has been released";
}

TEST(MidiRender, FramesOptionSetsTheLength) {
  for (uint64_t frames : {1000u, 200000u}) {
    RenderOptions options;
    options.frames = frames;
    EXPECT_EQ(render(two_notes_with_a_tempo_change(), options).size(), frames);
  }
}

TEST(MidiRender, TailAfterTheLastEvent) {
  // The notes end at 2.0 s; a negative or non-finite tail adds nothing.
  const std::pair<double, size_t> cases[] = {{0.5, 120000}, {0.0, 96000}, {-10.0, 96000}, {std::nan(""), 96000}};
  for (const auto& [tail, frames] : cases) {
    EXPECT_EQ(render(two_notes_with_a_tempo_change(), {.tail_seconds = tail}).size(), frames) << tail;
  }
}

TEST(MidiRender, BadSettingsAreAnswered) {
  std::vector<float> out;
  auto frames = render_midi(two_notes_with_a_tempo_change(), test_bank(), {.sample_rate = 8000},
                            [&](std::span<const float>, std::span<const float>) {});
  ASSERT_FALSE(frames);
  EXPECT_EQ(frames.error(), "SampleRateOutOfRange(8000)");
}

// Frames four at a time and the rest one by one: each sample is clamped to
// full scale and rounded to the nearest step, ties to even, on either path.
TEST(WavWriter, WritesEachSampleClampedAndRounded) {
  // A sample that is not a number is silence, in the four-frame part (right) and the tail (left).
  const std::vector<float> left = {0.0f, 1.0f, 1.5f, -1.0f, -3.0f, 0.25f, 1.5f / 32767, 2.5f / 32767, -0.5f / 32767, NAN};
  std::vector<float> right(left.rbegin(), left.rend());
  right[4] = 0.999999f;
  const auto path = std::filesystem::path(::testing::TempDir()) / "wav_writer_test.wav";
  WavWriter wav;
  ASSERT_TRUE(wav.open(path.string(), 48000));
  wav.write(left, right);
  ASSERT_TRUE(wav.finish());

  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 44 + left.size() * 4);
  for (size_t i = 0; i < left.size(); ++i) {
    for (size_t side = 0; side < 2; ++side) {
      const float x = side == 0 ? left[i] : right[i];
      int16_t got = 0;
      std::memcpy(&got, bytes.data() + 44 + 4 * i + 2 * side, 2);
      const int16_t want = std::isnan(x) ? 0 : static_cast<int16_t>(std::lrint(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
      EXPECT_EQ(got, want)
          << "frame " << i << (side == 0 ? " left" : " right") << " of " << x;
    }
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace chordova::fontrender
