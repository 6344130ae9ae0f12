/*
 * Tests a metronome that is stepped through spans of audio frames and hands back one trigger at a
 * time, for clicks, silent beats and drum hits. A typical test fills its settings with clicks(),
 * starts a Metronome at 48000 frames a second, drives it with run() and filters the recorded
 * triggers with beats_of() or sounding_frames(). Frames, tempo and random seed are all given, so
 * expected positions are exact numbers: at 120 BPM a beat takes 24000 frames. The replaced global
 * allocation operators count heap requests for the last test, which checks that stepping and
 * updating make none.
 */
#include "engine/beats/metronome.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

namespace {
// Counts allocations so that a test can show the step never allocates.
std::atomic<long> allocations{0};
}  // namespace

// GCC cannot see that these pair malloc with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // Counted before the request is tried, so a failed one counts too. Relaxed order is enough
  // because the counter publishes no other data.
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory here, so an empty request
  // asks for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Failure comes back as null here, where the form above throws.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
// The array forms go through the scalar ones, so an array request is counted once; a second count
// here would make it two.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// The deletes must be replaced together with the news: memory that came from malloc has to go back
// through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace chordova::engine {
namespace {

constexpr double kRate = 48000;
// Starting away from frame zero exposes a position that is counted from the stream's origin
// instead of from the start.
constexpr std::uint64_t kStart = 1000;

using Sound = MetronomeTrigger::Sound;

// Pairs a trigger with the report taken right after it, before the next step can change the
// metronome's state.
struct Played {
  MetronomeTrigger trigger;
  MetronomeReport report;
};

// Drives the metronome as the render callback does, chunk by chunk.
std::vector<Played> run(Metronome& m, std::uint64_t from, std::uint64_t to, std::uint64_t chunk = 512) {
  std::vector<Played> out;
  // Spans are half-open and the last one is cut at `to`: 0 to 1200 in chunks of 512 gives 0-512,
  // 512-1024 and 1024-1200. A trigger due exactly at `to` is left over, so a test can update the
  // metronome and resume with `from` at that same frame.
  for (std::uint64_t s = from; s < to; s += chunk) {
    const std::uint64_t e = std::min(s + chunk, to);
    std::uint64_t cursor = s;
    MetronomeTrigger t;
    while (m.next(cursor, e, t)) {
      EXPECT_GE(t.frame, cursor);
      EXPECT_LT(t.frame, e);
      // The cursor stays on the trigger's own frame, not one past it, so that several triggers on
      // one frame, such as a beat and the groove hit that falls on it, all come out. The loop
      // therefore relies on next() moving on by itself.
      cursor = t.frame;
      out.push_back({t, m.report(t.frame)});
    }
  }
  return out;
}

// Keeps beats that make no sound, so that tests can check skipped and muted ones. Subdivision
// clicks and groove hits are not marked as beats and drop out.
std::vector<Played> beats_of(const std::vector<Played>& played) {
  std::vector<Played> out;
  for (const auto& p : played) {
    if (p.trigger.beat) out.push_back(p);
  }
  return out;
}

// The opposite filter to beats_of(): whatever sounds stays, beat or not, and silent beats drop
// out.
std::vector<std::uint64_t> sounding_frames(const std::vector<Played>& played) {
  std::vector<std::uint64_t> out;
  for (const auto& p : played) {
    if (p.trigger.sound != Sound::None) out.push_back(p.trigger.frame);
  }
  return out;
}

MetronomeParams clicks(std::uint16_t bpm) {
  MetronomeParams p;
  p.bpm = bpm;
  // Without a count-in the first main beat falls on the start frame itself, which keeps expected
  // positions simple. Tests that want a count-in set it again afterwards.
  p.count_in = 0;
  return p;
}

// A 4/4 groove of one bar at 480 ticks per quarter: kick, hi-hat and snare.
ShippedBeat small_groove(std::uint8_t first_key = 36) {
  ShippedBeat g;
  g.ticks_per_quarter = 480;
  g.bars = 2;
  g.beats_per_bar = 4;
  g.beat_unit = 4;
  // A bar is 4 * 480 = 1920 ticks, so the hit at 1920 opens the second bar and the one at 3000
  // lies 1080 ticks into it. The whole groove lasts 3840 ticks before it loops.
  g.hits = {{0, first_key, 100}, {240, 42, 60}, {480, 38, 110}, {1920, 36, 90}, {3000, 42, 50}};
  return g;
}

TEST(Metronome, MainClicksFollowTheTempo) {
  struct Case {
    std::uint16_t bpm;
    std::uint64_t spacing;
  };
  // Spacing is 60 / bpm * 48000 frames: 100 BPM gives 0.6 s, or 28800 frames. The tempos here all
  // divide evenly, so positions can be compared exactly.
  for (const Case c : {Case{100, 28800}, Case{120, 24000}, Case{300, 9600}, Case{30, 96000}}) {
    Metronome m({}, kRate);
    MetronomeParams p = clicks(c.bpm);
    p.start_bar = 7;
    m.start(kStart, 1, p);
    // Nine beats are two full bars and the first beat of a third, so the accent and the bar number
    // are checked across two bar changes. Beat 8, for example, must report bar 7 + 8 / 4 = 9.
    const auto beats = beats_of(run(m, kStart, kStart + 9 * c.spacing - 1));
    ASSERT_EQ(beats.size(), 9u) << c.bpm;
    for (std::size_t i = 0; i < beats.size(); ++i) {
      SCOPED_TRACE(testing::Message() << c.bpm << " BPM, beat " << i);
      EXPECT_EQ(beats[i].trigger.frame, kStart + i * c.spacing);
      EXPECT_EQ(beats[i].trigger.sound, Sound::Click);
      EXPECT_EQ(beats[i].trigger.click, i % 4 == 0 ? kAccentClick : kPlainClick);
      EXPECT_EQ(beats[i].report.beat, static_cast<int>(i % 4));
      EXPECT_EQ(beats[i].report.bar, 7 + i / 4);
      EXPECT_DOUBLE_EQ(beats[i].report.bpm, c.bpm);
      EXPECT_TRUE(beats[i].report.playing);
      EXPECT_NEAR(beats[i].report.score_ms, i * c.spacing / kRate * 1000, 1e-6);
    }
  }
}

TEST(Metronome, ChunkSizeDoesNotMoveTheClicks) {
  std::vector<std::uint64_t> frames[2];
  const std::uint64_t chunks[2] = {4096, 37};
  for (int i = 0; i < 2; ++i) {
    Metronome m({}, kRate);
    // At 137 BPM a beat is about 21021.9 frames, not a whole number, so an error that builds up
    // with each chunk would move clicks between the run of 4096 and the run of 37.
    MetronomeParams p = clicks(137);
    p.subdivision = 2;
    m.start(kStart, 1, p);
    frames[i] = sounding_frames(run(m, kStart, kStart + 200000, chunks[i]));
  }
  EXPECT_EQ(frames[0], frames[1]);
  EXPECT_GT(frames[0].size(), 20u);
}

TEST(Metronome, CountInClicksComeFirstWithNegativeScoreTime) {
  Metronome m({}, kRate);
  MetronomeParams p = clicks(120);
  p.count_in = 1;
  m.start(kStart, 1, p);
  // The start's own status: beat −1, four beats before the first main beat.
  EXPECT_EQ(m.report(kStart).beat, -1);
  // Score time is zero at the first main beat. Four count-in beats of 500 ms lie before it, hence
  // -2000 at the start.
  EXPECT_DOUBLE_EQ(m.report(kStart).score_ms, -2000);
  EXPECT_TRUE(m.counting_in());

  const auto beats = beats_of(run(m, kStart, kStart + 6 * 24000));
  ASSERT_EQ(beats.size(), 6u);
  const double score[] = {-2000, -1500, -1000, -500, 0, 500};
  for (std::size_t i = 0; i < beats.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(beats[i].trigger.frame, kStart + i * 24000);
    // Both the count-in and the first main bar open with an accent, so i = 0 and i = 4 differ from
    // the rest.
    EXPECT_EQ(beats[i].trigger.click, i == 0 || i == 4 ? kAccentClick : kPlainClick);
    EXPECT_EQ(beats[i].report.beat, static_cast<int>(i < 4 ? i : i - 4));
    EXPECT_NEAR(beats[i].report.score_ms, score[i], 1e-6);
  }
  EXPECT_FALSE(m.counting_in());
}

TEST(Metronome, MutedStillCountsInAndReportsEveryBeat) {
  Metronome m({}, kRate);
  MetronomeParams p = clicks(120);
  p.count_in = 1;
  p.muted = 1;
  // Subdivisions are switched on to prove that muting silences them too: ten beats pass, and just
  // the four count-in clicks sound.
  p.subdivision = 1;
  m.start(kStart, 1, p);
  const auto played = run(m, kStart, kStart + 10 * 24000);
  const auto beats = beats_of(played);
  ASSERT_EQ(beats.size(), 10u);
  for (std::size_t i = 0; i < beats.size(); ++i) {
    EXPECT_EQ(beats[i].trigger.sound, i < 4 ? Sound::Click : Sound::None) << i;
  }
  EXPECT_EQ(sounding_frames(played).size(), 4u);  // no subdivisions either
}

TEST(Metronome, SubdivisionsSplitTheBeatWithPlainClicks) {
  struct Case {
    std::uint8_t subdivision;
    std::uint64_t spacing;
  };
  // A subdivision of 1 halves the beat and 2 cuts it in three. At 60 BPM a beat is 48000 frames,
  // giving clicks 24000 or 16000 apart.
  for (const Case c : {Case{1, 24000}, Case{2, 16000}}) {
    Metronome m({}, kRate);
    MetronomeParams p = clicks(60);
    p.subdivision = c.subdivision;
    m.start(kStart, 1, p);
    const auto played = run(m, kStart, kStart + 2 * 48000);
    const auto frames = sounding_frames(played);
    ASSERT_EQ(frames.size(), 2 * 48000 / c.spacing) << int(c.subdivision);
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], kStart + i * c.spacing) << i;
    for (const auto& p2 : played) {
      if (!p2.trigger.beat) {
        EXPECT_EQ(p2.trigger.click, kPlainClick);
      }
    }
  }
}

