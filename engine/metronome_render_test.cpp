// The metronome played by the whole engine: every click, groove hit and beat
// report lands on the frame the metronome's rules give, in the voices the mix
// starts and in the rendered audio. Rendering runs under the real-time guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/engine.h"
#include "engine/test_support.h"
#include "testing/rt_guard.h"

namespace chordova::engine {
namespace {

constexpr double kRate = 48000;
constexpr std::uint64_t kReleaseFrames = 192;  // 4 ms at 48 kHz

// The defaulted comparison orders by start frame first and then by sample number, so hits that
// share a frame sort the same way in the expected and the played lists, a kick (2) before a crash
// (6).
struct Voice {
  std::uint64_t start;
  int sample;
  auto operator<=>(const Voice&) const = default;
};

// One reported onset. Equality covers the tempo too, compared exactly as a double, which works
// because the expected tempos are whole numbers.
struct Beat {
  std::uint64_t frame;
  std::int32_t beat;
  std::uint32_t bar;
  double bpm;
  bool operator==(const Beat&) const = default;
};

// GoogleTest finds these overloads by argument type and uses them to print readable values when
// two lists differ.
void PrintTo(const Voice& v, std::ostream* os) { *os << "{" << v.start << ", " << v.sample << "}"; }
void PrintTo(const Beat& b, std::ostream* os) {
  *os << "{" << b.frame << ", beat " << b.beat << ", bar " << b.bar << ", " << b.bpm << " BPM}";
}

// An engine at 48 kHz without a synthesizer, rendered in 256-frame buffers
// on a thread marked real-time.
struct Player {
  std::shared_ptr<EngineRings> rings = make_engine_rings();
  std::unique_ptr<Engine> engine;
  std::vector<float> output;  // interleaved stereo
  std::vector<Voice> voices;  // one-shot voices in start order
  std::vector<EngineStatus> statuses;

  // The engine gets the same rings object, so commands pushed here reach it and its statuses come
  // back through `rings->status`. Two channels are prepared, hence two floats per frame in
  // `output`.
  explicit Player(std::span<const ShippedBeat> beats = {}) {
    engine = make_engine(kRate, rings, beats);
    prepare(*engine, kRate, 2);
  }

  // An assertion that ends its function needs a void return type. A failed push ends this helper
  // but not the test that called it.
  void send(EngineCommand command) { ASSERT_TRUE(push_command(*rings, command)); }

  // Renders up to engine frame `until`; the last buffer is cut short, so a
  // command sent next is applied exactly at `until`.
  void render_to(std::uint64_t until) {
    std::vector<float> block(256 * 2);
    while (engine->frame < until) {
      // From frame 0 to 1000 this gives three buffers of 256 frames and one of 232. The buffer
      // must never run past `until`, or the next command would be applied late.
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(256, until - engine->frame));
      const std::uint64_t before = engine->frame;
      {
        // The guard covers the render call alone. The vectors below grow on the heap, which is why
        // the scope closes before they are touched.
        chordova::testing::RealtimeScope rt;
        render_engine(*engine, block.data(), n);
      }
      for (const OneShotVoice& v : engine->mix.bank.voices) {
        // A voice stays in the bank for several buffers, so it is recorded just in the buffer that
        // contains its start. `active` is deliberately no condition here, since a voice that has
        // already ended still counts as started.
        if (v.gain > 0 && v.start >= before && v.start < engine->frame) voices.push_back({v.start, v.sample});
      }
      // A short last buffer fills just the first n frames of `block`; what lies behind them is
      // left from the buffer before and must not be copied.
      output.insert(output.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n * 2));
      while (auto s = rings->status.pop()) statuses.push_back(*s);
      drain_disposal(*rings);
    }
    // The bank is walked in slot order, which need not be time order. Sorting after each call lets
    // tests compare the whole list, and sorting again after a later call does no harm.
    std::sort(voices.begin(), voices.end());
  }

  // Statuses without an onset carry no new beat and are left out, so the list has one entry per
  // reported beat, in the order received.
  std::vector<Beat> beats() const {
    std::vector<Beat> found;
    for (const EngineStatus& s : statuses) {
      if (s.onset) found.push_back({s.frame, s.beat, s.bar, s.bpm});
    }
    return found;
  }
};

