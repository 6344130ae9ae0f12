/*
 * Feeds small inputs to build_song and checks its refusals, tempo map, event order, pluck events,
 * chase marks and lookups. The tests start from basic() and change what they are about. Events are
 * built from raw kind numbers and packed data, so the helpers depend on the field order of
 * TimelineEvent and the numbering of EventKind.
 */
#include "engine/song.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace chordova::engine {
namespace {

// The velocity sits in the high byte, which can hold 128, so the refusal of that value can be
// tested.
TimelineEvent note_on(std::uint64_t tick, std::uint8_t channel, std::uint8_t key, std::uint8_t velocity) {
  return {0, channel, static_cast<std::uint16_t>(key | velocity << 8), 0, tick};
}
TimelineEvent note_off(std::uint64_t tick, std::uint8_t channel, std::uint8_t key) {
  return {1, channel, key, 0, tick};
}
// Controller 7 with value 80 is packed as 7 + 80 * 256 = 20487.
TimelineEvent control(std::uint64_t tick, std::uint8_t channel, std::uint8_t cc, std::uint8_t value) {
  return {2, channel, static_cast<std::uint16_t>(cc | value << 8), 0, tick};
}

// Passes the checks of build_song as it stands, so a refusal comes from what a test changed.
SongInput basic() {
  SongInput in;
  in.ppq = 960;
  in.beat_ticks = 960;
  in.end_tick = 3840;
  in.tempos = {{0, 120.0}};
  return in;
}

TEST(BuildSong, RefusesBadInputWithTheFirstFailingCheck) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*spoil)(SongInput&);
    SongError error;
  };
  // The first case breaks ppq, tempos and an event together to show which check answers. Several
  // others sit just past a limit: channel 64, velocity 128, bend 16384, 33 curve points. In the
  // NaN case the later 90 would replace the bad tempo, yet the input is still refused.
  const Case cases[] = {
      {"ppq 0 beats everything else", [](SongInput& s) { s.ppq = 0; s.tempos.clear(); s.events.push_back({9, 99, 0, 0, 0}); }, SongError::ZeroResolution},
      {"beat ticks 0", [](SongInput& s) { s.beat_ticks = 0; }, SongError::ZeroResolution},
      {"no tempo", [](SongInput& s) { s.tempos.clear(); }, SongError::TempoMustStartAtTickZero},
      {"first tempo late", [](SongInput& s) { s.tempos = {{480, 120.0}}; }, SongError::TempoMustStartAtTickZero},
      {"bpm 0", [](SongInput& s) { s.tempos.push_back({960, 0.0}); }, SongError::InvalidBpm},
      {"bpm -1", [](SongInput& s) { s.tempos = {{0, -1.0}}; }, SongError::InvalidBpm},
      {"bpm NaN replaced later still fails", [](SongInput& s) { s.tempos = {{0, std::nan("")}, {0, 90.0}}; }, SongError::InvalidBpm},
      {"channel 64", [](SongInput& s) { s.events.push_back(note_on(0, 64, 60, 100)); }, SongError::InvalidMessage},
      {"velocity 128", [](SongInput& s) { s.events.push_back(note_on(0, 0, 60, 128)); }, SongError::InvalidMessage},
      {"bend 16384", [](SongInput& s) { s.events.push_back({4, 0, 16384, 0, 0}); }, SongError::InvalidMessage},
      {"kind 5 given as an event", [](SongInput& s) { s.events.push_back({5, 0, 0, 0, 0}); }, SongError::InvalidMessage},
      {"sampled channel 70", [](SongInput& s) { s.sampled.push_back({70, 0}); }, SongError::InvalidMessage},
      {"pluck ends before it starts", [](SongInput& s) { Pluck p; p.tick = 10; p.end_tick = 5; s.plucks.push_back(p); }, SongError::InvalidPluck},
      {"pluck with 33 curve points", [](SongInput& s) { Pluck p; p.curve.resize(33); s.plucks.push_back(p); }, SongError::InvalidPluck},
      {"pluck gain infinite", [](SongInput& s) { Pluck p; p.gain = INFINITY; s.plucks.push_back(p); }, SongError::InvalidPluck},
      {"pluck curve cents NaN", [](SongInput& s) { Pluck p; p.curve.push_back({0, NAN}); s.plucks.push_back(p); }, SongError::InvalidPluck},
  };
  for (const Case& c : cases) {
    // Built afresh for each case, because the previous one was spoiled and moved away.
    SongInput in = basic();
    c.spoil(in);
    auto song = build_song(std::move(in));
    ASSERT_FALSE(song.has_value()) << c.name;
    EXPECT_EQ(song.error(), c.error) << c.name;
  }
  EXPECT_EQ(song_error_text(SongError::TempoMustStartAtTickZero), "TempoMustStartAtTickZero");
}