TEST(Metronome, RampStepsAtBarStarts) {
  struct Case {
    const char* name;
    std::uint16_t start, target, increase, every;
    std::uint32_t start_bar;
    // Tempo for a bar is the start plus one increase for each completed group of `every` bars,
    // counted from bar 0 and capped at the target. Resuming at bar 3 with 60, +10 every 2 has one
    // group behind it, so it begins at 70 and reaches 80 at bar 4.
    std::vector<double> bpm_per_bar;  // from the start bar on
  };
  const Case cases[] = {
      {"60 to 80 by 10 every 2", 60, 80, 10, 2, 0, {60, 60, 70, 70, 80, 80, 80}},
      {"resumed at bar 3", 60, 80, 10, 2, 3, {70, 80, 80}},
      {"every 0 counts as 1", 100, 103, 1, 0, 0, {100, 101, 102, 103, 103}},
  };
  for (const auto& c : cases) {
    Metronome m({}, kRate);
    MetronomeParams p = clicks(200);  // the ramp replaces the plain tempo
    p.ramp_present = 1;
    p.ramp_start = c.start;
    p.ramp_target = c.target;
    p.ramp_increase = c.increase;
    p.ramp_every = c.every;
    p.start_bar = c.start_bar;
    m.start(kStart, 1, p);
    EXPECT_DOUBLE_EQ(m.bpm(), c.bpm_per_bar.front()) << c.name;
    // The window allows 48000 frames per beat, the length at 60 BPM. That is the slowest tempo in
    // the table, so faster bars still fit and the check below asks for at least, not exactly, the
    // wanted beats.
    const auto beats = beats_of(run(m, kStart, kStart + 4 * 48000 * c.bpm_per_bar.size()));
    ASSERT_GE(beats.size(), 4 * c.bpm_per_bar.size()) << c.name;
    for (std::size_t i = 0; i < 4 * c.bpm_per_bar.size(); ++i) {
      SCOPED_TRACE(testing::Message() << c.name << ", beat " << i);
      EXPECT_EQ(beats[i].report.bar, c.start_bar + i / 4);
      EXPECT_DOUBLE_EQ(beats[i].report.bpm, c.bpm_per_bar[i / 4]);
      // A beat sounds one old beat length after the previous one.
      if (i > 0) {
        // The first beat of a bar already reports the new tempo, so the gap before it must be
        // computed from the previous beat's report. One frame of tolerance covers lengths such as
        // 41142.86 at 70 BPM, since triggers land on whole frames.
        const double expected = 60.0 / beats[i - 1].report.bpm * kRate;
        EXPECT_NEAR(double(beats[i].trigger.frame - beats[i - 1].trigger.frame), expected, 1.0);
      }
    }
  }
}

