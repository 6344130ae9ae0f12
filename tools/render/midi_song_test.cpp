/*
 * Checks the conversion on event lists built in memory, and the whole render on MIDI bytes written
 * to disk. The MidiSong tests go through file_of straight to song_input_from_midi, so neither the
 * parser nor a sound bank is involved. The MidiRender tests call render_midi_file and examine the
 * WAV or the error message; their fixture makes a folder before each test and removes it
 * afterwards.
 */
#include "tools/render/midi_song.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/beats/midi_test_bytes.h"
#include "platform/audio/wav_file.h"

namespace chordova::render {
namespace {

using engine::MidiEvent;
using engine::MidiEventKind;
using engine::MidiFile;
using engine::MidiTrack;

MidiFile file_of(std::uint16_t format, std::uint16_t division, std::vector<std::vector<MidiEvent>> tracks) {
  MidiFile f;
  f.format = format;
  f.division = division;
  for (auto& events : tracks) {
    MidiTrack t;
    // The last event sets the length, so callers list events in tick order, and it has to be read
    // before the move below empties the vector. An empty track has length 0.
    t.length = events.empty() ? 0 : events.back().tick;
    t.events = std::move(events);
    f.tracks.push_back(std::move(t));
  }
  return f;
}

// The value is microseconds per quarter note, so 500000 means 120 BPM.
MidiEvent tempo(std::uint64_t tick, std::uint32_t us) { return {.tick = tick, .kind = MidiEventKind::Tempo, .value = us}; }
// The lower number is passed as its power of two: meter(0, 6, 3) is 6/8.
MidiEvent meter(std::uint64_t tick, std::uint8_t beats, std::uint8_t power) {
  return {.tick = tick, .kind = MidiEventKind::TimeSignature, .data1 = beats, .data2 = power};
}

TEST(MidiSong, TheTempoMapComesFromTheFilesTempoEvents) {
  struct Case {
    const char* name;
    std::vector<MidiEvent> events;
    std::vector<std::pair<std::uint64_t, double>> tempos;
  };
  // Each value divides 60 million without remainder (250000 gives 240), so the tempos can be
  // compared exactly as doubles.
  const Case cases[] = {
      {"none: 120 BPM", {}, {{0, 120.0}}},
      {"at 0 and later", {tempo(0, 400000), tempo(960, 1000000)}, {{0, 150.0}, {960, 60.0}}},
      {"first one later: 120 until then", {tempo(480, 1000000)}, {{0, 120.0}, {480, 60.0}}},
      {"two at one tick: the last holds", {tempo(0, 500000), tempo(0, 250000)}, {{0, 240.0}}},
      {"a zero tempo is left out", {tempo(0, 0)}, {{0, 120.0}}},
  };
  for (const Case& c : cases) {
    auto in = song_input_from_midi(file_of(1, 480, {c.events}));
    ASSERT_TRUE(in.has_value()) << c.name << ": " << in.error();
    EXPECT_EQ(in->tempos, c.tempos) << c.name;
    EXPECT_EQ(in->ppq, 480u) << c.name;
  }
}

TEST(MidiSong, ChannelMessagesBecomeEngineEventsInTickOrder) {
  // The two tracks interleave, 0, 10, 20, 30 against 5, 15, 25, so the expected order appears only
  // if they are merged by tick.
  const auto in = song_input_from_midi(file_of(
      1, 96,
      {{{.tick = 0, .kind = MidiEventKind::ProgramChange, .channel = 9, .data1 = 33},
        {.tick = 10, .kind = MidiEventKind::NoteOn, .channel = 9, .data1 = 36, .data2 = 100},
        {.tick = 20, .kind = MidiEventKind::NoteOn, .channel = 9, .data1 = 36, .data2 = 0},
        {.tick = 30, .kind = MidiEventKind::ChannelPressure, .channel = 9, .data1 = 50}},
       {{.tick = 5, .kind = MidiEventKind::ControlChange, .channel = 2, .data1 = 7, .data2 = 90},
        {.tick = 15, .kind = MidiEventKind::PitchBend, .channel = 2, .value = 16383},
        {.tick = 25, .kind = MidiEventKind::NoteOff, .channel = 2, .data1 = 60, .data2 = 64}}}));
  ASSERT_TRUE(in.has_value()) << in.error();
  // Holds just the event fields under test and supplies the equality that comparing the vectors
  // needs.
  struct Seen {
    std::uint64_t tick;
    std::uint8_t kind, channel;
    std::uint16_t data;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const engine::TimelineEvent& e : in->events) seen.push_back({e.tick, e.kind, e.channel, e.data});
  // Kinds are written as the engine's numbers: 0 note-on, 1 note-off, 2 control change, 3 program
  // change, 4 pitch bend. The velocity-0 note-on at tick 20 comes out as kind 1, and the real
  // note-off at 25 loses its velocity of 64.
  const std::vector<Seen> expected{
      {0, 3, 9, 33},           {5, 2, 2, 7 | 90 << 8}, {10, 0, 9, 36 | 100 << 8},
      {15, 4, 2, 16383},       {20, 1, 9, 36},         {25, 1, 2, 60},
  };  // pressure has no engine event
  EXPECT_EQ(seen, expected);
  // Tick 30 belongs to the pressure message: it yields no engine event but still counts towards
  // the track's length.
  EXPECT_EQ(in->end_tick, 30u);
  ASSERT_TRUE(engine::build_song(*in).has_value());
}

TEST(MidiSong, ClicksFollowTheTimeSignatures) {
  struct Case {
    const char* name;
    std::vector<MidiEvent> events;
    std::uint64_t end;
    std::vector<engine::Click> clicks;  // tick, bar start
    std::uint64_t beat_ticks;
  };
  // A whole note is 1920 ticks here. In the case with two signatures, 2/4 stops at 960 and 3/8
  // counts on from there in beats of 1920 / 8 = 240, so its next bar starts at 960 + 3 * 240 =
  // 1680. The beat length stays 480, that of the first signature.
  const Case cases[] = {
      {"no signature: 4/4", {}, 1920, {{0, 1}, {480, 0}, {960, 0}, {1440, 0}}, 480},
      {"3/4", {meter(0, 3, 2)}, 1920, {{0, 1}, {480, 0}, {960, 0}, {1440, 1}}, 480},
      {"6/8", {meter(0, 6, 3)}, 1440, {{0, 1}, {240, 0}, {480, 0}, {720, 0}, {960, 0}, {1200, 0}}, 240},
      {"2/4 then 3/8 from tick 960",
       {meter(0, 2, 2), meter(960, 3, 3)},
       1920,
       {{0, 1}, {480, 0}, {960, 1}, {1200, 0}, {1440, 0}, {1680, 1}},
       480},
      {"an unusable signature is passed over", {meter(0, 0, 2)}, 960, {{0, 1}, {480, 0}}, 480},
  };
  for (const Case& c : cases) {
    auto events = c.events;
    // This note-off is there to stretch the track to the wanted end, since file_of takes the
    // length from the last event.
    events.push_back({.tick = c.end, .kind = MidiEventKind::NoteOff, .data1 = 1});
    auto in = song_input_from_midi(file_of(0, 480, {events}));
    ASSERT_TRUE(in.has_value()) << c.name;
    std::vector<std::pair<std::uint64_t, int>> got, want;
    for (const auto& k : in->clicks) got.emplace_back(k.tick, k.bar_start);
    for (const auto& k : c.clicks) want.emplace_back(k.tick, k.bar_start);
    EXPECT_EQ(got, want) << c.name;
    EXPECT_EQ(in->beat_ticks, c.beat_ticks) << c.name;
  }
}

TEST(MidiSong, FilesWithoutOneTimelineInTicksAreRefused) {
  // A set top bit marks SMPTE timing: the high byte 0xE7 is -25 as a signed byte, for 25 frames a
  // second, and the low byte 0x28 is 40 ticks a frame.
  EXPECT_EQ(song_input_from_midi(file_of(1, 0xE728, {{}})).error(),
            "MIDI files timed in SMPTE frames are not supported");
  EXPECT_EQ(song_input_from_midi(file_of(2, 480, {{}, {}})).error(), "MIDI files of format 2 are not supported");
  EXPECT_EQ(song_input_from_midi(file_of(1, 0, {{}})).error(), "the MIDI file has no resolution");
}

class MidiRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    dir_ = std::filesystem::temp_directory_path() / ("midi-render-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Every call overwrites the same in.mid, so a test must finish with one input before writing the
  // next. The temporary stream closes at the end of its statement, which puts the bytes in the
  // file before the path is returned.
  std::filesystem::path write(const engine::test::Bytes& bytes) {
    const auto path = dir_ / "in.mid";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::filesystem::path dir_;
};

// Loudest absolute sample of the left channel between two frames of interleaved stereo. The range
// is cut at the end of the data, and an empty range gives 0.
float peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
  float p = 0;
  for (std::size_t i = from; i < std::min(to, x.size() / 2); ++i) p = std::max(p, std::fabs(x[i * 2]));
  return p;
}

TEST_F(MidiRender, NotesSoundOnTheirFramesThroughTheTempoMap) {
  const std::filesystem::path bank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  if (!std::filesystem::exists(bank)) GTEST_SKIP() << "no " << bank << " (timgm6mb-soundfont)";
  using namespace engine::test;
  // 480 ticks a quarter; 120 BPM, 60 BPM from tick 960 (1.0 s). Notes at
  // tick 480 (0.5 s) and tick 1440 (2.0 s) on two tracks.
  const Bytes tempo_track = ev(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}) + ev(960, {0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}) +
                            end_of_track(0);
  // Times are deltas from the previous event: note-ons fall at 480 and 600 + 840 = 1440, and the
  // track ends at 1560 + 480 = 2040. That is 1.0 s for the first 960 ticks and 1080 / 480 = 2.25 s
  // for the rest.
  const Bytes notes = ev(0, {0xC0, 0}) + note_on(480, 72, 110) + ev(120, {0x80, 72, 0}) + note_on(840, 72, 110) +
                      ev(120, {0x80, 72, 0}) + end_of_track(480);
  const auto midi = write(smf(1, 480, {tempo_track, notes}));
  RenderOptions o;
  o.soundfont = bank;
  const auto wav_path = dir_ / "out.wav";
  auto report = render_midi_file(midi, o, wav_path);
  ASSERT_TRUE(report.has_value()) << report.error();
  auto wav = platform::audio::read_wav(wav_path);
  ASSERT_TRUE(wav.has_value()) << wav.error();
  const auto& x = wav->samples;
  // 0.5 s at 48 kHz is frame 24000, so a note starting even one frame early can break this exact
  // comparison.
  EXPECT_EQ(peak(x, 0, 24000), 0.0f) << "silent before the first note";
  EXPECT_GT(peak(x, 24000, 24000 + 2400), 0.01f);
  // Measured against the 50 ms before it instead of against silence, as the first note's tail may
  // still be sounding.
  EXPECT_GT(peak(x, 96000, 96000 + 2400), 10 * peak(x, 96000 - 2400, 96000)) << "the second note at 2.0 s";
  // The track ends at tick 2040 (3.25 s); the render adds half a second.
  EXPECT_NEAR(static_cast<double>(report->frames), 3.75 * 48000, 256);
}

TEST_F(MidiRender, BadInputIsRefusedAndWritesNothing) {
  using namespace engine::test;
  const auto out = dir_ / "out.wav";
  auto not_midi = render_midi_file(write(tag("RIFF") + be32(4)), {}, out);
  ASSERT_FALSE(not_midi.has_value());
  EXPECT_NE(not_midi.error().find("not a standard MIDI file"), std::string::npos) << not_midi.error();
  RenderOptions o;
  o.soundfont = dir_ / "missing.sf2";
  // The MIDI bytes are well formed here, so the refusal has to come from the bank.
  auto no_bank = render_midi_file(write(smf(0, 480, {note_on(0, 60, 100) + end_of_track(480)})), o, out);
  ASSERT_FALSE(no_bank.has_value());
  // Finding the text at position 0 tests the prefix alone; the loader's own message follows it.
  EXPECT_EQ(no_bank.error().rfind("the SoundFont could not be read: ", 0), 0u) << no_bank.error();
  auto missing = render_midi_file(dir_ / "none.mid", {}, out);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "cannot read " + (dir_ / "none.mid").string());
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace chordova::render