TEST(BuildSong, BuildsTheTempoMapFromUnsortedAndRepeatedTempos) {
  SongInput in = basic();
  // Sorted, this is 90 and 100 at tick 0, then 120 at tick 480; the stable sort keeps 100 after
  // 90.
  in.tempos = {{480, 120.0}, {0, 90.0}, {0, 100.0}};
  auto song = build_song(std::move(in));
  ASSERT_TRUE(song.has_value());
  const auto& points = song->tempo_map.points;
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].bpm, 100.0);  // the last tempo at tick 0 wins
  // 480 ticks at 100 bpm last 0.3 s; the next 480 at 120 bpm add 0.25 s, so tick 960 falls at 0.55
  // s.
  EXPECT_DOUBLE_EQ(points[1].seconds, 480 * 60.0 / (960 * 100.0));
  EXPECT_DOUBLE_EQ(tick_to_seconds(*song, 960), 0.3 + 480 * 60.0 / (960 * 120.0));
  // Tick 1234 lies past the tempo change, so both directions must pick the second point.
  EXPECT_DOUBLE_EQ(song->tempo_map.seconds_to_tick(tick_to_seconds(*song, 1234)), 1234.0);
}

TEST(BuildSong, SortsEventsByTickThenKindPriority) {
  SongInput in = basic();
  // At tick 100 the note on is given first and must come out last, behind the note off and the
  // controller. The velocity-0 note is given last but has the earliest tick.
  in.events = {note_on(100, 0, 60, 90), control(100, 0, 7, 80), note_off(100, 0, 62), note_on(50, 0, 64, 0)};
  auto song = build_song(std::move(in));
  ASSERT_TRUE(song.has_value());
  const auto& e = song->events;
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].tick, 50u);
  EXPECT_EQ(e[0].kind, 1) << "velocity 0 plays as a note off";
  EXPECT_EQ(e[1].kind, 1);
  EXPECT_EQ(e[2].kind, 2);
  EXPECT_EQ(e[3].kind, 0);
}

TEST(BuildSong, PlucksBecomeStartAndEndEvents) {
  SongInput in = basic();
  Pluck p;
  p.tick = 200;
  // Equal to the start, which is allowed; the end event moves to 201.
  p.end_tick = 200;
  p.channel = 5;
  p.key = 40;
  in.plucks = {p};
  Pluck last;
  // Adding one tick here would wrap to 0 and put the end event at the front of the list.
  last.tick = last.end_tick = std::numeric_limits<std::uint64_t>::max();
  in.plucks.push_back(last);
  auto song = build_song(std::move(in));
  ASSERT_TRUE(song.has_value());
  ASSERT_EQ(song->events.size(), 4u);
  EXPECT_EQ(song->events[0].kind, 5);
  EXPECT_EQ(song->events[1].kind, 6);
  EXPECT_EQ(song->events[1].tick, 201u) << "a pluck ends at least one tick after it starts";
  EXPECT_EQ(song->events[3].tick, std::numeric_limits<std::uint64_t>::max()) << "saturates";
  // Bit 5 comes from the first pluck and bit 0 from the second, which keeps the default channel.
  EXPECT_EQ(song->used_channels, (std::uint64_t{1} << 5) | 1u);
}

TEST(BuildSong, ChaseMarksSnapshotStateBeforeEachPass) {
  SongInput in = basic();
  // Selects RPN 0/0 at tick 960 and sends the bend range at 970, so the two fall on either side of
  // the mark at 960.
  in.events = {control(0, 2, 7, 50), {3, 2, 33, 0, 100}, control(960, 2, 101, 0), control(960, 2, 100, 0),
               control(970, 2, 6, 12), control(1920, 2, 7, 90)};
  // Unsorted and with a repeat; together with the added 0 they give the three marks 0, 960 and
  // 1920.
  in.passes = {1920, 960, 1920};
  auto song = build_song(std::move(in));
  ASSERT_TRUE(song.has_value());
  ASSERT_EQ(song->chase_marks.size(), 3u);
  EXPECT_EQ(song->chase_marks[0].tick, 0u);
  EXPECT_EQ(song->chase_marks[0].channels[2].volume, 100) << "nothing applied before tick 0";
  EXPECT_EQ(song->chase_marks[1].channels[2].volume, 50);
  EXPECT_EQ(song->chase_marks[1].channels[2].program, 33);
  // The events at ticks 0 and 100 come before the pass, so index 2 is the first one at 960.
  EXPECT_EQ(song->chase_marks[1].event_index, 2u);
  // The selection made at 960 is missing from that mark but carries on in the running state, so
  // the data entry at 970 takes effect by 1920.
  EXPECT_EQ(song->chase_marks[2].channels[2].bend_range, 12) << "data entry under RPN 0/0";
  EXPECT_EQ(song->chase_marks[2].channels[2].volume, 50) << "the event at the pass tick is not applied";
}

TEST(BuildSong, EmptyPassesStillGiveOneMarkAndEndCoversLastEvent) {
  SongInput in = basic();
  // The last event lies past the end tick of 3840 from basic(), so the song's end must move to
  // 5000.
  in.events = {note_on(0, 0, 60, 90), note_off(5000, 0, 60)};
  auto song = build_song(std::move(in));
  ASSERT_TRUE(song.has_value());
  EXPECT_EQ(song->chase_marks.size(), 1u);
  EXPECT_EQ(song->end_tick, 5000u);
  EXPECT_EQ(event_index_at(*song, 0.0), 0u);
  // Tick 0 is already past at 0.001 s, while tick 5000 comes at about 2.6 s. At 100 s both are
  // past and the index equals the event count.
  EXPECT_EQ(event_index_at(*song, 0.001), 1u);
  EXPECT_EQ(event_index_at(*song, 100.0), 2u);
}

}  // namespace
}  // namespace chordova::engine
