/*
 * Checks the built-in grooves against a table of their known shape, then drives read_beat with
 * hand-made files. The groove tests use the embedded files twice, once as finished ShippedBeat
 * records and once through read_midi_file for details the record drops, such as channels and
 * tempos. The read_beat tests cover refusals, the rounding to whole bars, the order of hits and
 * the RMID wrapper, with input bytes from the helpers in midi_test_bytes.h.
 */
#include "engine/beats/shipped_beat.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/panic.h"
#include "engine/beats/midi_test_bytes.h"

namespace chordova::engine {
namespace {

using namespace test;

TEST(ShippedBeats, EveryGrooveHasItsShape) {
  struct Expect {
    std::string_view id;
    std::uint32_t bars;
    std::size_t hits;
    std::set<int> keys;
  };
  // Rows stand in beat-index order, because row i is compared with id i, file i and groove i. A
  // changed, added or reordered groove needs its row changed too.
  const Expect table[] = {
      {"rock-straight-eighths", 8, 101, {36, 38, 42, 46, 57}},
      {"rock-halftime-sixteenths", 8, 185, {36, 38, 42, 43, 44, 46, 47, 48}},
      {"hard-rock-crash-quarters", 8, 91, {36, 38, 45, 47, 49, 57}},
      {"punk-skate-beat", 4, 65, {26, 36, 38, 49}},
      {"metal-triplet-double-bass", 8, 154, {36, 38, 43, 47, 48, 49, 57}},
      {"metal-blast-beat", 8, 161, {36, 38, 49, 57}},
      {"reggae-one-drop-swing", 8, 94, {36, 37, 38, 42, 44, 49}},
      {"reggaeton-dembow", 4, 73, {36, 38, 42, 43, 46, 49}},
  };
  const auto files = shipped_beat_files();
  const auto beats = load_shipped_beats();
  // Both sizes are asserted first, as the loop indexes the files and the grooves by table
  // position.
  ASSERT_EQ(files.size(), std::size(table));
  ASSERT_EQ(beats.size(), std::size(table));
  for (std::size_t i = 0; i < beats.size(); ++i) {
    const auto& want = table[i];
    const auto& beat = beats[i];
    SCOPED_TRACE(std::string(want.id));
    EXPECT_EQ(kShippedBeatIds[i], want.id);
    EXPECT_EQ(shipped_beat_index(want.id), i);
    EXPECT_EQ(files[i].name, std::string(want.id) + ".mid");
    EXPECT_EQ(beat.ticks_per_quarter, 480u);
    EXPECT_EQ(beat.beats_per_bar, 4);
    EXPECT_EQ(beat.beat_unit, 4);
    EXPECT_EQ(beat.bars, want.bars);
    EXPECT_EQ(beat.hits.size(), want.hits);
    std::set<int> keys;
    std::set<int> velocities;
    std::size_t off_grid = 0;  // played in: not on a 32nd or a triplet
    for (std::size_t h = 0; h < beat.hits.size(); ++h) {
      // At 480 ticks per quarter a 32nd is 480 / 8 = 60 ticks and a sixteenth triplet 480 / 6 =
      // 80. Tick 120 or 160 is on a grid, tick 125 on neither and adds 1.
      off_grid += beat.hits[h].tick % 60 != 0 && beat.hits[h].tick % 80 != 0;
      keys.insert(beat.hits[h].key);
      velocities.insert(beat.hits[h].velocity);
      EXPECT_GE(beat.hits[h].velocity, 1);
      EXPECT_LE(beat.hits[h].velocity, 127);
      if (h > 0) {
        EXPECT_LE(beat.hits[h - 1].tick, beat.hits[h].tick);
      }
    }
    EXPECT_EQ(keys, want.keys);
    EXPECT_GT(velocities.size(), 8u) << "velocities should vary from hit to hit";
    // More than half of the hits must be off both grids, so a quantised groove would fail here.
    EXPECT_GT(off_grid, beat.hits.size() / 2);
    // The last hit has to fall inside the loop: 8 bars of 4/4 end at tick 8 * 4 * 480 = 15360.
    EXPECT_LT(beat.hits.back().tick, std::uint64_t{beat.bars} * 4 * 480);
  }
  // Neither an unknown name nor the beginning of an id in another case may match.
  EXPECT_EQ(shipped_beat_index("click"), std::nullopt);
  EXPECT_EQ(shipped_beat_index("Rock"), std::nullopt);
}

TEST(ShippedBeats, FilesAreSingleTrackFourFourOnTheFirstChannel) {
  for (const auto& embedded : shipped_beat_files()) {
    SCOPED_TRACE(std::string(embedded.name));
    auto file = read_midi_file(embedded.bytes);
    ASSERT_TRUE(file) << to_string(file.error());
    EXPECT_EQ(file->format, 0);
    ASSERT_EQ(file->tracks.size(), 1u);
    bool four_four_at_zero = false;
    std::size_t tempos = 0;
    for (const auto& event : file->tracks[0].events) {
      if (event.kind == MidiEventKind::TimeSignature) {
        // data2 is a power of two, so 4 and 2 mean 4/4. The flag is collected over the whole
        // track, and a signature elsewhere does not clear it.
        four_four_at_zero |= event.tick == 0 && event.data1 == 4 && event.data2 == 2;
      } else if (event.kind == MidiEventKind::Tempo) {
        ++tempos;
      } else {
        // Meta events carry channel 0 by definition, so only the remaining kinds say something
        // about the channel.
        EXPECT_EQ(event.channel, 0) << "tick " << event.tick;
      }
    }
    EXPECT_TRUE(four_four_at_zero);
    EXPECT_GT(tempos, 0u);
  }
}

TEST(ShippedBeats, LoadedOnceAndShared) {
  const auto first = load_shipped_beats();
  const auto second = load_shipped_beats();
  // Equal data pointers show that both spans view the same storage and that the second call built
  // no new list.
  EXPECT_EQ(first.data(), second.data());
}

TEST(ShippedBeats, AFileThatDoesNotReadPanics) {
  // The reader accepts this file; it is read_beat that refuses it for format 2. The array below
  // only views these bytes, so they must outlive the call.
  const Bytes broken = smf(2, 480, {note_on(0, 36, 100)});
  const EmbeddedFile files[] = {{"broken.mid", broken}};
  try {
    read_shipped_beats(files);
    // Reached only when nothing was thrown.
    FAIL() << "no panic";
  } catch (const base::Panic& panic) {
    // rfind with position 0 can match only at the start, which makes this a prefix test; the file
    // name and the reason follow the prefix.
    EXPECT_EQ(std::string(panic.what()).rfind("a shipped beat reads", 0), 0u) << panic.what();
  }
}

TEST(ReadBeat, RefusesUnusableFiles) {
  const Bytes hit = note_on(0, 36, 100);
  const Bytes eot = end_of_track(0);
  struct Case {
    const char* name;
    Bytes bytes;
    BeatErrorKind kind;
    std::uint8_t beats = 0;
    std::uint8_t power = 0;
    std::uint32_t bar = 0;
  };
  // The numbers after the kind are beats, power and bar. A 3/4 at tick 960 conflicts with the
  // assumed 4/4 and lies in bar 960 / 1920 + 1 = 1. A division of 0 reports 4 and 2 because the
  // assumed 4/4 is still in force. With 3 ticks per quarter an eighth would last 12 / 8 ticks,
  // which is not whole.
  const Case cases[] = {
      {"not midi", tag("garbage"), BeatErrorKind::NotMidi},
      {"format 2", smf(2, 480, {hit + eot}), BeatErrorKind::Format2},
      {"smpte", smf(0, 0xE728, {hit + eot}), BeatErrorKind::Timecode},
      {"only silent note-ons", smf(0, 480, {note_on(0, 36, 0) + note_on(10, 38, 0) + eot}), BeatErrorKind::NoHit},
      {"no notes", smf(0, 480, {time_signature(0, 4, 2) + eot}), BeatErrorKind::NoHit},
      {"3/4 only at tick 960", smf(0, 480, {hit + time_signature(960, 3, 2) + eot}),
       BeatErrorKind::TimeSignatureChange, 0, 0, 1},
      {"3/4 from bar 3", smf(0, 480, {time_signature(0, 4, 2) + hit + time_signature(3840, 3, 2) + eot}),
       BeatErrorKind::TimeSignatureChange, 0, 0, 3},
      {"17/4", smf(0, 480, {time_signature(0, 17, 2) + hit + eot}), BeatErrorKind::TooManyBeats, 17},
      {"0/4", smf(0, 480, {time_signature(0, 0, 2) + hit + eot}), BeatErrorKind::TimeSignature, 0, 2},
      {"power 8", smf(0, 480, {time_signature(0, 4, 8) + hit + eot}), BeatErrorKind::TimeSignature, 4, 8},
      {"no ticks per quarter", smf(0, 0, {hit + eot}), BeatErrorKind::TimeSignature, 4, 2},
      {"bar not whole ticks", smf(0, 3, {time_signature(0, 4, 3) + hit + eot}), BeatErrorKind::TimeSignature, 4,
       3},
  };
  for (const auto& c : cases) {
    auto beat = read_beat(c.bytes);
    ASSERT_FALSE(beat) << c.name;
    const BeatError& error = beat.error();
    EXPECT_EQ(error.kind, c.kind) << c.name << ": " << to_string(error);
    // Fields are compared only for the kinds that fill them; elsewhere they keep their defaults.
    if (c.kind == BeatErrorKind::TimeSignature || c.kind == BeatErrorKind::TooManyBeats) {
      EXPECT_EQ(error.beats, c.beats) << c.name;
    }
    if (c.kind == BeatErrorKind::TimeSignature) {
      EXPECT_EQ(error.power, c.power) << c.name;
    }
    if (c.kind == BeatErrorKind::TimeSignatureChange) {
      EXPECT_EQ(error.bar, c.bar) << c.name;
    }
  }
  auto refused = read_beat(tag("garbage"));
  ASSERT_FALSE(refused);
  // For NotMidi the text is the MIDI reader's own, passed through from error.midi.
  EXPECT_EQ(to_string(refused.error()), "not a standard MIDI file");
}

TEST(ReadBeat, BarsCoverTheLastHitAndTheLongestTrack) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t bars;
    std::uint8_t beats_per_bar;
    std::uint8_t beat_unit;
  };
  // A 4/4 bar has 1920 ticks here. A hit at 15000 with the end at 15360 fills exactly 8 bars, but
  // a hit at 15360 itself opens a ninth, and one at 1919 still fits the first. 3/8 gives 4 * 480 /
  // 8 * 3 = 720 ticks, so 1440 is 2 bars. In the two-track case the track without notes ends at
  // 5000, which rounds up to 3 bars.
  const Case cases[] = {
      {"last hit before the track end",
       smf(0, 480, {note_on(15000, 36, 90) + end_of_track(360)}), 8, 4, 4},
      {"last hit on the track end", smf(0, 480, {note_on(15360, 36, 90) + end_of_track(0)}), 9, 4, 4},
      {"hit on the last tick of a bar", smf(0, 480, {note_on(1919, 36, 90) + end_of_track(0)}), 1, 4, 4},
      {"3/8 bars of 720 ticks", smf(0, 480, {time_signature(0, 3, 3) + note_on(0, 36, 90) + end_of_track(1440)}),
       2, 3, 8},
      {"longest track wins",
       smf(1, 480, {note_on(0, 36, 90) + end_of_track(0), time_signature(0, 4, 2) + end_of_track(5000)}), 3, 4, 4},
      {"repeated equal signatures", smf(0, 480, {time_signature(0, 4, 2) + note_on(0, 36, 90) +
                                                  time_signature(1920, 4, 2) + end_of_track(1920)}),
       2, 4, 4},
  };
  for (const auto& c : cases) {
    auto beat = read_beat(c.bytes);
    ASSERT_TRUE(beat) << c.name << ": " << to_string(beat.error());
    EXPECT_EQ(beat->bars, c.bars) << c.name;
    EXPECT_EQ(beat->beats_per_bar, c.beats_per_bar) << c.name;
    EXPECT_EQ(beat->beat_unit, c.beat_unit) << c.name;
    EXPECT_EQ(beat->ticks_per_quarter, 480u) << c.name;
  }
}

