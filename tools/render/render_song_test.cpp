/*
 * Renders a short song, reads the WAV back and compares the frames where sounds begin with times
 * worked out by hand. One test removes the notes and another the clicks, so that each onset has a
 * known cause. An onset is found one frame after its computed time, which is why the lists start
 * at 1. The last test covers the song's JSON form: what is refused, and what survives a round
 * trip.
 */
#include "tools/render/render_song.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "engine/song_json.h"
#include "engine/test_support.h"
#include "platform/audio/wav_file.h"

namespace chordova::render {
namespace {

// Eight beats at 120 BPM with a click on each (bar starts every four) and a
// note on beat 0.
constexpr const char* kSong = R"({
  "ppq": 960, "beatTicks": 960, "endTick": 7680,
  "tempos": [[0, 120]],
  "events": [[0, 144, 0, 60, 100], [480, 128, 0, 60, 0]],
  "clicks": [[0, true], [960, false], [1920, false], [2880, false],
             [3840, true], [4800, false], [5760, false], [6720, false]]
})";

using engine::test::onsets;

TEST(RenderSong, ClicksLandOnTheirFramesForEachOption) {
  struct Case {
    const char* name;
    RenderOptions options;
    std::vector<std::size_t> expected;
  };
  // The shared settings come before the change, so a case can override them. 2.1 s is just long
  // enough for a click at 2 s.
  auto with = [](auto change) {
    RenderOptions o;
    o.click = true;
    o.seconds = 2.1;
    change(o);
    return o;
  };
  // In the loop case the clicks at ticks 0 and 960 fall at 0 and 0.5 s. At tick 1920 playback
  // returns to 480, so 960 comes round 0.75 s after the last time: 1.25 s is frame 60000, then 2 s
  // is frame 96000.
  const Case cases[] = {
      {"count-in of two at 500 ms", with([](RenderOptions& o) { o.count_in_beats = 2; o.beat_ms = 500; o.lead_ms = 500; }),
       {1, 24001, 48001, 72001, 96001}},
      {"double speed", with([](RenderOptions& o) { o.speed = 2; o.seconds = 1.9; }),
       {1, 12001, 24001, 36001, 48001, 60001, 72001, 84001}},
      {"loop from tick 480 to 1920", with([](RenderOptions& o) { o.loop = {{480, 1920}}; }),
       {1, 24001, 60001, 96001}},
      {"44.1 kHz", with([](RenderOptions& o) { o.sample_rate = 44100; o.seconds = 1.2; }), {1, 22051, 44101}},
  };
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("render-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto parsed = engine::parse_song_input(kSong);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  parsed->events.clear();  // clicks only, so every onset is a click
  for (const Case& c : cases) {
    const auto path = dir / "out.wav";
    auto report = render_song(*parsed, c.options, path);
    ASSERT_TRUE(report.has_value()) << c.name << ": " << report.error();
    auto wav = platform::audio::read_wav(path);
    ASSERT_TRUE(wav.has_value()) << wav.error();
    EXPECT_EQ(wav->sample_rate, c.options.sample_rate) << c.name;
    EXPECT_EQ(onsets(wav->samples, wav->channels), c.expected) << c.name;
  }
  std::filesystem::remove_all(dir);
}

TEST(RenderSong, TheFirstNoteFollowsTheCountIn) {
  auto parsed = engine::parse_song_input(kSong);
  ASSERT_TRUE(parsed.has_value());
  parsed->clicks.clear();
  RenderOptions o;
  o.count_in_beats = 4;
  o.beat_ms = 500;
  o.lead_ms = 250;
  o.seconds = 2.0;
  const auto path = std::filesystem::temp_directory_path() / ("render-note-" + std::to_string(getpid()) + ".wav");
  ASSERT_TRUE(render_song(*parsed, o, path).has_value());
  auto wav = platform::audio::read_wav(path);
  ASSERT_TRUE(wav.has_value());
  // Four count-in clicks 500 ms apart, heard although the click option is off, then the note 250
  // ms after the last of them: 1.75 s is frame 84000.
  EXPECT_EQ(onsets(wav->samples, 2), (std::vector<std::size_t>{1, 24001, 48001, 72001, 84001}));
  std::filesystem::remove(path);
}

TEST(SongJson, RefusesEventsTheEngineCannotPlay) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Status and channel are separate fields, so 145, a note-on with a channel in its low bits, is
  // refused just as 160 is.
  const Case cases[] = {
      {R"({"ppq":960,"beatTicks":960,"tempos":[[0,120]],"events":[[0,160,0,1,2]]})", "unknown MIDI status 160"},
      {R"({"ppq":960,"beatTicks":960,"tempos":[[0,120]],"events":[[0,145,0,1,2]]})", "unknown MIDI status 145"},
      {R"({"ppq":960,"beatTicks":960,"tempos":[[0,120]],"events":[[0,176,0,300,2]]})", "data byte 300 out of range"},
      {"{", "the song is not valid JSON"},
  };
  for (const Case& c : cases) {
    auto parsed = engine::parse_song_input(c.json);
    ASSERT_FALSE(parsed.has_value()) << c.json;
    EXPECT_EQ(parsed.error(), c.error);
  }
  auto bend = engine::parse_song_input(R"({"ppq":960,"beatTicks":960,"tempos":[[0,120]],"events":[[0,224,3,16383,0],[5,144,1,60,0]]})");
  ASSERT_TRUE(bend.has_value());
  // A pitch bend carries its whole 14-bit value in one field, so 16383 passes where a note's data
  // byte of 300 does not.
  EXPECT_EQ(bend->events[0].data, 16383);
  EXPECT_EQ(bend->events[1].kind, 1) << "a note-on of velocity 0 is a note-off";
  auto round = engine::song_input_from_json(engine::song_input_to_json(*engine::parse_song_input(kSong)));
  ASSERT_TRUE(round.has_value());
  EXPECT_EQ(round->clicks.size(), 8u);
  EXPECT_EQ(round->events[1].kind, 1);
}

}  // namespace
}  // namespace chordova::render