TEST(Metronome, LongRampReachesItsTargetAtTheBarTheFormulaGives) {
  // 80 → 120, +4 every 4 bars: ten steps of four bars, so 120 from bar 40 on.
  Metronome m({}, kRate);
  MetronomeParams p = clicks(80);
  p.ramp_present = 1;
  p.ramp_start = 80;
  p.ramp_target = 120;
  p.ramp_increase = 4;
  p.ramp_every = 4;
  m.start(0, 1, p);
  // The window is long enough for 45 bars at the starting tempo of 80. The ramp speeds up, so more
  // beats than that fit into it.
  const auto beats = beats_of(run(m, 0, std::uint64_t(45 * 4 * 60.0 / 80 * kRate), 4096));
  ASSERT_GT(beats.size(), 44u * 4);
  for (const auto& b : beats) {
    // The integer division comes first, so the tempo holds for four bars: bar 39 gives 80 + 9 * 4
    // = 116 and bar 40 gives 120.
    const double want = std::min(120.0, 80.0 + (b.report.bar / 4) * 4.0);
    ASSERT_DOUBLE_EQ(b.report.bpm, want) << "bar " << b.report.bar;
  }
  EXPECT_DOUBLE_EQ(beats[39 * 4].report.bpm, 116);
  EXPECT_DOUBLE_EQ(beats[40 * 4].report.bpm, 120);
}