TEST(ReadBeat, HitsSortByTickKeepingTrackOrderAtEqualTicks) {
  // Track 1 plays key 40 at tick 480 and key 36 at 0; track 2 plays 38 at 480.
  const Bytes one = note_on(480, 40, 90) + note_on(0, 41, 0) + end_of_track(0);
  // The hit at tick 0 sits in the last track of the file, so it comes first only if the hits are
  // sorted across tracks.
  const Bytes first = note_on(0, 36, 100) + end_of_track(0);
  const Bytes two = note_on(480, 38, 80) + end_of_track(0);
  auto beat = read_beat(smf(1, 480, {one, two, first}));
  ASSERT_TRUE(beat) << to_string(beat.error());
  // Key 41 has velocity 0 and is dropped, which leaves three of the four note-ons.
  ASSERT_EQ(beat->hits.size(), 3u);
  EXPECT_EQ(beat->hits[0].key, 36);
  // Keys 40 and 38 share tick 480 and stay in track order, not key order.
  EXPECT_EQ(beat->hits[1].key, 40);
  EXPECT_EQ(beat->hits[2].key, 38);
  EXPECT_EQ(beat->hits[1].tick, 480u);
  EXPECT_EQ(beat->hits[2].velocity, 80);
}

TEST(ReadBeat, AcceptsAnRmidWrappedGroove) {
  const Bytes inner = smf(0, 480, {note_on(0, 36, 100) + end_of_track(1920)});
  const Bytes body = tag("RMID") + tag("data") + le32(std::uint32_t(inner.size())) + inner;
  auto beat = read_beat(tag("RIFF") + le32(std::uint32_t(body.size())) + body);
  ASSERT_TRUE(beat) << to_string(beat.error());
  // The track ends at tick 1920, exactly one bar, so nothing is rounded up.
  EXPECT_EQ(beat->bars, 1u);
}

}  // namespace
}  // namespace chordova::engine
