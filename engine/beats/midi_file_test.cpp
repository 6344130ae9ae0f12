/*
 * Builds small MIDI files in memory, runs them through read_midi_file and checks either the
 * events, ticks and track lengths that come back or the kind, place and text of the error. The
 * bytes come from the helpers in midi_test_bytes.h: ev puts a delta time before an event, mthd and
 * mtrk wrap the chunks, and smf joins them into a file. Each result is asserted to be a success or
 * a failure before its value or error is read, since a failed ASSERT leaves the test.
 */
#include "engine/beats/midi_file.h"

#include <gtest/gtest.h>

#include "engine/beats/midi_test_bytes.h"

namespace chordova::engine {
namespace {

using namespace test;

TEST(MidiFile, ReadsChannelAndMetaEventsWithAbsoluteTicks) {
  // Deltas are relative, so the expected ticks are their running sum: 10, then 10 + 5 = 15, then
  // 15 + 20 = 35, up to 42 for the last note. The event {38, 90} has no status byte and takes over
  // 0x99 from the note before it; {0x7F, 0x7F} takes over 0xE2 in the same way.
  const Bytes track = ev(0, {0xFF, 0x03, 0x02, 'h', 'i'})      // track name: skipped
                      + ev(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})  // 500000 us per quarter
                      + time_signature(0, 6, 3)
                      + ev(10, {0x99, 36, 100})                     // note on, channel 10
                      + ev(5, {38, 90})                             // running status
                      + ev(0, {0xF0, 0x03, 0x7E, 0x7F, 0xF7})       // sysex: skipped
                      + ev(20, {0x89, 36, 0})                       // note off
                      + ev(0, {0xB2, 7, 99})
                      + ev(1, {0xC2, 27})
                      + ev(1, {0xD2, 40})
                      + ev(1, {0xE2, 0x00, 0x40})                   // bend centre
                      + ev(0, {0x7F, 0x7F})                         // running bend, maximum
                      + ev(4, {0x92, 60, 0})                        // velocity 0 kept
                      + end_of_track(30)
                      + Bytes{0x00, 0x00};                          // padding after the end
  auto file = read_midi_file(smf(0, 480, {track}));
  ASSERT_TRUE(file) << to_string(file.error());
  EXPECT_EQ(file->format, 0);
  EXPECT_EQ(file->ticks_per_quarter(), 480);
  EXPECT_FALSE(file->smpte());
  ASSERT_EQ(file->tracks.size(), 1u);

  struct Expect {
    std::uint64_t tick;
    MidiEventKind kind;
    std::uint8_t channel, data1, data2;
    std::uint32_t value;
  };
  // The channel is the low four bits of the status byte, so 0x99 gives 9 and 0xB2 gives 2. A bend
  // sends its low seven bits first: 0x00, 0x40 is 0x40 * 128 = 8192, and 0x7F, 0x7F is 127 * 128 +
  // 127 = 16383. Its raw bytes stay in data1 and data2 as well.
  const Expect expected[] = {
      {0, MidiEventKind::Tempo, 0, 0, 0, 500000},
      {0, MidiEventKind::TimeSignature, 0, 6, 3, 0},
      {10, MidiEventKind::NoteOn, 9, 36, 100, 0},
      {15, MidiEventKind::NoteOn, 9, 38, 90, 0},
      {35, MidiEventKind::NoteOff, 9, 36, 0, 0},
      {35, MidiEventKind::ControlChange, 2, 7, 99, 0},
      {36, MidiEventKind::ProgramChange, 2, 27, 0, 0},
      {37, MidiEventKind::ChannelPressure, 2, 40, 0, 0},
      {38, MidiEventKind::PitchBend, 2, 0x00, 0x40, 8192},
      {38, MidiEventKind::PitchBend, 2, 0x7F, 0x7F, 16383},
      {42, MidiEventKind::NoteOn, 2, 60, 0, 0},
  };
  const auto& events = file->tracks[0].events;
  // The sizes must match before the loop, which indexes both lists with the same i.
  ASSERT_EQ(events.size(), std::size(expected));
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].tick, expected[i].tick);
    EXPECT_EQ(events[i].kind, expected[i].kind);
    EXPECT_EQ(events[i].channel, expected[i].channel);
    EXPECT_EQ(events[i].data1, expected[i].data1);
    EXPECT_EQ(events[i].data2, expected[i].data2);
    EXPECT_EQ(events[i].value, expected[i].value);
  }
  // 42 for the last note plus the 30 ticks before the end; the two padding bytes add nothing.
  EXPECT_EQ(file->tracks[0].length, 72u);  // the end-of-track event counts
}