TEST(Metronome, SkipsSpareAccentsAndBarStartsAndRepeatFromTheSeed) {
  // Plays 200 beats at 300 BPM, where a beat is 9600 frames, with nothing but the seed changing
  // between calls.
  auto pattern = [](std::uint64_t seed) {
    Metronome m({}, kRate);
    MetronomeParams p = clicks(300);
    p.beats = 4;
    p.accents = 0b0101;  // beats 0 and 2
    p.skip_percent = 70;
    m.start(0, seed, p);
    return beats_of(run(m, 0, 200 * 9600, 4096));
  };
  const auto a = pattern(42);
  const auto b = pattern(42);
  const auto c = pattern(43);
  ASSERT_EQ(a.size(), 200u);
  int skipped = 0;
  bool differs = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].report.beat, static_cast<int>(i % 4));  // skipped beats still report
    // Even beats are the accented 0 and 2 of each bar, which a skip must never silence; beat 0 is
    // the bar start as well.
    if (i % 2 == 0) {
      EXPECT_EQ(a[i].trigger.sound, Sound::Click) << i;
    }
    if (a[i].trigger.sound == Sound::None) ++skipped;
    EXPECT_EQ(a[i].trigger.sound, b[i].trigger.sound) << i;
    // Gathers differences over the whole run, because two seeds may well agree on single beats.
    differs |= a[i].trigger.sound != c[i].trigger.sound;
  }
  EXPECT_GT(skipped, 40);  // 70 % of the 100 unaccented beats, give or take
  EXPECT_LT(skipped, 95);
  EXPECT_TRUE(differs);
}

TEST(Metronome, SkipGeneratorIsStandardSplitMix64) {
  // The generator advances this state in place, so every value depends on the calls before it and
  // the order of the list matters.
  std::uint64_t state = 1234567;
  const std::uint64_t want[] = {6457827717110365317ull, 3203168211198807973ull, 9817491932198370423ull,
                                4593380528125082431ull, 16408922859458223821ull};
  for (const auto w : want) EXPECT_EQ(splitmix64_next(state), w);
}

TEST(Metronome, SkipsWhenThePercentExceedsTheRoll) {
  // Seeds whose first roll is exactly 30 or 29: skip 30 % keeps the first, drops the second.
  auto first_roll_seed = [](std::uint64_t roll) {
    // Searches upwards from 1 without a limit and returns the first seed that fits. The seed is
    // copied because the generator changes its argument, while the metronome must start from the
    // untouched value.
    for (std::uint64_t seed = 1;; ++seed) {
      std::uint64_t state = seed;
      if (splitmix64_next(state) % 100 == roll) return seed;
    }
  };
  struct Case {
    std::uint64_t roll;
    Sound second_beat;
  };
  // A beat is dropped when percent > roll: 30 > 30 is false and the click stays, 30 > 29 is true
  // and it goes. The result is read from the second beat, which works only if the first, spared as
  // a bar start, uses up no roll.
  for (const Case c : {Case{30, Sound::Click}, Case{29, Sound::None}}) {
    Metronome m({}, kRate);
    MetronomeParams p = clicks(120);
    p.skip_percent = 30;
    m.start(0, first_roll_seed(c.roll), p);
    const auto beats = beats_of(run(m, 0, 2 * 24000));
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_EQ(beats[1].trigger.sound, c.second_beat) << c.roll;
  }
}

