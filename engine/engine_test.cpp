/*
 * Plays whole scenarios through the engine: a test sends commands through a Rig, renders some
 * frames, then compares voice starts, synthesizer messages, status records or engine fields with
 * frames worked out by hand. The fixture's render feeds the engine one buffer at a time and
 * gathers one-shot voices in started, which keeps growing until a test clears it. The arithmetic
 * mostly rests on 48 kHz, 960 ticks a beat and 120 BPM, so a beat is 0.5 s or 24000 frames.
 * Commands take effect when the next buffer is rendered, so the order of send and render calls is
 * part of each scenario.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/test_support.h"
#include "testing/rt_guard.h"

namespace chordova::engine {
namespace {

using test::Rig;
using test::song_with;

// Every scenario renders on a thread marked real-time; any allocation, free
// or blocking lock inside the engine fails the test.
class EngineScenario : public ::testing::Test {
 protected:
  // The violation record lives outside the fixture, so without the reset an earlier test's
  // violation would fail this one.
  void SetUp() override { chordova::testing::reset_rt_violations(); }
  // Runs after the test body, so a violation in any of its renders counts, even if the body
  // expects nothing about it.
  void TearDown() override {
    EXPECT_TRUE(chordova::testing::rt_clean());
  }
  struct Started {
    std::uint64_t start;
    int sample;
    bool operator==(const Started&) const = default;
  };
  std::vector<Started> started;  // one-shot voices, in start order

  // Renders in buffers of the given size, the last one shorter when frames is not a multiple:
  // 30000 frames make 117 buffers of 256 and one of 48.
  void render(Rig& rig, std::size_t frames, std::size_t buffer = 256) {
    std::vector<float> block(buffer * 2);
    while (frames > 0) {
      const std::size_t n = std::min(frames, buffer);
      const std::uint64_t before = rig.engine->frame;
      {
        // The scope covers the engine call alone, because the bookkeeping below allocates and
        // would count as a violation.
        chordova::testing::RealtimeScope rt;
        render_engine(*rig.engine, block.data(), n);
      }
      for (const OneShotVoice& v : rig.engine->mix.bank.voices) {
        // The half-open range from before to the new frame records a voice only in the buffer
        // where it starts; one still sounding from an earlier buffer has a smaller start and is
        // skipped.
        if (v.gain > 0 && v.start >= before && v.start < rig.engine->frame) started.push_back({v.start, v.sample});
      }
      // The bank's slots are not in time order. Only start is compared, so voices starting on the
      // same frame come in no fixed order.
      std::sort(started.begin(), started.end(), [](auto& a, auto& b) { return a.start < b.start; });
      // Only the frames just rendered are copied; after a short last buffer the rest of block
      // still holds old samples.
      rig.output.insert(rig.output.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n * rig.engine->channels));
      // Reading the rings between buffers keeps the status ring from filling up, which would lose
      // records.
      rig.collect();
      frames -= n;
    }
  }
};

TEST_F(EngineScenario, CountInClicksEveryHalfSecondThenTheSongStarts) {
  Rig rig;
  rig.send(EngineCommand::load_song(song_with(120, 8, {0, 1})));
  // The lead is counted from the last click: 72000 plus 250 ms, or 12000 frames, gives the song's
  // start at 84000.
  rig.send(EngineCommand::play_with_count_in(0, 4, 500, 250));
  render(rig, 48000 * 2);
  // Clicks at 0, 0.5, 1.0 and 1.5 s; song starts at 1.75 s.
  // The first count-in click is accented although the click flag is off.
  EXPECT_EQ(started, (std::vector<Started>{{0, 0}, {24000, 1}, {48000, 1}, {72000, 1}}));
  const auto notes = rig.note_on_frames();
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0], 84000u);
  // An onset is found one frame after the sound's start, so the click at 24000 shows up at 24001.
  // The last entry is the song's first note, not a click.
  EXPECT_EQ(test::onsets(rig.output, 2), (std::vector<std::size_t>{1, 24001, 48001, 72001, 84001}));
  std::vector<std::uint32_t> beats;
  for (const EngineStatus& s : rig.statuses) {
    // Onset records number the count-in beats from 1.
    if (s.onset) beats.push_back(s.count_in_beat);
  }
  EXPECT_EQ(beats, (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

TEST_F(EngineScenario, SongClicksSoundOnTheirFramesWithAccentsAtBarStarts) {
  Rig rig;
  rig.send(EngineCommand::load_song(song_with(120, 8, {})));
  rig.send(EngineCommand::set_click(true));
  rig.send(EngineCommand::simple(CommandTag::Play));
  // The ten extra frames let the click at 120000 become audible, so its onset at 120001 is found.
  render(rig, 24000 * 5 + 10);
  EXPECT_EQ(test::onsets(rig.output, 2), (std::vector<std::size_t>{1, 24001, 48001, 72001, 96001, 120001}));
  std::vector<int> samples;
  for (const Started& v : started) samples.push_back(v.sample);
  // Sample 0 is the accented click and 1 the plain one. Beats 0 and 4 open a bar of four, hence
  // the 0 in the first and fifth place.
  EXPECT_EQ(samples, (std::vector<int>{0, 1, 1, 1, 0, 1}));
}

TEST_F(EngineScenario, LoopWrapsOnTheLoopEndFrameAndReplaysFromItsStart) {
  Rig rig;
  rig.send(EngineCommand::load_song(song_with(120, 8, {0, 1, 2, 3})));
  rig.send(EngineCommand::set_loop(960, 2880));  // beats 1 and 2: 0.5 s to 1.5 s
  rig.send(EngineCommand::simple(CommandTag::Play));
  // The first wrap falls on frame 72000, so beat 1 sounds again there and beat 2 at 96000. The
  // second wrap at 120000 brings beat 1 once more, and the next beat 2 would fall on 144000, just
  // past the rendered frames.
  render(rig, 48000 * 3);
  // Note on beat 3 (at the loop end) never plays; the loop lasts 48000 frames.
  EXPECT_EQ(rig.note_on_frames(),
            (std::vector<std::uint64_t>{0, 24000, 48000, 72000, 96000, 120000}));
  std::vector<std::uint64_t> jumps;
  for (const EngineStatus& s : rig.statuses) {
    if (s.jump && s.playing) jumps.push_back(s.frame);
  }
  // Play and the first callback's record, then one per wrap.
  EXPECT_EQ(jumps, (std::vector<std::uint64_t>{0, 0, 72000, 120000}));
}

TEST_F(EngineScenario, SpeedChangeLandsOnTheNextBeatWithoutAJump) {
  Rig rig;
  rig.send(EngineCommand::load_song(song_with(120, 8, {0, 1, 2, 3, 4})));
  rig.send(EngineCommand::simple(CommandTag::Play));
  // Ends in the middle of beat 0, at 47 whole buffers, so the speed change arrives well before the
  // beat on which it takes effect.
  render(rig, 12032);
  rig.send(EngineCommand::set_speed(2.0));
  render(rig, 48000);
  // Beat 1 (0.5 s) is the switch point; later beats come every 12000 frames.
  EXPECT_EQ(rig.note_on_frames(), (std::vector<std::uint64_t>{0, 24000, 36000, 48000, 60000}));
  double last_ms = -1;
  for (const EngineStatus& s : rig.statuses) {
    if (!s.playing) continue;
    // Starting to play is a jump and is allowed at frame 0. A later one would tell the reader that
    // the position broke, though a speed change only alters how fast it moves on.
    EXPECT_FALSE(s.jump && s.frame > 0) << "at frame " << s.frame;
    EXPECT_GE(s.score_ms, last_ms);
    last_ms = s.score_ms;
  }
}

TEST_F(EngineScenario, StopSeekAndSongEndMoveThePosition) {
  Rig rig;
  rig.send(EngineCommand::load_song(song_with(120, 2, {0, 1})));
  rig.send(EngineCommand::simple(CommandTag::Play));
  // The engine's frame count runs on after the song has ended, so the next Play begins at frame
  // 60000.
  render(rig, 60000);  // past the end (1 s)
  ASSERT_FALSE(rig.statuses.empty());
  const auto ended = std::find_if(rig.statuses.begin(), rig.statuses.end(), [](auto& s) { return s.ended; });
  ASSERT_NE(ended, rig.statuses.end());
  // Frame 48000 lies halfway through a 256-frame buffer, so the record has to carry the exact end
  // and not a buffer's edge.
  EXPECT_EQ(ended->frame, 48000u);
  EXPECT_DOUBLE_EQ(ended->score_ms, 1000.0);
  rig.send(EngineCommand::simple(CommandTag::Play));  // after the end: from 0
  render(rig, 256);
  EXPECT_EQ(rig.note_on_frames().back(), 60000u);
  rig.send(EngineCommand::seek(960));
  // Both commands are applied before the same buffer, in the order sent, so stop decides the
  // position: tick 480 is half a beat, or 0.25 s. The field paused holds seconds.
  rig.send(EngineCommand::stop(480));
  render(rig, 256);
  EXPECT_FALSE(rig.engine->transport.playing);
  EXPECT_DOUBLE_EQ(rig.engine->transport.paused, 0.25);
}

TEST_F(EngineScenario, PauseResumesAtTheNextUndispatchedEvent) {
  Rig rig;
  rig.send(EngineCommand::load_song(song_with(120, 8, {0, 2})));
  rig.send(EngineCommand::simple(CommandTag::Play));
  render(rig, 30000);
  rig.send(EngineCommand::simple(CommandTag::Pause));
  render(rig, 256);
  // The position stays at 0.625 s although the paused buffer moves the frame count on to 30256.
  EXPECT_NEAR(rig.engine->transport.paused, 30000 / 48000.0, 1e-9);
  rig.send(EngineCommand::simple(CommandTag::Play));
  render(rig, 30000);
  // Beat 2 (1 s) comes 0.375 s after the resume at 30256.
  EXPECT_EQ(rig.note_on_frames().back(), 30256u + 18000u);
}

TEST_F(EngineScenario, CommandValuesAreClampedOrIgnored) {
  Rig rig;
  rig.send(EngineCommand::load_song(song_with(120, 8, {})));
  struct Case {
    const char* name;
    EngineCommand command;
    double speed;
  };
  // The rows run in order on one engine. The two ignored values expect 0.05 because the second row
  // left it there, so moving a row changes what the later ones must expect.
  const Case speeds[] = {{"above 4", EngineCommand::set_speed(10), 4.0},
                         {"below 0.05", EngineCommand::set_speed(0.01), 0.05},
                         {"infinite is ignored", EngineCommand::set_speed(INFINITY), 0.05},
                         {"NaN is ignored", EngineCommand::set_speed(NAN), 0.05}};
  for (const Case& c : speeds) {
    rig.send(c.command);
    render(rig, 64);
    EXPECT_DOUBLE_EQ(rig.engine->transport.stored_speed, c.speed) << c.name;
  }
  // An empty mask still leaves bit 63 set. Channel 63 is the one auditions play on, so they stay
  // audible when the whole song is muted.
  rig.send(EngineCommand::set_audible_channels(0));
  rig.send(EngineCommand::set_channel_gain(70, 0.5f));
  rig.send(EngineCommand::set_channel_gain(3, 5.0f));
  rig.send(EngineCommand::set_volume(-1));
  // A loop that starts and ends on the same tick has no length and must leave the transport
  // without a loop.
  rig.send(EngineCommand::set_loop(480, 480));
  rig.send(EngineCommand::set_drone(1, 0.5f, 57));
  // An invalid note voids the whole command, so the gain of 1.5 sent with it must not arrive
  // either.
  rig.send(EngineCommand::set_drone(1, 1.5f, 200));
  render(rig, 64);
  const Engine& e = *rig.engine;
  EXPECT_EQ(e.transport.audible, std::uint64_t{1} << 63);
  EXPECT_EQ(e.channel_gains[3], 2.0f);
  EXPECT_EQ(e.mix.volume, 0.0f);
  EXPECT_FALSE(e.transport.loop);
  EXPECT_EQ(e.mix.drone.gain.target, 0.5f) << "note 200 changes neither note nor gain";
  // Note 57 is 220 Hz, an octave below the 440 Hz of note 69. The increment is the phase step in
  // radians for one frame.
  EXPECT_NEAR(e.mix.drone.increment, 2 * M_PI * 220.0 / 48000, 1e-12);
}

TEST_F(EngineScenario, CountInBeatsAreLimitedAndBadTimesIgnored) {
  struct Case {
    std::uint32_t beats;
    double lead_ms;
    std::size_t clicks;
  };
  // Beats are limited to 1 through 8, so 0 gives one click and 12 gives eight. A lead of 0 or
  // 60001 ms is out of range, and then the whole command is dropped without a click.
  for (const Case c : {Case{0, 100, 1}, Case{12, 100, 8}, Case{4, 0, 0}, Case{4, 60001, 0}}) {
    // Each case has a fresh Rig, but started belongs to the fixture and would add up the clicks of
    // all cases.
    started.clear();
    Rig rig;
    rig.send(EngineCommand::load_song(song_with(120, 8, {})));
    rig.send(EngineCommand::play_with_count_in(0, c.beats, 100, c.lead_ms));
    // One second is enough for the longest case: eight clicks 100 ms apart end at 0.7 s. The song
    // has no notes and the click is off, so only count-in clicks are counted.
    render(rig, 48000);
    EXPECT_EQ(started.size(), c.clicks) << c.beats << " beats, lead " << c.lead_ms;
  }
}

TEST_F(EngineScenario, PauseDuringCountInKeepsTheTargetForPlay) {
  Rig rig;
  rig.send(EngineCommand::load_song(song_with(120, 8, {0, 1, 2, 3})));
  // Tick 1920 is beat 2, or 1.0 s. The count-in would last 2 s, so the pause at frame 30000 cuts
  // it short.
  rig.send(EngineCommand::play_with_count_in(1920, 4, 500, 500));
  render(rig, 30000);
  rig.send(EngineCommand::simple(CommandTag::Pause));
  render(rig, 256);
  EXPECT_FALSE(rig.engine->transport.count_in.active);
  EXPECT_DOUBLE_EQ(rig.engine->transport.paused, 1.0);
  rig.send(EngineCommand::simple(CommandTag::Play));
  render(rig, 256);
  // Play does not resume the count-in: the note on beat 2 sounds at once, on the first frame after
  // the paused buffer.
  EXPECT_EQ(rig.note_on_frames(), (std::vector<std::uint64_t>{30256}));
}

TEST_F(EngineScenario, MutedChannelsDropNotesButKeepControllers) {
  Rig rig;
  SongInput in;
  in.ppq = in.beat_ticks = 960;
  in.end_tick = 3840;
  in.tempos = {{0, 120}};
  // The third value of an event packs two data bytes, the low one first: 7 | 50 << 8 sets
  // controller 7 to 50, and 60 | 90 << 8 is key 60 at velocity 90.
  in.events = {{2, 1, static_cast<std::uint16_t>(7 | 50 << 8), 0, 960},
               {0, 1, static_cast<std::uint16_t>(60 | 90 << 8), 0, 960},
               {1, 1, 60, 0, 1000}};
  rig.send(EngineCommand::load_song(std::make_unique<Song>(std::move(*build_song(in)))));
  rig.send(EngineCommand::set_audible_channels(1));  // channel 0 only
  rig.send(EngineCommand::simple(CommandTag::Play));
  render(rig, 48000);
  int note_ons = 0, volume = 0, note_offs = 0;
  for (const RecordedMessage& m : rig.synths[0]->messages()) {
    // Tick 960 is frame 24000. Messages sent to the channel before that, while playback is being
    // set up, are not the song's events and would spoil the counts.
    if (m.channel != 1 || m.frame < 24000) continue;
    note_ons += m.status == 0x90;
    volume += m.status == 0xB0 && m.data1 == 7;
    note_offs += m.status == 0x80;
  }
  EXPECT_EQ(note_ons, 0);
  EXPECT_EQ(volume, 1);
  // The note off passes although its note on was dropped. This way a note already sounding when
  // its channel is muted still gets its end.
  EXPECT_EQ(note_offs, 1);
}

TEST_F(EngineScenario, AMessageOnChannel37ReachesTheThirdSynthesizer) {
  Rig rig;
  SongInput in;
  in.ppq = in.beat_ticks = 960;
  in.tempos = {{0, 120}};
  in.events = {{0, 37, static_cast<std::uint16_t>(64 | 80 << 8), 0, 0}};
  rig.send(EngineCommand::load_song(std::make_unique<Song>(std::move(*build_song(in)))));
  rig.send(EngineCommand::simple(CommandTag::Play));
  render(rig, 256);
  // Each synthesizer serves 16 channels: 37 is 2 * 16 + 5, so the message goes to index 2 and
  // arrives there on channel 5.
  const auto& m = rig.synths[2]->messages();
  ASSERT_FALSE(m.empty());
  EXPECT_TRUE(std::any_of(m.begin(), m.end(), [](auto& x) { return x.channel == 5 && x.status == 0x90; }));
}

TEST_F(EngineScenario, FullDisposalRingHoldsOwningCommandsBack) {
  Rig rig;
  render(rig, 64);
  // Nine songs retire eight into the disposal ring, which nobody empties.
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(push_command(*rig.rings, EngineCommand::load_song(song_with(120, 4, {}))));
  {
    chordova::testing::RealtimeScope rt;
    // Commands are drained by hand because the fixture's render also collects, which could empty
    // the disposal ring this scenario needs full.
    drain_commands(*rig.engine);
  }
  ASSERT_EQ(rig.rings->disposal.size(), 8u);
  // The raw pointer is kept only to recognise the object later; the unique_ptr built from it below
  // takes ownership.
  auto* kept = new Song(*rig.engine->song);
  ASSERT_TRUE(push_command(*rig.rings, EngineCommand::load_song(std::unique_ptr<Song>(kept))));
  ASSERT_TRUE(push_command(*rig.rings, EngineCommand::set_instrument_sampler(std::make_unique<test::RecordingSampler>(48000))));
  ASSERT_TRUE(push_command(*rig.rings, EngineCommand::simple(CommandTag::Play)));
  {
    chordova::testing::RealtimeScope rt;
    drain_commands(*rig.engine);
  }
  EXPECT_EQ(rig.engine->song, kept) << "the song is applied";
  EXPECT_TRUE(rig.engine->retire_holder) << "its predecessor waits in the holder";
  EXPECT_EQ(rig.engine->instruments, nullptr) << "the sampler waits for a later callback";
  // The sampler command and the Play behind it both stay queued. Play could retire nothing, but
  // letting it pass would break the order in which commands were sent.
  EXPECT_EQ(rig.rings->commands.size(), 2u);
  // Once the ring has room, the next callback can clear the holder and then apply both waiting
  // commands.
  drain_disposal(*rig.rings);
  render(rig, 64);
  EXPECT_NE(rig.engine->instruments, nullptr);
  EXPECT_TRUE(rig.engine->transport.playing);
  EXPECT_FALSE(rig.engine->retire_holder);
}

TEST_F(EngineScenario, AnUnreadStatusRingDropsRecordsWithoutHarm) {
  Rig rig;
  rig.send(EngineCommand::load_song(song_with(120, 64, {0, 40})));
  rig.send(EngineCommand::simple(CommandTag::Play));
  std::vector<float> block(512);
  // Renders 3937 buffers, about 21 s, without reading the status ring. At one record every 50 ms
  // that is roughly 420 records for 256 places.
  for (int i = 0; i < 48000 * 21 / 256; ++i) {
    chordova::testing::RealtimeScope rt;
    render_engine(*rig.engine, block.data(), 256);
  }
  EXPECT_EQ(rig.rings->status.size(), kStatusRingSize);
  // Beat 40 falls at 960000 frames, long after the ring has filled, so the full ring has not
  // stopped the song.
  EXPECT_EQ(rig.note_on_frames().back(), 40u * 24000u);
}

TEST_F(EngineScenario, RateChangeKeepsThePositionAndRebuildsForTheNewRate) {
  Rig rig(48000);
  rig.send(EngineCommand::load_song(song_with(120, 16, {0, 2, 4, 6})));
  rig.send(EngineCommand::set_channel_gain(5, 0.5f));
  rig.send(EngineCommand::set_click(true));
  rig.send(EngineCommand::simple(CommandTag::Play));
  render(rig, 36000);  // 0.75 s
  const double before = rig.engine->transport.time_at(static_cast<double>(rig.engine->frame));
  prepare(*rig.engine, 44100, 2);
  Engine& e = *rig.engine;
  EXPECT_DOUBLE_EQ(e.transport.time_at(static_cast<double>(e.frame)), before);
  EXPECT_EQ(e.mix.bank.samples[2].size(), 26113u) << "drums copied at their own rate";
  // The click is rebuilt for the new rate: 1764 samples are 40 ms at 44.1 kHz.
  EXPECT_EQ(e.mix.bank.samples[0].size(), 1764u);
  ASSERT_NE(e.synth, nullptr);
  EXPECT_EQ(e.synth->sample_rate, 44100u);
  // The new synthesizer has to start with the gain set before the rate change, or the channel
  // would jump back to its default.
  EXPECT_FLOAT_EQ(e.synth->channel_gains[5].current, 0.5f);
  // With the earlier samples gone, the onsets below count from the rate change and hold frames of
  // one rate only.
  rig.output.clear();
  render(rig, 44100 * 2);
  // Beat 2 (1 s) came 0.25 s after the pivot at 44.1 kHz; beat 4 a second later.
  const auto& m = static_cast<RecordingSynthesizer*>(e.synth->synthesizers[0].get())->messages();
  std::vector<std::uint64_t> notes;
  for (const auto& x : m) {
    if (x.status == 0x90 && x.data2 > 0) notes.push_back(x.frame);
  }
  // The rebuilt synthesizer counts frames from the pivot.
  EXPECT_EQ(notes, (std::vector<std::uint64_t>{11025, 11025 + 44100}));
  // Clicks every 22050 frames now.
  auto found = test::onsets(rig.output, 2);
  ASSERT_GE(found.size(), 3u);
  EXPECT_EQ(found[1] - found[0], 22050u);
  EXPECT_EQ(found[2] - found[1], 22050u);
}

TEST_F(EngineScenario, LoadSongKeepsSettingsAndResetsTheTransport) {
  Rig rig;
  rig.send(EngineCommand::load_song(song_with(120, 8, {})));
  rig.send(EngineCommand::set_speed(1.5));
  rig.send(EngineCommand::set_click(true));
  rig.send(EngineCommand::set_loop(0, 960));
  rig.send(EngineCommand::simple(CommandTag::Play));
  render(rig, 1000);
  // A second song arrives while the first is playing. Speed and click are the user's settings and
  // survive; playing, loop and position refer to the old song and are cleared.
  rig.send(EngineCommand::load_song(song_with(120, 8, {})));
  render(rig, 64);
  const Transport& t = rig.engine->transport;
  EXPECT_FALSE(t.playing);
  EXPECT_FALSE(t.loop);
  EXPECT_EQ(t.paused, 0);
  EXPECT_EQ(t.stored_speed, 1.5);
  EXPECT_EQ(t.click_on, 1);
}

TEST_F(EngineScenario, MetronomeStopKeepsMetronomeModeUntilPlay) {
  Rig rig;
  rig.send(EngineCommand::load_song(song_with(120, 8, {})));
  MetronomeParams params;
  params.count_in = 0;
  rig.send(EngineCommand::start_metronome(1, params));
  // 2400 frames are 50 ms, the score position at which the stop has to hold.
  render(rig, 2400);
  rig.send(EngineCommand::simple(CommandTag::MetronomeStop));
  // Long enough for a regular status record after the stop, since these come about every 2400
  // frames.
  render(rig, 4800);
  ASSERT_FALSE(rig.statuses.empty());
  const EngineStatus& last = rig.statuses.back();
  EXPECT_EQ(last.metronome, 1);
  EXPECT_EQ(last.playing, 0);
  EXPECT_NEAR(last.score_ms, 50.0, 1e-9);
  // Only Play leaves metronome mode and returns to the song.
  rig.send(EngineCommand::simple(CommandTag::Play));
  render(rig, 256);
  EXPECT_EQ(rig.statuses.back().metronome, 0);
  EXPECT_EQ(rig.statuses.back().playing, 1);
}


TEST_F(EngineScenario, TripletSubdivisionSoundsTwoClicksBetweenBeats) {
  Rig rig;
  rig.send(EngineCommand::load_song(song_with(60, 4, {})));  // one beat a second
  rig.send(EngineCommand::set_click(true));
  // The value counts the extra clicks between two beats: 2 splits a beat of 48000 frames into
  // thirds of 16000.
  rig.send(EngineCommand::set_click_subdivision(2));
  rig.send(EngineCommand::simple(CommandTag::Play));
  render(rig, 48000 * 2 + 100);
  // Only the bar's first click uses the accented sample; the beat at 48000 shares sample 1 with
  // the subdivisions around it.
  EXPECT_EQ(started, (std::vector<Started>{{0, 0}, {16000, 1}, {32000, 1}, {48000, 1}, {64000, 1}, {80000, 1}, {96000, 1}}));
}

TEST_F(EngineScenario, PlayingFromAPositionChasesControllersFirst) {
  Rig rig;
  SongInput in;
  in.ppq = in.beat_ticks = 960;
  in.end_tick = 7680;
  in.tempos = {{0, 120}};
  // Places a mark at tick 3840. Playing from 4800 takes the channel state up to the mark as a
  // whole and replays only what follows it, here the bend at 4000.
  in.passes = {3840};
  in.events = {{2, 0, static_cast<std::uint16_t>(7 | 40 << 8), 0, 100},
               {3, 0, 25, 0, 200},
               {4, 0, 1000, 0, 4000},
               {0, 0, static_cast<std::uint16_t>(60 | 90 << 8), 0, 5000}};
  rig.send(EngineCommand::load_song(std::make_unique<Song>(std::move(*build_song(in)))));
  rig.send(EngineCommand::seek(4800));
  rig.send(EngineCommand::simple(CommandTag::Play));
  // The note at tick 5000 comes 200 ticks, or 5000 frames, after the start, so this one buffer
  // holds only the chased state.
  render(rig, 256);
  std::vector<RecordedMessage> chased;
  for (const RecordedMessage& m : rig.synths[0]->messages()) {
    if (m.channel == 0) chased.push_back(m);
  }
  // 13 state messages from the mark at 3840, then the bend replayed from it.
  ASSERT_GE(chased.size(), 14u);
  EXPECT_EQ(chased[1].status, 0xC0);
  EXPECT_EQ(chased[1].data1, 25);
  EXPECT_EQ(chased[3].data1, 7);
  EXPECT_EQ(chased[3].data2, 40);
  EXPECT_EQ(chased[13].status, 0xE0);
  // A bend travels as two 7-bit halves, low half first: 1000 is 104 + 7 * 128.
  EXPECT_EQ(chased[13].data1 | chased[13].data2 << 7, 1000);
}

TEST_F(EngineScenario, PlucksGoToTheInstrumentSamplerWithTheirVoiceStart) {
  Rig rig;
  SongInput in;
  in.ppq = in.beat_ticks = 960;
  in.tempos = {{0, 120}};
  Pluck p;
  p.tick = 960;
  p.end_tick = 1920;
  p.channel = 4;
  p.string = 3;
  p.key = 45;
  p.velocity = 100;
  p.vibrato = -1;
  p.stroke = 1;
  p.curve = {{960, 1200}, {1440, 0}};
  in.plucks = {p};
  in.sampled = {{4, 0}};
  in.events = {{2, 4, static_cast<std::uint16_t>(7 | 80 << 8), 0, 0}};
  auto sampler = std::make_unique<test::RecordingSampler>(48000);
  // The engine owns the sampler after the send. This pointer stays usable because nothing in the
  // scenario replaces the sampler.
  test::RecordingSampler* s = sampler.get();
  rig.send(EngineCommand::set_instrument_sampler(std::move(sampler)));
  rig.send(EngineCommand::load_song(std::make_unique<Song>(std::move(*build_song(in)))));
  rig.send(EngineCommand::simple(CommandTag::Play));
  render(rig, 48000 * 2);
  EXPECT_TRUE(s->channel_has_instrument(4));
  EXPECT_EQ(s->note_ons, 1);
  EXPECT_EQ(s->chokes, 1) << "a pluck with a string chokes it first";
  EXPECT_EQ(s->note_offs, 1);
  EXPECT_EQ(s->last_start.note, 45);
  EXPECT_EQ(s->last_start.pluck_id, 0);
  EXPECT_EQ(s->last_start.vibrato, 0.0f) << "clamped to 0 and above";
  // The curve's first value, 1200, becomes a start pitch of 2.0. Ticks become seconds: the pluck
  // at 960 starts at 0.5 s, and the curve point at 1440 lies at 0.75 s.
  EXPECT_DOUBLE_EQ(s->last_start.start_pitch, 2.0);
  EXPECT_DOUBLE_EQ(s->last_start.note_start, 0.5);
  EXPECT_DOUBLE_EQ(s->last_start.curve_seconds[1], 0.75);
  // This includes the controller event at tick 0, not just notes.
  for (const RecordedMessage& m : rig.synths[0]->messages()) EXPECT_NE(m.channel, 4) << "sampled channels skip the synthesizer";
}

TEST_F(EngineScenario, AuditionPlaysOnItsOwnChannelAndIsRetired) {
  Rig rig;
  auto request = std::make_unique<AuditionRequest>();
  request->count = 4;
  // Target kind 0 selects a program on the synthesizer, sent as 0xC0 ahead of the first note; kind
  // 1, used further down, selects a sampler slot.
  request->target_kind = 0;
  request->target = 200;
  // The first value is the time in milliseconds, so 250 is frame 12000. Velocity 0 ends a note,
  // which is why the last two events come out as 0x80.
  request->events[0] = {0, 0, 0, 60, 100, 0};
  request->events[1] = {250, 0, 1, 64, 100, 0};
  request->events[2] = {500, 0, 0, 60, 0, 0};
  request->events[3] = {500, 0, 1, 64, 0, 0};
  rig.send(EngineCommand::audition(std::move(request)));
  render(rig, 512);
  EXPECT_NE(rig.engine->audition, nullptr);
  render(rig, 48000);
  EXPECT_EQ(rig.engine->audition, nullptr);
  EXPECT_FALSE(rig.engine->finished_audition) << "handed to the disposal ring";
  std::vector<std::pair<std::uint64_t, int>> seen;
  for (const RecordedMessage& m : rig.synths[3]->messages()) {
    // Index 3 and channel 15 together are channel 3 * 16 + 15 = 63, the same one sampler auditions
    // use.
    if (m.channel == 15) seen.push_back({m.frame, m.status});
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, int>>{{0, 0xC0}, {0, 0x90}, {12000, 0x90}, {24000, 0x80}, {24000, 0x80}}));
  EXPECT_EQ(rig.synths[3]->messages()[0].data1, 127) << "program clamped";
}

TEST_F(EngineScenario, AnAuditionCountBeyondItsEventsStillFinishes) {
  Rig rig;
  auto request = std::make_unique<AuditionRequest>();
  // Taken at face value, this count would lead 50 entries past the end of the array.
  request->count = kAuditionEvents + 50;
  rig.send(EngineCommand::audition(std::move(request)));
  render(rig, 512);
  EXPECT_EQ(rig.engine->audition, nullptr);
  EXPECT_FALSE(rig.engine->finished_audition) << "handed to the disposal ring";
}

TEST_F(EngineScenario, AuditionOnASlotStartsAndReleasesSamplerVoices) {
  Rig rig;
  auto sampler = std::make_unique<test::RecordingSampler>(48000, 2);
  test::RecordingSampler* s = sampler.get();
  rig.send(EngineCommand::set_instrument_sampler(std::move(sampler)));
  auto request = std::make_unique<AuditionRequest>();
  request->count = 2;
  request->target_kind = 1;
  request->target = 1;
  // The second value is the release in milliseconds, 200 * 48 = 9600 frames. The last one names a
  // string, so the note chokes it before it starts.
  request->events[0] = {0, 200, 0, 50, 90, 2};
  request->events[1] = {500, 200, 0, 50, 0, 2};
  rig.send(EngineCommand::audition(std::move(request)));
  render(rig, 48000);
  EXPECT_TRUE(s->channel_has_instrument(63));
  EXPECT_EQ(s->note_ons, 1);
  EXPECT_EQ(s->chokes, 1);
  EXPECT_EQ(s->last_release, 9600u) << "a 200 ms release at 48 kHz";
  // The audition is over by now, so this stop finds nothing to end; TearDown still checks that
  // handling it keeps the real-time rule.
  rig.send(EngineCommand::simple(CommandTag::AuditionStop));
  render(rig, 256);
}

TEST_F(EngineScenario, EndingAnAuditionReleasesChannel63OnlyOnASamplerAtTheEngineRate) {
  // The engine runs at 48000 in both rounds. A sampler made for 44100 does not match it and must
  // get no release, though the audition itself ends either way.
  for (const std::uint32_t rate : {48000u, 44100u}) {
    Rig rig;
    auto sampler = std::make_unique<test::RecordingSampler>(rate);
    test::RecordingSampler* s = sampler.get();
    rig.send(EngineCommand::set_instrument_sampler(std::move(sampler)));
    auto request = std::make_unique<AuditionRequest>();
    request->count = 1;
    request->events[0] = {10000, 0, 0, 60, 100, 0};  // keeps the audition active
    rig.send(EngineCommand::audition(std::move(request)));
    render(rig, 256);
    ASSERT_NE(rig.engine->audition, nullptr);
    rig.send(EngineCommand::simple(CommandTag::AuditionStop));
    render(rig, 256);
    EXPECT_EQ(rig.engine->audition, nullptr);
    EXPECT_EQ(s->channel_releases, rate == 48000u ? 1 : 0) << rate;
  }
}

TEST_F(EngineScenario, StatusRecordsComeEvery50MsWithTheEngineState) {
  Rig rig;
  render(rig, 48000);
  std::vector<std::uint64_t> plain;
  for (const EngineStatus& s : rig.statuses) {
    // Jump and onset records are sent on top of the regular ones and would break up the even
    // spacing.
    if (!s.jump && !s.onset) plain.push_back(s.frame);
    EXPECT_EQ(s.sample_rate, 48000u);
    // No metronome is running, and -1 stands for no beat.
    EXPECT_EQ(s.beat, -1);
  }
  // One second has room for 20 intervals of 50 ms; since records wait for a buffer's start, one
  // fewer is accepted.
  ASSERT_GE(plain.size(), 19u);
  // Records come at the start of the buffer that reaches the next interval.
  for (std::size_t i = 1; i < plain.size(); ++i) EXPECT_NEAR(static_cast<double>(plain[i] - plain[i - 1]), 2400.0, 256.0);
}


TEST_F(EngineScenario, MetronomeModeClicksOnItsBeatsAndReportsThem) {
  struct Case {
    const char* name;
    std::uint8_t count_in;
    std::vector<double> score_ms;
    std::vector<std::int32_t> beats;
  };
  const Case cases[] = {
      {"no count-in", 0, {0, 500, 1000, 1500, 2000}, {0, 1, 2, 3, 0}},
      {"count-in", 1, {-2000, -1500, -1000, -500, 0}, {0, 1, 2, 3, 0}},
  };
  for (const Case& c : cases) {
    started.clear();
    Rig rig;
    // Moves the start to frame 1024, so the test tells the engine's frame count from the
    // metronome's own time.
    render(rig, 1024);
    MetronomeParams params;
    params.bpm = 120;
    params.count_in = c.count_in;
    rig.send(EngineCommand::start_metronome(5, params));
    render(rig, 24000 * 4 + 100);
    std::vector<double> score;
    std::vector<std::int32_t> beats;
    for (const EngineStatus& s : rig.statuses) {
      if (!s.onset) continue;
      EXPECT_EQ(s.metronome, 1);
      EXPECT_EQ(s.bpm, 120.0);
      // The count-in is one bar of four beats at 500 ms, so its score time starts at -2000 and
      // reaches 0 on the first counted bar.
      score.push_back(s.score_ms);
      beats.push_back(s.beat);
    }
    EXPECT_EQ(score, c.score_ms) << c.name;
    EXPECT_EQ(beats, c.beats) << c.name;
    // Both cases share the same frames: a count-in shifts only the score time. The default accent
    // mask 0b0001 marks beat 0 alone, so sample 0 returns on the fifth click.
    EXPECT_EQ(started, (std::vector<Started>{{1024, 0}, {25024, 1}, {49024, 1}, {73024, 1}, {97024, 0}})) << c.name;
  }
}

TEST_F(EngineScenario, AGrooveWithoutAKitPlaysTheBuiltInDrums) {
  Rig rig;
  MetronomeParams params;
  params.bpm = 120;
  params.count_in = 0;
  params.sound_kind = 1;
  params.sound_index = 0;  // rock-straight-eighths
  rig.send(EngineCommand::start_metronome(5, params));
  render(rig, 48000 * 2);
  // A set, because it matters which drums are heard and not how often.
  std::set<int> samples;
  for (const Started& v : started) samples.insert(v.sample);
  EXPECT_TRUE(samples.count(static_cast<int>(ClickSample::Kick))) << "kick";
  EXPECT_TRUE(samples.count(static_cast<int>(ClickSample::Snare))) << "snare";
  EXPECT_FALSE(samples.count(static_cast<int>(ClickSample::Click))) << "no click sounds in a groove";
}


TEST_F(EngineScenario, ABufferLongerThanABlockRendersInChunksOnTheSameFrames) {
  Rig rig;
  rig.send(EngineCommand::load_song(song_with(240, 8, {})));  // a click every 12000 frames
  rig.send(EngineCommand::set_click(true));
  rig.send(EngineCommand::simple(CommandTag::Play));
  // Passes 10000 frames in one call. The clicks at 12000 and 24000 fall 2000 and 4000 frames into
  // the second and third buffer and must not move to an edge.
  render(rig, 30000, 10000);
  EXPECT_EQ(test::onsets(rig.output, 2), (std::vector<std::size_t>{1, 12001, 24001}));
  EXPECT_EQ(rig.engine->frame, 30000u);
}


TEST_F(EngineScenario, TheLoopWrapsOnlyWhileItsEndLiesAheadWithinTheSong) {
  struct Case {
    const char* name;
    std::uint64_t loop_start, loop_end, seek;
    bool wraps;
  };
  // A four-beat song (2 s at 120 BPM).
  const Case cases[] = {
      {"end equal to the song's end wraps", 960, 3840, 0, true},
      {"end after the song's end: the song ends", 960, 4800, 0, false},
      {"position after the loop end plays to the end", 0, 960, 1920, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.send(EngineCommand::load_song(song_with(120, 4, {})));
    rig.send(EngineCommand::set_loop(c.loop_start, c.loop_end));
    rig.send(EngineCommand::seek(c.seek));
    rig.send(EngineCommand::simple(CommandTag::Play));
    // One second longer than the song, so a case that does not wrap has reached the end.
    render(rig, 48000 * 3);
    const bool ended = std::any_of(rig.statuses.begin(), rig.statuses.end(), [](auto& s) { return s.ended; });
    EXPECT_EQ(ended, !c.wraps) << c.name;
    // Still playing after 3 s means the loop held; otherwise the transport must have stopped at
    // the song's end.
    EXPECT_EQ(rig.engine->transport.playing, c.wraps) << c.name;
  }
}


TEST_F(EngineScenario, ASpeedChangeDueAtTheCallbackStartIsAppliedBeforeTheNextOne) {
  Rig rig;
  rig.send(EngineCommand::load_song(song_with(120, 8, {0, 1, 2, 3})));
  rig.send(EngineCommand::simple(CommandTag::Play));
  render(rig, 12000);
  rig.send(EngineCommand::set_speed(2.0));  // due at beat 1, frame 24000
  render(rig, 12000);
  // The change to 2.0 is due on this very frame and has to be applied first, with 3.0 then waiting
  // for beat 2. Beat 2 therefore comes 12000 frames later at 36000, and beat 3 another 8000 later
  // at 44000.
  rig.send(EngineCommand::set_speed(3.0));  // drained at frame 24000 itself
  render(rig, 30000);
  EXPECT_EQ(rig.note_on_frames(), (std::vector<std::uint64_t>{0, 24000, 36000, 44000}));
}


TEST_F(EngineScenario, ARateChangeDuringTheCountInKeepsItsTiming) {
  Rig rig(48000);
  rig.send(EngineCommand::load_song(song_with(120, 8, {0})));
  rig.send(EngineCommand::play_with_count_in(0, 4, 500, 500));
  render(rig, 36000);  // two clicks sounded, 0.75 s in
  prepare(*rig.engine, 44100, 2);
  // The engine's frame count carries on through the rate change, so voice starts are measured from
  // here, while the new synthesizer begins at 0.
  const std::uint64_t pivot = rig.engine->frame;
  render(rig, 44100 * 2);
  // The third click was due 0.25 s after the pivot, the fourth 0.5 s later,
  // the song 0.5 s after that.
  ASSERT_EQ(started.size(), 4u);
  // At 44.1 kHz the remaining 0.25 s are 11025 frames and a 500 ms beat is 22050. Keeping the old
  // 12000 and 24000 would make the clicks late.
  EXPECT_EQ(started[2].start, pivot + 11025);
  EXPECT_EQ(started[3].start, pivot + 11025 + 22050);
  const auto& m = static_cast<RecordingSynthesizer*>(rig.engine->synth->synthesizers[0].get())->messages();
  const auto note = std::find_if(m.begin(), m.end(), [](auto& x) { return x.status == 0x90 && x.data2 > 0; });
  ASSERT_NE(note, m.end());
  EXPECT_EQ(note->frame, 11025u + 2 * 22050u) << "frames of the rebuilt synthesizer";
}

}  // namespace
}  // namespace chordova::engine