TEST(MidiFile, TrackLengthCountsSkippedEventsAndAMissingEnd) {
  // No end-of-track: the chunk's end closes the track; the sysex is last.
  const Bytes track = note_on(0, 40, 1) + ev(100, {0xF0, 0x01, 0xF7});
  auto file = read_midi_file(smf(1, 96, {track}));
  ASSERT_TRUE(file) << to_string(file.error());
  // The sysex at tick 100 yields no event, yet it moves the length from 0 to 100.
  EXPECT_EQ(file->tracks[0].events.size(), 1u);
  EXPECT_EQ(file->tracks[0].length, 100u);
}

TEST(MidiFile, FormatOneTracksMergeInTickOrderLowerTrackFirst) {
  const Bytes conductor = ev(0, {0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}) + end_of_track(0);
  const Bytes drums = note_on(0, 36, 100) + note_on(480, 38, 100) + end_of_track(0);
  // Key 40 lands on tick 480 together with key 38 of the track before, and key 41 follows it with
  // delta 0, so both tie rules of merge_tracks are exercised.
  const Bytes bass = note_on(480, 40, 80) + note_on(0, 41, 80) + end_of_track(0);
  auto file = read_midi_file(smf(1, 480, {conductor, drums, bass}));
  ASSERT_TRUE(file) << to_string(file.error());
  ASSERT_EQ(file->tracks.size(), 3u);

  const auto merged = merge_tracks(*file);
  ASSERT_EQ(merged.size(), 5u);
  // Pairs of track and data1; the tempo event is the one with data1 0. Tick 0 holds the first two
  // entries and tick 480 the other three.
  const std::pair<std::uint32_t, std::uint8_t> order[] = {{0, 0}, {1, 36}, {1, 38}, {2, 40}, {2, 41}};
  for (std::size_t i = 0; i < merged.size(); ++i) {
    EXPECT_EQ(merged[i].track, order[i].first) << i;
    EXPECT_EQ(merged[i].event.data1, order[i].second) << i;
  }
}

TEST(MidiFile, ReadsInsideAnRmidWrapperAndSkipsOtherChunks) {
  const Bytes inner = smf(0, 480, {note_on(7, 42, 64) + end_of_track(0)});
  // An odd-length chunk before "data" is padded to an even length.
  const Bytes body = tag("RMID") + tag("LIST") + le32(3) + Bytes{1, 2, 3, 0} + tag("data") +
                     le32(std::uint32_t(inner.size())) + inner;
  // The RIFF size counts what follows it, form tag included, hence body.size(). LIST states 3
  // bytes while 4 are present; a reader that ignored the padding would look for the "data" tag one
  // byte early.
  auto file = read_midi_file(tag("RIFF") + le32(std::uint32_t(body.size())) + body);
  ASSERT_TRUE(file) << to_string(file.error());
  ASSERT_EQ(file->tracks.size(), 1u);
  ASSERT_EQ(file->tracks[0].events.size(), 1u);
  EXPECT_EQ(file->tracks[0].events[0].tick, 7u);
  EXPECT_EQ(file->tracks[0].events[0].data1, 42);

  // Unknown chunks inside the standard file itself are skipped too.
  auto plain = read_midi_file(mthd(0, 1, 480) + tag("XFIH") + be32(2) + Bytes{9, 9} +
                              mtrk(note_on(0, 36, 1) + end_of_track(0)));
  ASSERT_TRUE(plain) << to_string(plain.error());
  // The XFIH chunk must not count as a track, or the total would differ from the one track
  // announced.
  EXPECT_EQ(plain->tracks.size(), 1u);
}

TEST(MidiFile, SmpteDivisionIsReportedNotRefused) {
  // 0xE728 has bit 15 set, which marks SMPTE time. Reading succeeds, so callers have to ask
  // smpte() before they divide by ticks_per_quarter(), which is 0 here.
  auto file = read_midi_file(smf(0, 0xE728, {end_of_track(0)}));
  ASSERT_TRUE(file) << to_string(file.error());
  EXPECT_TRUE(file->smpte());
  EXPECT_EQ(file->ticks_per_quarter(), 0);
}