class MetronomeRender : public ::testing::Test {
 protected:
  // Violations are reset before each test and checked after it. The check sits in TearDown so that
  // it also runs when an assertion has ended the test body early.
  void SetUp() override { chordova::testing::reset_rt_violations(); }
  void TearDown() override { EXPECT_TRUE(chordova::testing::rt_clean()); }
};

// The remaining fields keep their defaults, and the expected lists below depend on them: four
// beats to a bar with the accent on the first.
MetronomeParams click(std::uint16_t bpm) {
  MetronomeParams p;
  p.bpm = bpm;
  p.count_in = 0;
  return p;
}

// Takes the parameters by value, so a base set such as `ramp` can be varied for one case without
// changing the others.
template <class F>
MetronomeParams with(MetronomeParams p, F change) {
  change(p);
  return p;
}

// Sound kind 1 selects a groove and the index picks it from the list the engine was made with, so
// 0 is the 6/8 and 1 the 5/8 groove when the test grooves are passed.
MetronomeParams groove(std::uint8_t index, std::uint16_t bpm) {
  return with(click(bpm), [&](MetronomeParams& p) {
    p.sound_kind = 1;
    p.sound_index = index;
  });
}

// A one-bar groove with a kick on every beat of a `beats`/8 bar.
ShippedBeat eighths_groove(std::uint8_t beats) {
  ShippedBeat g;
  g.ticks_per_quarter = 480;
  g.bars = 1;
  g.beats_per_bar = beats;
  g.beat_unit = 8;
  // An eighth is 240 of the 480 ticks in a quarter, so the 5/8 bar has hits at ticks 0, 240, 480,
  // 720 and 960. At 120 BPM they lie 12000 frames apart.
  for (std::uint8_t b = 0; b < beats; ++b) g.hits.push_back({b * 240u, 36, 100});
  return g;
}

const std::vector<ShippedBeat>& eighths_grooves() {
  // Static storage keeps the vector alive for as long as any engine may look at it through the
  // span passed to Player.
  static const std::vector<ShippedBeat> grooves{eighths_groove(6), eighths_groove(5)};
  return grooves;
}

// Sample numbers as they appear in the bank's voices. The shipped groove test uses kCrash beside
// ClickSample::Crash, so the two must stay equal.
constexpr int kAccent = 0, kPlain = 1, kKick = 2, kCrash = 6;

// `count` frames from `first`, `spacing` apart, rounded half away from zero.
std::vector<std::uint64_t> spaced(double first, double spacing, int count) {
  std::vector<std::uint64_t> frames;
  // Each frame is computed from the index and rounded once, so rounding errors do not add up. At
  // 70 BPM a beat is 41142.857 frames, which gives 0, 41143, 82286, 123429 and 164571.
  for (int i = 0; i < count; ++i) frames.push_back(static_cast<std::uint64_t>(std::llround(first + i * spacing)));
  return frames;
}