TEST(Metronome, SkippedBeatHasNoSubdivision) {
  Metronome m({}, kRate);
  MetronomeParams p = clicks(60);
  p.beats = 2;
  p.accents = 0b01;
  p.skip_percent = 70;
  p.subdivision = 1;
  // Beat 199, the last in the window, is unaccented and can be skipped. The seed must leave it
  // sounding, since the check below wants a trigger after each skipped beat.
  m.start(0, 7, p);
  const auto played = run(m, 0, 200 * 48000, 4096);
  int skipped = 0;
  for (std::size_t i = 0; i < played.size(); ++i) {
    // Picks out the skipped beats: triggers marked as beats that carry no sound.
    if (!played[i].trigger.beat || played[i].trigger.sound != Sound::None) continue;
    ++skipped;
    // The next trigger is the following main beat, not a half beat.
    ASSERT_LT(i + 1, played.size());
    EXPECT_TRUE(played[i + 1].trigger.beat);
  }
  EXPECT_GT(skipped, 30);
}

TEST(Metronome, GrooveHitsSpreadOverEachBeatAndLoop) {
  const ShippedBeat beats[] = {small_groove()};
  Metronome m(beats, kRate);
  MetronomeParams p = clicks(120);
  p.sound_kind = 1;
  p.sound_index = 0;
  m.start(kStart, 1, p);
  // Sixteen beats are four bars, so the two-bar groove is heard twice and its wrap at frame 192000
  // is covered.
  const auto played = run(m, kStart, kStart + 4 * 4 * 24000 - 1);

  // First beat: a crash (the groove's first beat has none), then the hits.
  ASSERT_GE(played.size(), 3u);
  EXPECT_TRUE(played[0].trigger.beat);
  EXPECT_EQ(played[0].trigger.sound, Sound::Drum);
  EXPECT_EQ(played[0].trigger.key, 49);
  EXPECT_EQ(played[0].trigger.velocity, 127);

  std::vector<std::tuple<std::uint64_t, int, int>> hits;
  int crashes = 0;
  for (const auto& x : played) {
    // The added crash travels on the beat trigger, while the groove's own hits come as separate
    // triggers not marked as beats. Sorting them this way keeps the crash out of the list of hits.
    if (x.trigger.beat) {
      if (x.trigger.sound == Sound::Drum) ++crashes;
      continue;
    }
    hits.emplace_back(x.trigger.frame - kStart, x.trigger.key, x.trigger.velocity);
  }
  EXPECT_EQ(crashes, 1);
  // Two bars of the groove, played twice: 24000 frames a beat, 50 a tick.
  const std::vector<std::tuple<std::uint64_t, int, int>> want = {
      {0, 36, 100},       {12000, 42, 60},      {24000, 38, 110},      {96000, 36, 90},       {150000, 42, 50},
      {192000, 36, 100},  {204000, 42, 60},     {216000, 38, 110},     {288000, 36, 90},      {342000, 42, 50}};
  EXPECT_EQ(hits, want);
}

TEST(Metronome, SoundChangeDuringTheCountInWaitsForTheFirstBeat) {
  const ShippedBeat beats[] = {small_groove()};
  for (const bool muted : {false, true}) {
    SCOPED_TRACE(muted);
    Metronome m(beats, kRate);
    MetronomeParams p = clicks(120);
    p.count_in = 1;
    m.start(0, 1, p);
    ASSERT_EQ(beats_of(run(m, 0, 24000)).size(), 1u);
    // Copies the running settings so that the sound and the mute are the sole differences in the
    // update.
    MetronomeParams groove = p;
    groove.sound_kind = 1;
    groove.muted = muted ? 1 : 0;
    m.update(groove);
    // Starts at the second count-in beat and ends before the second main beat. The groove's hit at
    // tick 480 falls on frame 120000, the excluded end, so two hits remain.
    const auto played = run(m, 24000, 5 * 24000);
    // Three more count-in clicks, then the groove's first beat with its crash.
    ASSERT_GE(played.size(), 4u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(played[i].trigger.beat);
      EXPECT_EQ(played[i].trigger.sound, Sound::Click) << i;
    }
    const auto& first = played[3];
    EXPECT_TRUE(first.trigger.beat);
    EXPECT_EQ(first.trigger.frame, 4u * 24000);
    EXPECT_EQ(first.report.beat, 0);
    EXPECT_EQ(first.trigger.sound, muted ? Sound::None : Sound::Drum);
    std::size_t hits = 0;
    for (std::size_t i = 4; i < played.size(); ++i) hits += played[i].trigger.sound == Sound::Drum;
    EXPECT_EQ(hits, muted ? 0u : 2u);  // ticks 0 and 240 of the first beat
  }
}