TEST(MidiFile, RefusesDamagedFiles) {
  const Bytes eot = end_of_track(0);
  const Bytes good_track = mtrk(note_on(0, 36, 100) + eot);
  const Bytes inner = smf(0, 480, {note_on(0, 36, 100) + eot});
  struct Case {
    const char* name;
    Bytes bytes;
    MidiErrorKind kind;
  };
  // The two-track format 0 file also announces two tracks, so the count agrees and only the format
  // rule is broken. A track length of 0xFFFFFFF0 would wrap a 32-bit end position, so it tests the
  // comparison with the bytes left. In the running status case the text event between the notes
  // cancels 0x90, leaving {38, 100} without a status.
  const Case cases[] = {
      {"empty", {}, MidiErrorKind::NotMidi},
      {"not midi", tag("OggS0000000000000"), MidiErrorKind::NotMidi},
      {"riff of another form", tag("RIFF") + le32(4) + tag("WAVE"), MidiErrorKind::NotMidi},
      {"rmid without data", tag("RIFF") + le32(12) + tag("RMID") + tag("LIST") + le32(0),
       MidiErrorKind::NoDataChunk},
      {"rmid data past the end", tag("RIFF") + le32(100) + tag("RMID") + tag("data") + le32(1000) + inner,
       MidiErrorKind::Truncated},
      {"header cut short", tag("MThd") + be32(6) + Bytes{0, 0, 0}, MidiErrorKind::Truncated},
      {"header too short", tag("MThd") + be32(4) + Bytes{0, 0, 0, 1} + good_track, MidiErrorKind::BadHeader},
      {"format 3", mthd(3, 1, 480) + good_track, MidiErrorKind::UnknownFormat},
      {"track length past the end", mthd(0, 1, 480) + tag("MTrk") + be32(0xFFFFFFF0) + eot,
       MidiErrorKind::Truncated},
      {"fewer tracks than announced", mthd(1, 2, 480) + good_track, MidiErrorKind::TrackCount},
      {"more tracks than announced", mthd(1, 1, 480) + good_track + good_track, MidiErrorKind::TrackCount},
      {"format 0 with two tracks", mthd(0, 2, 480) + good_track + good_track, MidiErrorKind::Format0Tracks},
      {"data byte first", smf(0, 480, {ev(0, {36, 100}) + eot}), MidiErrorKind::NoRunningStatus},
      {"running status after a meta event",
       smf(0, 480, {note_on(0, 36, 100) + ev(0, {0xFF, 0x01, 0x00}) + ev(0, {38, 100}) + eot}),
       MidiErrorKind::NoRunningStatus},
      {"real-time byte in a file", smf(0, 480, {ev(0, {0xF8}) + eot}), MidiErrorKind::BadStatus},
      {"data byte above 127", smf(0, 480, {ev(0, {0x90, 36, 0x85}) + eot}), MidiErrorKind::BadDataByte},
      {"five-byte length", smf(0, 480, {Bytes{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 36, 1} + eot}),
       MidiErrorKind::LengthTooLong},
      {"note cut off by the chunk end", smf(0, 480, {ev(0, {0x90, 36})}), MidiErrorKind::Truncated},
      {"delta without an event", smf(0, 480, {note_on(0, 36, 1) + Bytes{0x10}}), MidiErrorKind::Truncated},
      {"length cut off", smf(0, 480, {Bytes{0x00, 0xF0, 0x81}}), MidiErrorKind::Truncated},
      {"sysex past the track end", smf(0, 480, {ev(0, {0xF0, 0x7F, 0x01}) + eot}), MidiErrorKind::Truncated},
      {"meta past the track end", smf(0, 480, {ev(0, {0xFF, 0x01, 0x40, 'a'}) + eot}),
       MidiErrorKind::Truncated},
      {"meta without its type", smf(0, 480, {Bytes{0x00, 0xFF}}), MidiErrorKind::Truncated},
  };
  for (const auto& c : cases) {
    auto file = read_midi_file(c.bytes);
    ASSERT_FALSE(file) << c.name;
    EXPECT_EQ(file.error().kind, c.kind) << c.name << ": " << to_string(file.error());
    // An offset equal to the size is allowed, since missing bytes may be noticed right at the end;
    // for the empty file both are 0.
    EXPECT_LE(file.error().offset, c.bytes.size()) << c.name;
  }
}

TEST(MidiFile, ErrorTextsNameWhatWasWrong) {
  auto counted = read_midi_file(mthd(1, 3, 480) + mtrk(end_of_track(0)));
  ASSERT_FALSE(counted);
  EXPECT_EQ(to_string(counted.error()), "the MIDI file announces 3 tracks but holds 1");

  auto status = read_midi_file(smf(0, 480, {ev(0, {0xF4})}));
  ASSERT_FALSE(status);
  // Byte 23 follows 14 bytes of header chunk, 8 bytes of track tag and length, and one delta byte.
  EXPECT_EQ(to_string(status.error()), "MIDI status byte 0xF4 at byte 23 does not belong in a file");
}

}  // namespace
}  // namespace chordova::engine