// Runs a table of command sequences, each on a fresh engine, and compares three views of the
// result: the voices started, the beats reported and, for click sounds, the onsets in the rendered
// audio.
TEST_F(MetronomeRender, TheEnginePlaysTheRulesOnTheirFrames) {
  // A command and the engine frame it takes effect on; steps must be listed in rising frame order
  // because rendering cannot go back.
  struct Step {
    std::uint64_t at;
    EngineCommand command;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // One frame past the last listed start. The loop renders one frame more than this, so a click
    // started at 97000 is also heard at 97001.
    std::uint64_t frames;
    // An empty list marks the long ramp case, whose voices and beats are both computed in the loop
    // below.
    std::vector<Voice> voices;
    std::vector<Beat> beats;
    bool grooves = false;  // play the 6/8 and 5/8 test grooves instead of the shipped ones
  };
  const double at70 = 60.0 / 70 * kRate;
  // Bars 0 and 1 run at 60 BPM, eight beats of 48000 frames, so the first beat at 70 BPM falls on
  // frame 384000.
  const auto ramp70 = spaced(384000, at70, 9);        // bars 2 and 3, and the first beat of bar 4
  const auto start70 = spaced(0, at70, 5);            // bar 3, and the first beat of bar 4
  // The tempo climbs by 10 after every second bar up to the target, so bars 0-1 have 60, bars 2-3
  // have 70 and later bars 80. Starting at bar 3 therefore begins at 70. The 100 BPM given to
  // click() appears in no expected beat.
  const auto ramp = with(click(100), [](MetronomeParams& p) {
    p.ramp_present = 1;
    p.ramp_start = 60;
    p.ramp_target = 80;
    p.ramp_increase = 10;
    p.ramp_every = 2;
  });
  // An update never moves the beat already due. Asked at 6000 in the 6/8 groove, beat 1 stays at
  // 12000 but reports 60 BPM, and the next eighth is 24000 frames long. Beat 2 at 36000 is a
  // quarter boundary, so the click begins there with a new beat 0. The bar number rises only if
  // the groove's bar was complete, as in the 5/8 case at 60000.
  const Case cases[] = {
      {"start: clicks from the start frame, bars count from the start bar",
       {{1000, EngineCommand::start_metronome(1, with(click(120), [](auto& p) { p.start_bar = 7; }))}},
       97001,
       {{1000, kAccent}, {25000, kPlain}, {49000, kPlain}, {73000, kPlain}, {97000, kAccent}},
       {{1000, 0, 7, 120}, {25000, 1, 7, 120}, {49000, 2, 7, 120}, {73000, 3, 7, 120}, {97000, 0, 8, 120}}},
      {"muted: the count-in still sounds, the beats only report",
       {{0, EngineCommand::start_metronome(1, with(click(120), [](auto& p) { p.count_in = 1; p.muted = 1; }))}},
       144001,
       {{0, kAccent}, {24000, kPlain}, {48000, kPlain}, {72000, kPlain}},
       {{0, 0, 0, 120}, {24000, 1, 0, 120}, {48000, 2, 0, 120}, {72000, 3, 0, 120},
        {96000, 0, 0, 120}, {120000, 1, 0, 120}, {144000, 2, 0, 120}}},
      {"update between clicks: the next beat keeps its time, the one after follows the new tempo",
       {{0, EngineCommand::start_metronome(1, click(120))}, {30000, EngineCommand::update_metronome(click(60))}},
       144001,
       {{0, kAccent}, {24000, kPlain}, {48000, kPlain}, {96000, kPlain}, {144000, kAccent}},
       {{0, 0, 0, 120}, {24000, 1, 0, 120}, {48000, 2, 0, 60}, {96000, 3, 0, 60}, {144000, 0, 1, 60}}},
      {"update during the count-in respaces the remaining count-in clicks",
       {{0, EngineCommand::start_metronome(1, with(click(120), [](auto& p) { p.count_in = 1; }))},
        {30000, EngineCommand::update_metronome(with(click(60), [](auto& p) { p.count_in = 1; }))}},
       144001,
       {{0, kAccent}, {24000, kPlain}, {48000, kPlain}, {96000, kPlain}, {144000, kAccent}},
       {{0, 0, 0, 120}, {24000, 1, 0, 120}, {48000, 2, 0, 60}, {96000, 3, 0, 60}, {144000, 0, 0, 60}}},
      {"eighths at 60 BPM: a plain click between beats",
       {{0, EngineCommand::start_metronome(1, with(click(60), [](auto& p) { p.subdivision = 1; }))}},
       96001,
       {{0, kAccent}, {24000, kPlain}, {48000, kPlain}, {72000, kPlain}, {96000, kPlain}},
       {{0, 0, 0, 60}, {48000, 1, 0, 60}, {96000, 2, 0, 60}}},
      {"triplets at 60 BPM: two plain clicks between beats",
       {{0, EngineCommand::start_metronome(1, with(click(60), [](auto& p) { p.subdivision = 2; }))}},
       96001,
       {{0, kAccent}, {16000, kPlain}, {32000, kPlain}, {48000, kPlain}, {64000, kPlain}, {80000, kPlain},
        {96000, kPlain}},
       {{0, 0, 0, 60}, {48000, 1, 0, 60}, {96000, 2, 0, 60}}},
      {"stop: no click after it",
       {{0, EngineCommand::start_metronome(1, click(120))}, {30000, EngineCommand::simple(CommandTag::MetronomeStop)}},
       80000,
       {{0, kAccent}, {24000, kPlain}},
       {{0, 0, 0, 120}, {24000, 1, 0, 120}}},
      {"ramp 60 to 80 by 10 every 2 bars: 60 for bars 0-1, 70 for bars 2-3, then 80",
       {{0, EngineCommand::start_metronome(1, ramp)}},
       ramp70[8] + 36001,
       {},
       {}},
      {"ramp from start bar 3 begins at 70",
       {{0, EngineCommand::start_metronome(1, with(ramp, [](auto& p) { p.start_bar = 3; }))}},
       start70[4] + 36001,
       {{0, kAccent}, {start70[1], kPlain}, {start70[2], kPlain}, {start70[3], kPlain}, {start70[4], kAccent},
        {start70[4] + 36000, kPlain}},
       {{0, 0, 3, 70}, {start70[1], 1, 3, 70}, {start70[2], 2, 3, 70}, {start70[3], 3, 3, 70},
        {start70[4], 0, 4, 80}, {start70[4] + 36000, 1, 4, 80}}},
      {"6/8 groove to click, asked before beat 1: switches on beat 2, the tempo at once, the bar not counted",
       {{0, EngineCommand::start_metronome(1, groove(0, 120))}, {6000, EngineCommand::update_metronome(click(60))}},
       228001,
       {{0, kKick}, {0, kCrash}, {12000, kKick}, {36000, kAccent}, {84000, kPlain}, {132000, kPlain},
        {180000, kPlain}, {228000, kAccent}},
       {{0, 0, 0, 120}, {12000, 1, 0, 60}, {36000, 0, 0, 60}, {84000, 1, 0, 60}, {132000, 2, 0, 60},
        {180000, 3, 0, 60}, {228000, 0, 1, 60}},
       true},
      {"6/8 groove to click, asked before beat 3: switches on beat 4",
       {{0, EngineCommand::start_metronome(1, groove(0, 120))}, {30000, EngineCommand::update_metronome(click(60))}},
       252001,
       {{0, kKick}, {0, kCrash}, {12000, kKick}, {24000, kKick}, {36000, kKick}, {60000, kAccent},
        {108000, kPlain}, {156000, kPlain}, {204000, kPlain}, {252000, kAccent}},
       {{0, 0, 0, 120}, {12000, 1, 0, 120}, {24000, 2, 0, 120}, {36000, 3, 0, 60}, {60000, 0, 0, 60},
        {108000, 1, 0, 60}, {156000, 2, 0, 60}, {204000, 3, 0, 60}, {252000, 0, 1, 60}},
       true},
      {"5/8 groove to click at the end of a whole bar: the bar counts once",
       {{0, EngineCommand::start_metronome(1, groove(1, 120))}, {50000, EngineCommand::update_metronome(click(120))}},
       156001,
       {{0, kKick}, {0, kCrash}, {12000, kKick}, {24000, kKick}, {36000, kKick}, {48000, kKick},
        {60000, kAccent}, {84000, kPlain}, {108000, kPlain}, {132000, kPlain}, {156000, kAccent}},
       {{0, 0, 0, 120}, {12000, 1, 0, 120}, {24000, 2, 0, 120}, {36000, 3, 0, 120}, {48000, 4, 0, 120},
        {60000, 0, 1, 120}, {84000, 1, 1, 120}, {108000, 2, 1, 120}, {132000, 3, 1, 120}, {156000, 0, 2, 120}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Player player(c.grooves ? std::span<const ShippedBeat>(eighths_grooves()) : std::span<const ShippedBeat>{});
    for (const Step& step : c.steps) {
      // Renders up to the step's frame before sending, which places the command exactly there.
      player.render_to(step.at);
      player.send(step.command);
    }
    player.render_to(c.frames + 1);  // the frame after the last start, where it is heard
    std::vector<Voice> voices = c.voices;
    std::vector<Beat> beats = c.beats;
    if (voices.empty()) {  // the ramp: four beats a bar, accents on bar starts
      // Eight beats at 60 BPM are one second, or kRate frames, apart.
      const auto frames = spaced(0, kRate, 8);
      std::vector<std::uint64_t> all(frames.begin(), frames.end());
      all.insert(all.end(), ramp70.begin(), ramp70.end());
      // The last beat follows 36000 frames after the start of bar 4, a beat at 80 BPM. With it the
      // list has 8 + 9 + 1 = 18 beats, so bar 4 has just its first two.
      all.push_back(ramp70[8] + 36000);
      for (std::size_t i = 0; i < all.size(); ++i) {
        const auto bar = static_cast<std::uint32_t>(i / 4);
        voices.push_back({all[i], i % 4 == 0 ? kAccent : kPlain});
        // Index 16 is the first beat of bar 4: 16 / 4 = 4 gives 80 BPM, although its frame was
        // computed from the 70 BPM beat before it.
        beats.push_back({all[i], static_cast<std::int32_t>(i % 4), bar, bar < 2 ? 60.0 : bar < 4 ? 70.0 : 80.0});
      }
    }
    EXPECT_EQ(player.voices, voices);
    EXPECT_EQ(player.beats(), beats);
    if (c.grooves) continue;  // drum tails overlap; the voices prove the frames
    // Each click is heard from the frame after its start (the samples open at 0).
    std::vector<std::size_t> heard;
    // In the muted case this list holds just the four count-in clicks, so the comparison also
    // proves that the reported beats after them are silent.
    for (const Voice& v : voices) heard.push_back(static_cast<std::size_t>(v.start) + 1);
    EXPECT_EQ(test::onsets(player.output, 2, 4000), heard);
  }
}

// The stop comes 100 frames into the click that began at 24000, so a voice is sounding and has to
// be released.
TEST_F(MetronomeRender, StopSilencesTheClickAndFreezesTheReportedTime) {
  Player player;
  player.send(EngineCommand::start_metronome(1, click(120)));
  player.render_to(24100);  // inside the second click
  player.send(EngineCommand::simple(CommandTag::MetronomeStop));
  player.render_to(48000 * 2);
  // Both the jump flag and the frame must match, which picks the status of the stop itself and not
  // an earlier one.
  const auto stop = std::find_if(player.statuses.begin(), player.statuses.end(),
                                 [](const EngineStatus& s) { return s.jump == 1 && s.frame == 24100; });
  ASSERT_NE(stop, player.statuses.end()) << "a status with jump at the stop";
  for (auto s = stop; s != player.statuses.end(); ++s) {
    EXPECT_EQ(s->playing, 0);
    EXPECT_EQ(s->metronome, 1) << "the mode stays on";
    // At 48 frames per millisecond the stop lies at about 502.08 ms, and later statuses must keep
    // repeating that time although the engine goes on rendering.
    EXPECT_NEAR(s->score_ms, 24100 / 48.0, 1e-9);
    EXPECT_EQ(s->onset, 0);
  }
  // The release may sound for 192 frames after the stop. From frame 24292 on, each sample of both
  // channels must be exactly zero.
  const auto tail = std::find_if(player.output.begin() + (24100 + kReleaseFrames) * 2, player.output.end(),
                                 [](float s) { return s != 0.0f; });
  EXPECT_EQ(tail, player.output.end()) << "sound at frame " << (tail - player.output.begin()) / 2;
}

// The published SplitMix64 step, written out here so the engine's own is
// checked against it.
std::uint64_t splitmix(std::uint64_t& state) {
  // The state moves on with each call, so the number of calls matters as much as the seed.
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

TEST_F(MetronomeRender, SkippedBeatsFollowTheSeed) {
  // 300 BPM (9600 frames a beat), 4 beats, beats 1 and 3 accented, 70 % skipped.
  const auto params = with(click(300), [](MetronomeParams& p) {
    // Bit 0 stands for the first beat of the bar, so 0b0101 accents beats 0 and 2 counted from
    // zero.
    p.accents = 0b0101;
    p.skip_percent = 70;
  });
  constexpr int kBeats = 64;
  // Plays one seed on a fresh engine and returns the start frames. It uses EXPECT checks because a
  // function that returns a value cannot hold an ASSERT.
  auto sounded = [&](std::uint64_t seed) {
    Player player;
    player.send(EngineCommand::start_metronome(seed, params));
    // The last of the 64 beats starts at 63 * 9600 = 604800 and is heard one frame later, so two
    // more frames are rendered.
    player.render_to(9600 * (kBeats - 1) + 2);
    EXPECT_EQ(player.beats().size(), static_cast<std::size_t>(kBeats)) << "every beat reports, skipped or not";
    std::vector<std::uint64_t> frames;
    for (const Voice& v : player.voices) frames.push_back(v.start);
    std::vector<std::size_t> heard;
    for (std::uint64_t f : frames) heard.push_back(static_cast<std::size_t>(f) + 1);
    EXPECT_EQ(test::onsets(player.output, 2, 4000), heard) << "the audio holds exactly the sounded clicks";
    return frames;
  };
  for (std::uint64_t seed : {1ull, 42ull, 1766000000123456789ull}) {
    SCOPED_TRACE(seed);
    std::vector<std::uint64_t> expected;
    std::uint64_t state = seed;
    for (int b = 0; b < kBeats; ++b) {
      const bool accented = b % 2 == 0;  // beats 0 and 2 of each bar
      // The short circuit matters: an accented beat draws no random number, so 64 beats use 32
      // draws. A draw of 69 modulo 100 leaves the beat out and 70 plays it.
      if (accented || 70 <= splitmix(state) % 100) expected.push_back(static_cast<std::uint64_t>(b) * 9600);
    }
    const auto first = sounded(seed);
    EXPECT_EQ(first, expected);
    EXPECT_EQ(sounded(seed), first) << "the same seed repeats the pattern";
    EXPECT_LT(first.size(), static_cast<std::size_t>(kBeats)) << "some beats are left out";
  }
}

// The fallback map's built-in sample for a General MIDI drum key, or none.
std::optional<int> built_in_drum(std::uint8_t key) {
  switch (key) {
    case 22: case 42: case 44: return static_cast<int>(ClickSample::ClosedHat);
    case 26: case 46: return static_cast<int>(ClickSample::OpenHat);
    case 35: case 36: return static_cast<int>(ClickSample::Kick);
    case 37: case 38: case 39: case 40: return static_cast<int>(ClickSample::Snare);
    case 49: case 52: case 55: case 57: return static_cast<int>(ClickSample::Crash);
    // Keys without a built-in sample, such as the tom on 45, are expected to start no voice at
    // all.
    default: return std::nullopt;
  }
}

// Builds the expected voices from the groove's own hit list and compares them with what the engine
// starts over two bars.
TEST_F(MetronomeRender, EachShippedGrooveHitsTheBuiltInDrumsOnItsTicks) {
  const auto shipped = load_shipped_beats();
  ASSERT_EQ(shipped.size(), kShippedBeatIds.size());
  for (std::uint8_t index = 0; index < shipped.size(); ++index) {
    SCOPED_TRACE(std::string(kShippedBeatIds[index]));
    const ShippedBeat& g = shipped[index];
    // Two bars at 120 BPM: a quarter note is 24000 frames, a tick 50.
    ASSERT_EQ(g.ticks_per_quarter, 480u);
    // For four beats of 480 ticks this is 3840 ticks, or 192000 frames. The end is exclusive: a
    // hit on this tick belongs to the next bar.
    const std::uint64_t end_tick = 2 * g.beats_per_bar * g.beat_ticks();
    std::vector<Voice> expected;
    bool crash_on_first_beat = false;
    for (const BeatHit& hit : g.hits) {
      // A groove that brings its own crash within the first beat gets no extra one; otherwise the
      // engine adds a crash on frame 0.
      if (hit.tick < g.beat_ticks() && built_in_drum(hit.key) == static_cast<int>(ClickSample::Crash)) {
        crash_on_first_beat = true;
      }
      // Leaving the loop here relies on the hits being sorted by tick.
      if (hit.tick >= end_tick) break;
      if (auto sample = built_in_drum(hit.key)) expected.push_back({hit.tick * 50, *sample});
    }
    if (!crash_on_first_beat) expected.push_back({0, kCrash});
    std::sort(expected.begin(), expected.end());
    Player player;
    player.send(EngineCommand::start_metronome(1, groove(index, 120)));
    player.render_to(end_tick * 50);
    EXPECT_EQ(player.voices, expected);
    // Drum tails overlap, so single onsets cannot be told apart and the audio is merely checked
    // for not being silent.
    const bool sounds = std::any_of(player.output.begin(), player.output.end(), [](float s) { return s != 0.0f; });
    EXPECT_TRUE(sounds);
  }
}

}  // namespace
}  // namespace chordova::engine