TEST(Metronome, GrooveStartingWithACrashGetsNoExtraOne) {
  // Key 57 replaces the kick at tick 0, so the groove brings its own crash and the first beat's
  // trigger must stay silent.
  const ShippedBeat beats[] = {small_groove(57)};
  Metronome m(beats, kRate);
  MetronomeParams p = clicks(120);
  p.sound_kind = 1;
  m.start(kStart, 1, p);
  const auto played = run(m, kStart, kStart + 24000);
  ASSERT_FALSE(played.empty());
  EXPECT_TRUE(played[0].trigger.beat);
  EXPECT_EQ(played[0].trigger.sound, Sound::None);
}

TEST(Metronome, FirstBeatCrashLooksOnlyAtTheGroovesFirstBeat) {
  struct Case {
    const char* name;
    std::vector<BeatHit> hits;
    bool crash_added;
  };
  // At 480 ticks per quarter the first beat covers ticks 0 to 479, so a crash at 479 still counts
  // and one at 480 does not. Keys 49, 52, 55 and 57 hold back the extra crash; 51 does not.
  const Case cases[] = {
      {"crash 49 late in the first beat", {{0, 36, 90}, {479, 49, 90}}, false},
      {"china 52", {{0, 52, 90}}, false},
      {"splash 55", {{0, 55, 90}}, false},
      {"crash 57", {{0, 57, 90}}, false},
      {"crash only on the second beat", {{0, 36, 90}, {480, 49, 90}}, true},
      {"ride is no crash", {{0, 51, 90}}, true},
  };
  for (const auto& c : cases) {
    ShippedBeat groove = small_groove();
    groove.hits = c.hits;
    const ShippedBeat beats[] = {groove};
    Metronome m(beats, kRate);
    MetronomeParams p = clicks(120);
    p.sound_kind = 1;
    m.start(0, 1, p);
    const auto played = beats_of(run(m, 0, 3 * 24000));
    ASSERT_EQ(played.size(), 3u) << c.name;
    EXPECT_EQ(played[0].trigger.sound, c.crash_added ? Sound::Drum : Sound::None) << c.name;
    if (c.crash_added) {
      EXPECT_EQ(played[0].trigger.key, 49) << c.name;
      EXPECT_EQ(played[0].trigger.velocity, 127) << c.name;
    }
    // The extra crash belongs to the first beat alone, whatever the groove holds.
    EXPECT_EQ(played[1].trigger.sound, Sound::None) << c.name;
  }
}

TEST(Metronome, SixEightGrooveSwitchesToTheClickOnAWholeQuarter) {
  ShippedBeat six;
  six.ticks_per_quarter = 480;
  six.bars = 1;
  six.beats_per_bar = 6;
  six.beat_unit = 8;
  six.hits = {{0, 49, 100}, {240, 42, 80}};
  const ShippedBeat beats[] = {six};

  // Beats here are eighths, two to a quarter. Beats 1 and 3 lie in the middle of a quarter, so a
  // switch there must wait for beat 2 or 4.
  for (const std::uint32_t next_beat : {1u, 3u}) {
    SCOPED_TRACE(next_beat);
    Metronome m(beats, kRate);
    MetronomeParams p = clicks(120);
    p.sound_kind = 1;
    m.start(0, 1, p);
    // Beats every 12000 frames; stop just before beat `next_beat`.
    auto before = beats_of(run(m, 0, next_beat * 12000));
    ASSERT_EQ(before.size(), next_beat);
    EXPECT_EQ(before.back().trigger.frame, (next_beat - 1) * 12000);

    MetronomeParams click = clicks(60);
    m.update(click);
    const auto after = beats_of(run(m, next_beat * 12000, next_beat * 12000 + 100000));
    ASSERT_GE(after.size(), 3u);
    // The tempo changes at once: the waiting beat still sounds at the old
    // spacing, the one after it at the new (60 BPM in eighths: 24000).
    EXPECT_EQ(after[0].trigger.frame, next_beat * 12000);
    EXPECT_EQ(after[0].report.bpm, 60);
    EXPECT_EQ(after[0].report.beat, static_cast<int>(next_beat));
    EXPECT_EQ(after[0].trigger.sound, Sound::None);  // still the groove
    EXPECT_EQ(after[1].trigger.frame, next_beat * 12000 + 24000);
    // The switch: a click that starts a new bar without counting the old one.
    EXPECT_EQ(after[1].trigger.sound, Sound::Click);
    EXPECT_EQ(after[1].trigger.click, kAccentClick);
    EXPECT_EQ(after[1].report.beat, 0);
    EXPECT_EQ(after[1].report.bar, 0u);
    EXPECT_EQ(after[2].trigger.frame - after[1].trigger.frame, 48000u);  // quarters now
    // Once the switch is made, the new settings are the current ones and nothing waits any longer.
    EXPECT_FALSE(m.pending().has_value());
  }
}

