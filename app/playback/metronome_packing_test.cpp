/*
 * Checks the packed metronome settings and the audition requests by their results. The packing
 * tests start from one ordinary four-beat setting and change only what they are about. The
 * audition tests read the sorted events back by position, or give no notes at all where only the
 * target matters.
 */
#include "app/playback/metronome_packing.h"

#include <cmath>

#include <gtest/gtest.h>

namespace chordova::app::playback {
namespace {

MetronomeJson settings() {
  MetronomeJson m;
  m.bpm = 120;
  m.beats = 4;
  m.accents = {true, false, false, false};
  return m;
}

TEST(PackMetronome, ClampsEveryField) {
  MetronomeJson m = settings();
  m.bpm = 10;
  m.beats = 12;
  m.accents = {true, false, true};
  m.skip_percent = 12;
  // In the order start, target, increase, every: the target lies below the start, the increase
  // below 1 and the interval above 32.
  m.ramp = RampJson{200, 100, 0, 99};
  // Above the 32-bit maximum, where a plain cast would wrap to 705032704 and not stop at the
  // limit.
  m.start_bar = 5'000'000'000;
  m.sound = {1, 4};
  m.count_in = true;
  m.muted = true;
  m.subdivision = 2;
  const engine::MetronomeParams p = pack_metronome(m);
  EXPECT_EQ(p.bpm, 30);
  EXPECT_EQ(p.beats, 8);
  // Three flags were given for eight beats; the beats without a flag stay unaccented.
  EXPECT_EQ(p.accents, 0b101);
  EXPECT_EQ(p.skip_percent, 10);
  EXPECT_EQ(p.ramp_present, 1);
  EXPECT_EQ(p.ramp_start, 200);
  EXPECT_EQ(p.ramp_target, 200);  // raised to the start
  EXPECT_EQ(p.ramp_increase, 1);
  EXPECT_EQ(p.ramp_every, 32);
  EXPECT_EQ(p.start_bar, 4294967295u);
  EXPECT_EQ(p.sound_kind, 1);
  EXPECT_EQ(p.sound_index, 4);
  EXPECT_EQ(p.count_in, 1);
  EXPECT_EQ(p.muted, 1);
  EXPECT_EQ(p.subdivision, 2);
}

TEST(PackMetronome, AccentsStopAtTheClampedBeats) {
  MetronomeJson m = settings();
  m.beats = 1;  // clamped to 2
  m.accents = {true, true, true, true};
  // Two beats remain after clamping, so the last two of the four set flags are dropped.
  EXPECT_EQ(pack_metronome(m).accents, 0b11);
  m.ramp.reset();
  EXPECT_EQ(pack_metronome(m).ramp_present, 0);
}

TEST(PackMetronome, RoundsTheSkipShareToAMultipleOfFive) {
  // The pairs 2 and 3, and 67 and 68, sit on either side of a rounding step: 67 + 2 = 69 falls to
  // 65, while 68 + 2 = 70 stays. The two extreme values would overflow or wrap if the clamp did
  // not come first.
  struct Case {
    std::int64_t given;
    int packed;
  } cases[] = {{2, 0}, {3, 5}, {72, 70}, {-5, 0}, {67, 65}, {68, 70}, {INT64_MAX, 70}, {INT64_MIN, 0}};
  for (const auto& c : cases) {
    MetronomeJson m = settings();
    m.skip_percent = c.given;
    EXPECT_EQ(pack_metronome(m).skip_percent, c.packed) << c.given;
  }
}

// The two zeros are the string and the release time.
AuditionNoteJson note(std::uint8_t key, double offset, double length, std::uint8_t velocity = 100) {
  return AuditionNoteJson{key, velocity, 0, offset, length, 0};
}

TEST(AuditionRequest, KeepsTheFirst64PlayableNotes) {
  std::vector<AuditionNoteJson> notes;
  // Notes start 10 ms apart and last 5 ms, so each end comes before the next start. Event 127 is
  // therefore the end of note 63, at 63 * 10 + 5 = 635 ms.
  for (int i = 0; i < 70; ++i) notes.push_back(note(static_cast<std::uint8_t>(40 + i % 20), i * 10.0, 5));
  auto r = build_audition_request(notes, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->count, 128u);
  EXPECT_EQ((*r)->target_kind, 0);
  EXPECT_EQ((*r)->target, 27);
  EXPECT_EQ((*r)->events[127].note_id, 63u);
  EXPECT_DOUBLE_EQ((*r)->events[127].time, 635.0);
}

TEST(AuditionRequest, SkipsUnplayableNotesSilently) {
  const double nan = std::nan("");
  // The first seven each break one rule of playable: velocity 0, no length, a negative offset, key
  // 128, a NaN offset, an endless length and a negative release.
  std::vector<AuditionNoteJson> notes = {
      note(60, 0, 100, 0),   note(60, 0, 0),   note(60, -1, 100), note(128, 0, 100),
      note(60, nan, 100),    note(60, 0, INFINITY), AuditionNoteJson{60, 90, 0, 0, 10, -1},
      AuditionNoteJson{61, 90, 3, -0.0, 10, 5},
  };
  auto r = build_audition_request(notes, std::nullopt);
  ASSERT_TRUE(r);
  ASSERT_EQ((*r)->count, 2u);  // only the last note
  EXPECT_EQ((*r)->events[0].key, 61);
  // Ids count accepted notes and not positions in the list, so the eighth note gets id 0.
  EXPECT_EQ((*r)->events[0].note_id, 0u);
  EXPECT_EQ((*r)->events[0].string, 3);
  EXPECT_EQ((*r)->events[0].release, 5);
  EXPECT_FALSE(std::signbit((*r)->events[0].time));

  // A request with nothing to play still succeeds; it is just empty.
  auto none = build_audition_request({note(60, 0, 0)}, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)->count, 0u);
}

TEST(AuditionRequest, AnEndSortsBeforeAStartAtTheSameTime) {
  // The later note is given first, so the expected order can only come from the sort.
  auto r = build_audition_request({note(62, 100, 50), note(60, 0, 100)}, std::nullopt);
  ASSERT_TRUE(r);
  const auto& e = (*r)->events;
  ASSERT_EQ((*r)->count, 4u);
  EXPECT_EQ(e[0].key, 60);
  EXPECT_EQ(e[1].key, 60);  // the end at 100 ...
  EXPECT_EQ(e[1].velocity, 0);
  EXPECT_EQ(e[2].key, 62);  // ... before the start at 100
  EXPECT_EQ(e[2].velocity, 100);
  EXPECT_DOUBLE_EQ(e[3].time, 150);
}

TEST(AuditionRequest, ResolvesTheTarget) {
  using Kind = AuditionTargetJson::Kind;
  auto program = build_audition_request({}, AuditionTargetJson{Kind::Program, 30});
  EXPECT_EQ((*program)->target_kind, 0);
  EXPECT_EQ((*program)->target, 30);
  // 200 would be refused as a program but is accepted as a slot.
  auto slot = build_audition_request({}, AuditionTargetJson{Kind::Slot, 200});
  EXPECT_EQ((*slot)->target_kind, 1);
  EXPECT_EQ((*slot)->target, 200);
  // 128 is the lowest program number refused.
  auto refused = build_audition_request({}, AuditionTargetJson{Kind::Program, 128});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No General-MIDI program 128");
}

}  // namespace
}  // namespace chordova::app::playback