TEST(Metronome, SoundChangeFromTheClickEndsTheBarEarly) {
  const ShippedBeat beats[] = {small_groove()};
  Metronome m(beats, kRate);
  m.start(0, 1, clicks(120));
  // Six beats: a full bar and two beats of the second.
  ASSERT_EQ(beats_of(run(m, 0, 6 * 24000)).size(), 6u);
  MetronomeParams groove = clicks(120);
  groove.sound_kind = 1;
  m.update(groove);
  // Beat 6 would have been the third beat of bar 1. Coming from the click, the change need not
  // wait for the bar's end.
  const auto after = run(m, 6 * 24000, 7 * 24000);
  ASSERT_FALSE(after.empty());
  EXPECT_TRUE(after[0].trigger.beat);
  EXPECT_EQ(after[0].report.bar, 1u);  // the unfinished bar 1 starts again
  EXPECT_EQ(after[0].report.beat, 0);
  EXPECT_EQ(after[0].trigger.sound, Sound::None);  // no crash: not the first beat
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[1].trigger.key, 36);  // the groove from its first bar
}

TEST(Metronome, UpdateInACompleteBarCountsTheBar) {
  const ShippedBeat beats[] = {small_groove()};
  Metronome m(beats, kRate);
  m.start(0, 1, clicks(120));
  // All four beats of bar 0 have sounded, so the change falls on a bar line and the bar number
  // moves on to 1, unlike in a bar that is cut short.
  ASSERT_EQ(beats_of(run(m, 0, 4 * 24000)).size(), 4u);
  MetronomeParams groove = clicks(120);
  groove.sound_kind = 1;
  m.update(groove);
  const auto after = beats_of(run(m, 4 * 24000, 5 * 24000));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].report.bar, 1u);
  EXPECT_EQ(after[0].report.beat, 0);
}

TEST(Metronome, FewerBeatsPerBarRestartTheBarWithoutCountingIt) {
  Metronome m({}, kRate);
  m.start(0, 1, clicks(120));
  ASSERT_EQ(beats_of(run(m, 0, 4 * 24000)).size(), 4u);  // beats 0 to 3 of bar 0
  MetronomeParams three = clicks(120);
  three.beats = 3;
  m.update(three);
  // The new bar takes beats 0, 1 and 2, so the fourth trigger opens bar 1.
  const auto beats = beats_of(run(m, 4 * 24000, 8 * 24000));
  ASSERT_EQ(beats.size(), 4u);
  // Four beats sounded, more than three: the bar starts again, still bar 0.
  EXPECT_EQ(beats[0].report.bar, 0u);
  EXPECT_EQ(beats[0].report.beat, 0);
  EXPECT_EQ(beats[3].report.bar, 1u);
  EXPECT_EQ(beats[3].report.beat, 0);
}

TEST(Metronome, TempoUpdateDuringTheCountInRespacesTheRest) {
  Metronome m({}, kRate);
  MetronomeParams p = clicks(120);
  p.count_in = 1;
  m.start(0, 1, p);
  ASSERT_EQ(beats_of(run(m, 0, 24000)).size(), 1u);
  m.update(clicks(60));  // also drops the count-in flag: it only matters at a start
  // Three count-in beats are left when the tempo halves. The one at 24000 keeps its place, and the
  // first main beat follows after three gaps of 48000, at 168000.
  const auto beats = beats_of(run(m, 24000, 24000 + 4 * 48000));
  ASSERT_GE(beats.size(), 4u);
  EXPECT_EQ(beats[0].trigger.frame, 24000u);  // fixed by the old spacing
  EXPECT_EQ(beats[1].trigger.frame, 72000u);
  EXPECT_EQ(beats[2].trigger.frame, 120000u);
  EXPECT_EQ(beats[3].trigger.frame, 168000u);  // the first main beat
  EXPECT_EQ(beats[2].report.beat, 3);
  EXPECT_NEAR(beats[2].report.score_ms, -1000, 1e-6);
  EXPECT_NEAR(beats[3].report.score_ms, 0, 1e-6);
  EXPECT_EQ(beats[3].trigger.click, kAccentClick);
}

TEST(Metronome, UpdateWhileStoppedReplacesTheSettings) {
  Metronome m({}, kRate);
  // With nothing playing, no beat is there to wait for, so the settings take effect at once. After
  // a start the same call leaves params() alone and parks the new ones in pending().
  m.update(clicks(90));
  EXPECT_EQ(m.params().bpm, 90);
  EXPECT_FALSE(m.pending().has_value());
  m.start(0, 1, clicks(100));
  m.update(clicks(110));
  EXPECT_EQ(m.params().bpm, 100);
  ASSERT_TRUE(m.pending().has_value());
  EXPECT_EQ(m.pending()->bpm, 110);
}

TEST(Metronome, StopFreezesTheTimeAndKeepsTheMode) {
  Metronome m({}, kRate);
  m.start(kStart, 1, clicks(120));
  run(m, kStart, kStart + 30000);
  EXPECT_TRUE(m.stop(kStart + 36000));
  // A second stop returns false and must not move the frozen time: the first one, 36000 frames in,
  // fixes it at 36000 / 48 = 750 ms.
  EXPECT_FALSE(m.stop(kStart + 40000));
  const auto report = m.report(kStart + 96000);
  EXPECT_TRUE(report.mode);
  EXPECT_FALSE(report.playing);
  EXPECT_DOUBLE_EQ(report.score_ms, 750);
  MetronomeTrigger t;
  EXPECT_FALSE(m.next(kStart + 40000, kStart + 200000, t));
  m.leave_mode();
  EXPECT_FALSE(m.report(0).mode);
}

TEST(Metronome, RateChangeRescalesAroundTheCurrentFrame) {
  Metronome m({}, kRate);
  m.start(0, 1, clicks(120));
  ASSERT_EQ(beats_of(run(m, 0, 30000)).size(), 2u);  // beats at 0 and 24000
  // The frame counter runs on from 30000 and just the distance still to go is rescaled. Score time
  // keeps its course: the beat at 66000 reports 1000 ms, as it would have at the old rate.
  m.set_sample_rate(96000, 30000);
  const auto beats = beats_of(run(m, 30000, 30000 + 100000));
  ASSERT_GE(beats.size(), 2u);
  // The next beat was 18000 old frames away: 36000 new ones; then 48000 apart.
  EXPECT_EQ(beats[0].trigger.frame, 66000u);
  EXPECT_EQ(beats[1].trigger.frame, 114000u);
  EXPECT_NEAR(beats[0].report.score_ms, 1000, 1e-6);
}

TEST(Metronome, BeatsOutsideTheirRangeStayPlayable) {
  struct Case {
    std::uint8_t beats;
    std::uint32_t per_bar;
  };
  // Zero beats count as one and twelve as eight, so the first beat of bar 1 is at index 1 or index
  // 8.
  for (const Case c : {Case{0, 1}, Case{12, 8}}) {
    Metronome m({}, kRate);
    MetronomeParams p = clicks(300);
    p.beats = c.beats;
    m.start(0, 1, p);
    const auto beats = beats_of(run(m, 0, 20 * 9600, 4096));
    ASSERT_EQ(beats.size(), 20u);
    EXPECT_EQ(beats[c.per_bar].report.beat, 0) << int(c.beats);
    EXPECT_EQ(beats[c.per_bar].report.bar, 1u) << int(c.beats);
  }
  // A groove index past the list plays the click.
  Metronome m({}, kRate);
  MetronomeParams p = clicks(120);
  p.sound_kind = 1;
  p.sound_index = 9;
  m.start(0, 1, p);
  const auto beats = beats_of(run(m, 0, 24000));
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0].trigger.sound, Sound::Click);
}

TEST(Metronome, StepsWithoutAllocating) {
  const ShippedBeat beats[] = {small_groove()};
  Metronome m(beats, kRate);
  MetronomeParams p = clicks(240);
  p.sound_kind = 1;
  p.count_in = 1;
  m.start(0, 1, p);
  MetronomeParams click = clicks(200);
  click.subdivision = 2;
  click.skip_percent = 50;
  // Read after construction, start and the setup of both parameter sets, so that their allocations
  // do not count. From here to the comparison nothing else may allocate, which is why the loop is
  // written out instead of calling run(), whose vector grows.
  const long before = allocations.load();
  MetronomeTrigger t;
  std::uint64_t count = 0;
  for (std::uint64_t s = 0; s < 20 * 48000; s += 256) {
    std::uint64_t cursor = s;
    while (m.next(cursor, s + 256, t)) {
      cursor = t.frame;
      ++count;
    }
    // Changes sound halfway, so both the groove and the click with skips and subdivisions are
    // stepped through. The test for equality works because 480000 is a multiple of 256; a chunk
    // size that does not divide it would leave the update out.
    if (s == 10 * 48000) m.update(click);
  }
  EXPECT_EQ(allocations.load(), before);
  EXPECT_GT(count, 100u);
}

}  // namespace
}  // namespace chordova::engine
