// The pack sampler at 48 kHz, every call on the audio side made under the
// real-time guard: no allocation, free or lock may happen there.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/audition.h"
#include "engine/pack_sampler.h"
#include "engine/test_support.h"
#include "testing/rt_guard.h"

namespace chordova::engine {
namespace {

// Checks the pack sampler by building small instruments in memory, playing notes on them and
// reading back voice state and output samples. The earlier tests drive a PackSampler directly
// through Fixture, while the audition tests hand one to a whole engine and send it timed requests.
// Guard violations gather in a counter shared by the tests, so setup ends by resetting it and the
// count is read once the test has played. Expected times are written in frames: 48 to the
// millisecond, unless a test sets another rate.
constexpr std::uint32_t kRate = 48000;

// A constant waveform makes the output proportional to gain alone: interpolation between equal
// frames changes nothing, so a change in level must come from an envelope or from the end of the
// sample.
packs::LoadedSample flat(std::size_t frames, std::int16_t value = 8000) {
  return packs::LoadedSample{std::vector<std::int16_t>(frames, value), kRate};
}

// With root 60, note 60 plays at step 1, one sample frame per output frame. The fields not set
// here keep LoadedRegion's defaults, which the tests then override one by one.
packs::LoadedRegion region(std::size_t sample, std::uint8_t root = 60) {
  packs::LoadedRegion r;
  r.sample = sample;
  r.pitch_keycenter = root;
  return r;
}

// Holds one sampler with a single instrument, assigned to channel 0. The wrappers open a
// RealtimeScope around their sampler calls; a test that calls the sampler directly has to open its
// own.
struct Fixture {
  std::unique_ptr<PackSampler> sampler;
  std::array<float, 4096> left{}, right{};

  // The reset comes last, so that nothing recorded while the sampler was being built counts
  // against the test.
  explicit Fixture(packs::LoadedInstrument inst) {
    std::vector<std::shared_ptr<const packs::LoadedInstrument>> list{
        std::make_shared<const packs::LoadedInstrument>(std::move(inst))};
    sampler = sampler_new(std::move(list), {}, kRate);
    sampler->set_channel_instrument(0, true, 0);
    testing::reset_rt_violations();
  }
  // Checking here covers the whole test body, including a test that leaves early through a failed
  // ASSERT.
  ~Fixture() { EXPECT_EQ(testing::rt_violations().total(), 0u) << testing::rt_violations().describe(); }

  // Splits a long render into blocks of at most 512 frames, so 1440 becomes 512, 512 and 416. Each
  // block is written from index 0 again: after a longer render the buffers do not hold it from its
  // start, and tests that read samples stay within one block.
  void render(std::size_t frames) {
    testing::RealtimeScope rt;
    while (frames > 0) {
      const std::size_t n = std::min<std::size_t>(frames, 512);
      sampler->begin_block();
      sampler->render_voices(left.data(), right.data(), 0, n, SongClock{});
      sampler->render_strips(left.data(), right.data(), n);
      frames -= n;
    }
  }
  void midi(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    testing::RealtimeScope rt;
    sampler->midi(0, status, d1, d2);
  }
  void pluck(VoiceStart v, std::uint8_t velocity = 100, bool stroke = false) {
    testing::RealtimeScope rt;
    sampler->note_on(v, velocity, stroke);
  }
  // Returns pointers into the sampler's own voices, in storage order, so a later event or render
  // shows through them and may end the voice. It builds a vector, which allocates, so call it
  // outside a RealtimeScope.
  std::vector<const SamplerVoice*> active() const {
    std::vector<const SamplerVoice*> out;
    for (const auto& v : sampler->voices()) {
      if (v.active) out.push_back(&v);
    }
    return out;
  }
};

// The id is what tells voices apart when several plucks share a note; it also names the voice a
// later note_off is meant for.
VoiceStart start(std::uint8_t note, std::uint8_t technique = 0, std::int32_t id = 0) {
  VoiceStart v;
  v.note = note;
  v.technique = technique;
  v.pluck_id = id;
  return v;
}

// The default length is one second at step 1, far longer than most renders here, so a voice that
// disappears was ended by the sampler and did not run out of sample.
packs::LoadedInstrument one_region(std::size_t frames = kRate) {
  packs::LoadedInstrument inst;
  inst.samples.push_back(flat(frames));
  inst.regions.push_back(region(0));
  return inst;
}

TEST(PackSampler, MapsLoadedRegionsWithTheControllerRanges) {
  packs::LoadedRegion r = region(3, 52);
  r.cc103_low = 1;
  r.cc103_high = 2;
  r.cc102 = {true, 4, 5};
  r.cc104 = {true, 1, 1};
  r.release_trigger = true;
  r.seq_length = 3;
  r.seq_position = 2;
  const SamplerRegion s = to_sampler_region(r);
  EXPECT_EQ(s.sample, 3u);
  EXPECT_EQ(s.root, 52);
  EXPECT_EQ(s.technique_low, 1);
  EXPECT_EQ(s.technique_high, 2);
  EXPECT_TRUE(s.has_string);
  EXPECT_EQ(s.string_low, 4);
  EXPECT_EQ(s.string_high, 5);
  EXPECT_TRUE(s.has_stroke);
  EXPECT_EQ(s.stroke_low, 1);
  EXPECT_EQ(s.trigger, 1);
  EXPECT_EQ(s.sequence_length, 3);
  EXPECT_EQ(s.sequence_position, 2);
  // A region that names no controllers answers technique 0 alone, not the full range, and its
  // flags say that it has no string or stroke range.
  const SamplerRegion plain = to_sampler_region(region(0));
  EXPECT_EQ(plain.technique_low, 0);
  EXPECT_EQ(plain.technique_high, 0);
  EXPECT_FALSE(plain.has_string);
  EXPECT_FALSE(plain.has_stroke);
}

TEST(PackSampler, AFullSamplerStealsTheOldestVoice) {
  Fixture f(one_region());
  // Ids run from 0 to 256 with no render between them, so no voice can finish by itself. If id 0
  // is gone, a later pluck took its place.
  for (int i = 0; i < 257; ++i) f.pluck(start(60, 0, i));
  const auto voices = f.active();
  ASSERT_EQ(voices.size(), kSamplerVoices);
  for (const SamplerVoice* v : voices) EXPECT_NE(v->pluck_id, 0) << "the first voice was replaced";
}

TEST(PackSampler, ChordNotesShareTheStrokeAndTheNextNoteAlternates) {
  packs::LoadedInstrument inst;
  inst.samples = {flat(kRate), flat(kRate)};
  inst.regions = {region(0), region(1)};
  // The two regions differ only in stroke and sample, so the sample number of a voice shows which
  // stroke it was given.
  inst.regions[0].cc104 = {true, 0, 0};
  inst.regions[1].cc104 = {true, 1, 1};
  Fixture f(std::move(inst));
  f.midi(0x90, 60, 100);
  f.midi(0x90, 64, 100);
  // Notes 60 and 64 arrive with no audio between them and count as one chord on stroke 0. Once
  // frames have passed, 67 is a new stroke and takes the other region.
  f.render(64);
  f.midi(0x90, 67, 100);
  std::vector<std::uint32_t> samples;
  for (const SamplerVoice* v : f.active()) samples.push_back(v->sample);
  EXPECT_EQ(samples, (std::vector<std::uint32_t>{0, 0, 1}));
}

// A kit: 36 empty, 49 and 57 a crash, 42 and 46 hi-hats.
packs::LoadedInstrument kit() {
  packs::LoadedInstrument inst;
  inst.samples.push_back(flat(kRate));
  packs::LoadedRegion r = region(0);
  // The region spans the whole keyboard, so when key 36 stays silent the cause is its empty drum
  // entry and not a lack of regions.
  r.lokey = 0;
  r.hikey = 127;
  inst.regions.push_back(r);
  packs::DrumKeys keys{};
  // Each of these keys maps to itself. Key 57 below maps to 49 instead, which is why striking it
  // chokes a ringing 49.
  for (std::uint8_t k : {38, 42, 46, 49}) keys[k] = {true, k};
  keys[57] = {true, 49};
  inst.drum_keys = keys;
  return inst;
}

TEST(PackSampler, DrumChokes) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> notes;  // struck in order, a render between
    std::size_t voices;
    // Both describe the voice struck first, in frames at 48 kHz: the wait before its fade begins
    // and the length of that fade. A length of 0 means it is not releasing.
    std::uint32_t first_delay, first_length;
  };
  const std::vector<Case> cases = {
      {"empty key entry makes nothing and chokes nothing", {38, 36}, 1, 0, 0},
      {"crash re-strike rings 50 ms, fades 50 ms", {49, 49}, 2, 2400, 2400},
      {"mapped note chokes its target", {49, 57}, 2, 2400, 2400},
      {"closed hi-hat cuts the open one over 30 ms", {46, 42}, 2, 0, 1440},
      {"snare re-strike releases over 30 ms", {38, 38}, 2, 0, 1440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(kit());
    for (std::uint8_t n : c.notes) {
      f.midi(0x99, n, 100);
      f.render(16);
    }
    const auto voices = f.active();
    ASSERT_EQ(voices.size(), c.voices);
    // The delay has been counting down for the 16 frames rendered after the second strike, so 2400
    // reads as 2384 and the 16 is added back. A delay of 0 has nothing to count down.
    // release_length is the full fade and stays put.
    EXPECT_EQ(voices[0]->release_delay + 16 * (c.first_delay > 0 ? 1 : 0), c.first_delay);
    EXPECT_EQ(voices[0]->release_length, c.first_length);
  }
}

TEST(PackSampler, TechniqueFallbackAndDeadNotePitch) {
  struct Case {
    const char* name;
    bool dead_region;
    std::uint8_t technique;
    double step;  // note 72 on a root of 60
    bool filtered;
    // Seconds for the filter's decay to fall to 1/e. At 48 kHz 0.1 s is 4800 frames, a factor of
    // exp(-1/4800) per frame, and 0.012 s is 576 frames. Unused where filtered is false.
    double decay_time;
  };
  const std::vector<Case> cases = {
      {"palm mute falls back to sustain, filtered", false, 1, 2.0, true, 0.1},
      {"dead region plays at its own pitch", true, 2, 1.0, false, 0},
      {"fallback dead note is pitched and filtered", false, 2, 2.0, true, 0.012},
      {"sustain plays plainly", false, 0, 2.0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    packs::LoadedInstrument inst = one_region();
    // The added region answers technique 2 and nothing else. Without it the instrument has just
    // the technique 0 region, so techniques 1 and 2 have to fall back to that one.
    if (c.dead_region) {
      inst.regions.push_back(region(0));
      inst.regions.back().cc103_low = inst.regions.back().cc103_high = 2;
    }
    Fixture f(std::move(inst));
    f.pluck(start(72, c.technique));
    const auto voices = f.active();
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_DOUBLE_EQ(voices[0]->step, c.step);
    EXPECT_EQ(voices[0]->filter.on, c.filtered);
    if (c.filtered) {
      EXPECT_DOUBLE_EQ(voices[0]->filter.decay, std::exp(-1.0 / (c.decay_time * kRate)));
    }
  }
}

TEST(PackSampler, SustainOnlyMarksUntilThePedalLifts) {
  Fixture f(one_region());
  f.midi(0xB0, 64, 127);
  f.midi(0x90, 60, 100);
  f.midi(0x80, 60, 0);
  ASSERT_EQ(f.active().size(), 1u);
  // The note-off has arrived but the pedal is down, so the voice is marked as held and has no
  // release yet. Lifting the pedal is what starts the 30 ms fade.
  EXPECT_TRUE(f.active()[0]->held);
  EXPECT_EQ(f.active()[0]->release_length, 0u);
  f.midi(0xB0, 64, 0);
  EXPECT_EQ(f.active()[0]->release_length, 1440u);
  // Exactly the length of the fade: the voice must be free after its last frame, not one block
  // later.
  f.render(1440);
  EXPECT_TRUE(f.active().empty());
}

TEST(PackSampler, AShorterReleaseKeepsTheCurrentLevel) {
  packs::LoadedInstrument inst = one_region();
  inst.regions[0].release = 0.02f;
  Fixture f(std::move(inst));
  // The rate has to be set before the pluck, because a rate change drops the sounding voices.
  f.sampler->set_sample_rate(5000);  // the 4 ms channel fade is 20 frames here
  f.pluck(start(60));
  {
    testing::RealtimeScope rt;
    f.sampler->note_off(0, 0, nullptr);  // its own release: 100 frames
  }
  f.render(60);
  ASSERT_EQ(f.active().size(), 1u);
  ASSERT_EQ(f.active()[0]->release_left, 40u);
  {
    testing::RealtimeScope rt;
    f.sampler->release_channel(0);
  }
  // After 60 of 100 frames the level is 40/100 = 0.4. The new fade has 20 frames left, so its
  // length is set to 20 / 0.4 = 50, and 20/50 carries on from the same level without a jump.
  EXPECT_EQ(f.active()[0]->release_left, 20u);
  EXPECT_EQ(f.active()[0]->release_length, 50u);
  {
    testing::RealtimeScope rt;
    f.sampler->midi(0, 0xB0, 123, 0);  // 30 ms: 150 frames
  }
  EXPECT_EQ(f.active()[0]->release_left, 20u) << "a longer release changes nothing";
  {
    testing::RealtimeScope rt;
    f.sampler->release_id(0, 0, 5);
  }
  EXPECT_EQ(f.active()[0]->release_left, 20u) << "a timed end leaves a voice that is already fading";
}

TEST(PackSampler, RoundRobinCyclesThroughItsGroup) {
  packs::LoadedInstrument inst;
  inst.samples = {flat(kRate), flat(kRate), flat(kRate)};
  for (std::uint8_t p = 1; p <= 3; ++p) {
    // Positions count from 1 and sample indexes from 0, so position p plays sample p - 1 and the
    // fourth pluck wraps round to sample 0.
    inst.regions.push_back(region(p - 1));
    inst.regions.back().seq_length = 3;
    inst.regions.back().seq_position = p;
  }
  Fixture f(std::move(inst));
  std::vector<std::uint32_t> played;
  for (int i = 0; i < 4; ++i) {
    f.pluck(start(60, 0, i));
    for (const SamplerVoice* v : f.active()) {
      // Voices from earlier plucks are still sounding, so the id picks out the one this pluck
      // made.
      if (v->pluck_id == i) played.push_back(v->sample);
    }
  }
  EXPECT_EQ(played, (std::vector<std::uint32_t>{0, 1, 2, 0}));
}

TEST(PackSampler, StartPositionByCue) {
  struct Case {
    const char* name;
    std::uint8_t cue;
    std::uint8_t technique_low;
    double position;
  };
  // Offset 100, peak at 300: afterAttack starts 720 frames (15 ms) after it.
  const std::vector<Case> cases = {
      {"start plays from the offset", 0, 0, 100},
      {"afterAttack starts after the peak", 1, 0, 1020},
      {"afterAttack on a hammer-on starts at the offset", 1, 5, 100},
      {"slideStep skips 1024/44100 s", 2, 0, 100 + 1114},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    packs::LoadedInstrument inst = one_region();
    // One loud frame in a flat sample puts the peak at exactly 300, so afterAttack should land on
    // 300 + 720 = 1020.
    inst.samples[0].frames[300] = 30000;
    inst.regions[0].offset = 100;
    // The region answers just the technique being played, so no fallback takes part. 1024/44100 s
    // is 1114.56 frames at 48 kHz, of which the whole 1114 are skipped.
    inst.regions[0].cc103_low = c.technique_low;
    inst.regions[0].cc103_high = c.technique_low;
    Fixture f(std::move(inst));
    VoiceStart v = start(60, c.technique_low);
    v.cue = c.cue;
    f.pluck(v);
    ASSERT_EQ(f.active().size(), 1u);
    EXPECT_DOUBLE_EQ(f.active()[0]->position, c.position);
    // The fade length depends on the cue as well: about 11.6 ms for slideStep and about 2.9 ms for
    // the others.
    EXPECT_EQ(f.active()[0]->fade_length, c.cue == 2 ? 557u : 139u);
  }
}

TEST(PackSampler, NotesThatCannotPlayMakeNoVoice) {
  struct Case {
    const char* name;
    std::uint32_t offset;
    bool instrument;
    std::uint8_t technique_low;
  };
  const std::vector<Case> cases = {
      {"offset past the end", kRate + 5, true, 0},
      {"no instrument on the channel", 0, false, 0},
      {"no region for technique 0", 0, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    packs::LoadedInstrument inst = one_region();
    inst.regions[0].offset = c.offset;
    inst.regions[0].cc103_low = inst.regions[0].cc103_high = c.technique_low;
    Fixture f(std::move(inst));
    if (!c.instrument) f.sampler->set_channel_instrument(0, false, 0);
    // Technique 1 has no region of its own in any case, so the note needs the fallback to
    // technique 0. In the last case the region answers technique 3 alone, so the fallback finds
    // nothing either.
    f.pluck(start(60, 1));
    f.render(256);
    EXPECT_TRUE(f.active().empty());
    EXPECT_EQ(f.left[0], 0.0f);
  }
}

TEST(PackSampler, AHugeBendEndsTheVoice) {
  Fixture f(one_region());
  VoiceStart v = start(60);
  // At its normal pitch the voice would have nearly the whole second left after 64 frames. With
  // this one it must stop, since no position that far out can be read from the sample.
  v.start_pitch = 1e300;
  f.pluck(v);
  f.render(64);
  EXPECT_TRUE(f.active().empty());
}

TEST(PackSampler, PlaysTheSampleAtTheChannelLevel) {
  Fixture f(one_region());
  f.pluck(start(60), 79);
  f.render(8);
  // Reference velocity 79: gain 0.5; volume 100 squared-level, centre pan.
  const double e = 100.0 / 127.0;
  // Works out to about 0.244 * 0.5 * 0.62 * 0.703 = 0.053. Pan 64 of 127 is just past the middle,
  // at about 45.4 degrees, so the cosine side is slightly the quieter one.
  const double expected = 8000.0 / 32768.0 * 0.5 * e * e * std::cos(64.0 / 127 * std::numbers::pi / 2);
  EXPECT_NEAR(f.left[4], expected, 1e-6);
  EXPECT_GT(f.right[4], f.left[4]) << "pan 64 leans a hair to the right";
}

TEST(PackSampler, InterpolatesBetweenFramesAndFadesPastTheEnd) {
  packs::LoadedInstrument inst;
  inst.samples.push_back(packs::LoadedSample{{0, 100, 200, 300, 400}, kRate});
  inst.regions.push_back(region(0, 72));  // note 60 plays at half speed
  Fixture f(std::move(inst));
  f.pluck(start(60), 79);
  f.render(12);
  const double e = 100.0 / 127.0;
  // Dividing the output by this removes velocity, volume and pan, so the expected values below
  // read directly in sample units.
  const double unit = 0.5 * e * e * std::cos(64.0 / 127 * std::numbers::pi / 2) / 32768.0;
  // Frame i-1 is frame i at the start; frames past the end count as 0.
  const std::vector<double> expected = {0, 43.75, 100, 150, 200, 250, 300, 381.25, 400, 206.25};
  // Output j reads position j / 2. Halfway between frames the four neighbours weigh -1, 9, 9 and
  // -1 sixteenths: position 0.5 gives (9 * 0 + 9 * 100 - 0 - 200) / 16 = 43.75, and position 4.5
  // gives (9 * 400 - 300) / 16 = 206.25.
  for (std::size_t j = 0; j < expected.size(); ++j) {
    EXPECT_NEAR(f.left[j] / unit, expected[j], 1e-3) << "frame " << j;
  }
  EXPECT_EQ(f.left[10], 0.0f) << "position 5 is the end";
  EXPECT_TRUE(f.active().empty());
}

TEST(PackSampler, ANewRateDropsVoicesAndEndsGainRamps) {
  Fixture f(one_region());
  f.pluck(start(60));
  f.sampler->ramp_channel_gain(0, 0.25f, 1000);
  f.sampler->set_sample_rate(44100);
  EXPECT_TRUE(f.active().empty());
  // The ramp had 1000 frames to go and none were rendered, so the rate change itself must put the
  // gain on its target.
  EXPECT_EQ(f.sampler->channel(0).gain, 0.25f);
  EXPECT_EQ(f.sampler->channel(0).gain_left, 0u);
  // A rate of 0 is raised to 1, which keeps divisions by the rate defined.
  f.sampler->set_sample_rate(0);
  EXPECT_EQ(f.sampler->sample_rate(), 1u);
}

TEST(PackSampler, AuditionEndStartsTheReleaseSound) {
  packs::LoadedInstrument inst = one_region();
  inst.samples.push_back(flat(kRate));
  // Root 50 is chosen to expose pitching by mistake: note 64 would play at 2^(14/12), about 2.24,
  // instead of 1.
  inst.regions.push_back(region(1, 50));
  inst.regions.back().release_trigger = true;
  Fixture f(std::move(inst));
  VoiceStart v = start(64, 0, 7);
  v.string = 2;
  f.pluck(v);
  {
    testing::RealtimeScope rt;
    f.sampler->note_off(0, 7, nullptr);
  }
  const auto voices = f.active();
  // One voice is the plucked note, now fading, and the other is the release sound. It takes its
  // note and string from the voice that ended.
  ASSERT_EQ(voices.size(), 2u);
  EXPECT_EQ(voices[0]->release_length, 1440u);
  EXPECT_EQ(voices[1]->sample, 1u);
  EXPECT_EQ(voices[1]->note, 64);
  EXPECT_EQ(voices[1]->string, 2);
  EXPECT_DOUBLE_EQ(voices[1]->step, 1.0) << "the release sound plays at its own pitch";
}

TEST(PackSampler, PitchCurveIsReadEvery16Frames) {
  Fixture f(one_region());
  VoiceStart v = start(60);
  v.curve_points = 2;
  v.curve_seconds = {0.0, 1.0};
  v.curve_cents = {0.0f, 1200.0f};
  f.pluck(v);
  const SongClock clock{true, 0.0, 1.0 / kRate};
  {
    testing::RealtimeScope rt;
    // Called directly because Fixture::render passes a default SongClock, while the curve needs
    // song time that moves. Frames 0 to 15 play at the pitch read at frame 0, and frame 16 is the
    // first with the new one, hence the position 16 + expected below.
    f.sampler->render_voices(f.left.data(), f.right.data(), 0, 17, clock);
  }
  const double expected = std::pow(2.0, 16.0 / kRate);  // 1200 cents a second, read at frame 16
  ASSERT_EQ(f.active().size(), 1u);
  EXPECT_DOUBLE_EQ(f.active()[0]->pitch, expected);
  EXPECT_DOUBLE_EQ(f.active()[0]->position, 16.0 + expected);
  {
    testing::RealtimeScope rt;
    // The split at 17 is not a multiple of 16 on purpose: the spacing of the readings must carry
    // across calls and not start over with each one.
    f.sampler->render_voices(f.left.data(), f.right.data(), 17, 10, SongClock{true, 17.0 / kRate, 1.0 / kRate});
  }
  EXPECT_DOUBLE_EQ(f.active()[0]->pitch, expected) << "not read again before frame 32";
}

TEST(PackSampler, VibratoFollowsItsWindow) {
  struct Case {
    const char* name;
    double t;       // song seconds at the first frame; the note runs 0..2 s
    // x is the distance from the middle of the note in half-lengths, so 0.5 s into this 2 s note
    // |x| is 0.5. The window is then about 0.67 on the rising side and 0.87 at the same distance
    // on the falling side.
    double window;  // 1 - |x|^p
  };
  const std::vector<Case> cases = {
      {"full depth mid-note", 1.0, 1.0},
      {"rising side, exponent 1.602", 0.5, 1 - std::pow(0.5, 1.602)},
      {"falling side, exponent 2.895", 1.5, 1 - std::pow(0.5, 2.895)},
      {"none after the note", 3.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(one_region());
    VoiceStart v = start(60);
    v.vibrato = 1;
    v.note_start = 0;
    v.note_end = 2;
    f.pluck(v);
    {
      testing::RealtimeScope rt;
      // One frame is enough, because the pitch is read on a voice's first frame.
      f.sampler->render_voices(f.left.data(), f.right.data(), 0, 1, SongClock{true, c.t, 1.0 / kRate});
    }
    // The vibrato clock is 0 at the first reading: half the depth.
    EXPECT_DOUBLE_EQ(f.active()[0]->pitch, std::pow(2.0, 100 * c.window * 0.5 / 1200));
  }
}

TEST(PackSampler, ResetControllersKeepsVolumePanAndBendRange) {
  Fixture f(one_region());
  // Order matters: controllers 101 and 100 select the bend range before controller 6 sets it to
  // 12, and the pedal goes down last, ahead of the note below.
  for (auto [status, d1, d2] : std::vector<std::array<std::uint8_t, 3>>{
           {0xB0, 7, 50}, {0xB0, 10, 0}, {0xB0, 11, 90}, {0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 12},
           {0xE0, 0, 0x7F}, {0xB0, 64, 127}}) {
    f.midi(status, d1, d2);
  }
  EXPECT_EQ(f.sampler->channel(0).bend_range, 12);
  // The two data bytes form a 14-bit value, 0x7F * 128 + 0 = 16256, and the centre 8192 is taken
  // off, leaving 8064.
  EXPECT_EQ(f.sampler->channel(0).bend, 8192 - 128);
  f.midi(0x90, 60, 100);
  f.midi(0x80, 60, 0);
  f.midi(0xB0, 121, 0);
  const SamplerChannel& c = f.sampler->channel(0);
  EXPECT_EQ(c.volume, 50);
  EXPECT_EQ(c.pan, 0);
  EXPECT_EQ(c.bend_range, 12);
  EXPECT_EQ(c.expression, 127);
  EXPECT_EQ(c.bend, 0);
  EXPECT_FALSE(c.sustain);
  // 127 and 127 is the null parameter: nothing is selected, so the data entry at the end of the
  // test must leave the bend range at 12.
  EXPECT_EQ(std::pair(int{c.rpn_high}, int{c.rpn_low}), std::pair(127, 127));
  ASSERT_EQ(f.active().size(), 1u);
  EXPECT_TRUE(f.active()[0]->held) << "held voices are not released";
  EXPECT_EQ(f.active()[0]->release_length, 0u);
  f.midi(0xB0, 6, 2);
  EXPECT_EQ(f.sampler->channel(0).bend_range, 12) << "no RPN selected";
}

// Through the engine: an audition on sound slot 0 plays on channel 63.
TEST(PackSamplerAudition, StringCutAndTimedReleaseOnTheAuditionChannel) {
  test::Rig rig(kRate, false);
  std::vector<std::shared_ptr<const packs::LoadedInstrument>> list{
      std::make_shared<const packs::LoadedInstrument>(one_region(kRate * 2))};
  auto owned = sampler_new(std::move(list), {}, kRate);
  // Taken before ownership moves into the command, so that the test can watch the voices while the
  // engine holds the sampler.
  PackSampler* sampler = owned.get();
  rig.send(EngineCommand::set_instrument_sampler(std::move(owned)));
  auto request = std::make_unique<AuditionRequest>();
  request->count = 3;
  request->target_kind = 1;
  request->target = 0;
  // Event fields in order: time in ms, release in ms, pluck id, key, velocity, string. A velocity
  // of 0 ends the pluck with that id.
  request->events[0] = {0, 0, 1, 60, 100, 1};
  request->events[1] = {250, 0, 2, 62, 100, 1};
  request->events[2] = {500, 200, 2, 62, 0, 1};
  rig.send(EngineCommand::audition(std::move(request)));
  testing::reset_rt_violations();
  std::vector<float> block(256 * 2);
  // Renders whole buffers of 256, so a count that is not a multiple is rounded up: 9600 becomes
  // 9728. Collecting happens outside the scope, where freeing memory is allowed.
  auto render = [&](std::size_t frames) {
    for (std::size_t done = 0; done < frames; done += 256) {
      testing::RealtimeScope rt;
      render_engine(*rig.engine, block.data(), 256);
    }
    rig.collect();
  };
  auto voice = [&](std::int32_t id) -> const SamplerVoice* {
    for (const auto& v : sampler->voices()) {
      if (v.active && v.pluck_id == id) return &v;
    }
    return nullptr;
  };
  render(256);
  ASSERT_NE(voice(1), nullptr);
  EXPECT_EQ(voice(1)->channel, kAuditionChannel);
  EXPECT_EQ(voice(1)->start_counter, 0u) << "time 0 is the first frame of its buffer";
  // Brings the total to 12544 frames. The second note starts at 12000 and the 8 ms cut is 384
  // frames, so the first note is gone by 12384.
  render(12288);  // past 250 ms: the second note on string 1 cuts the first over 8 ms
  EXPECT_EQ(voice(1), nullptr);
  ASSERT_NE(voice(2), nullptr);
  EXPECT_EQ(voice(2)->release_length, 0u);
  render(12032);  // past 500 ms: the end releases over 200 ms
  ASSERT_NE(voice(2), nullptr);
  EXPECT_EQ(voice(2)->release_length, 9600u);
  render(9600);
  EXPECT_EQ(voice(2), nullptr);
  EXPECT_EQ(testing::rt_violations().total(), 0u) << testing::rt_violations().describe();
}

TEST(PackSamplerAudition, ANewRequestFadesTheAuditionChannelOver4Ms) {
  test::Rig rig(kRate, false);
  std::vector<std::shared_ptr<const packs::LoadedInstrument>> list{
      std::make_shared<const packs::LoadedInstrument>(one_region(kRate * 2))};
  auto owned = sampler_new(std::move(list), {}, kRate);
  PackSampler* sampler = owned.get();
  rig.send(EngineCommand::set_instrument_sampler(std::move(owned)));
  auto request = [](std::uint8_t key) {
    auto r = std::make_unique<AuditionRequest>();
    r->count = 2;  // still installed: its end is a second away
    r->target_kind = 1;
    r->target = 0;
    r->events[0] = {0, 0, 0, key, 100, 0};
    r->events[1] = {1000, 0, 0, key, 0, 0};
    return r;
  };
  std::vector<float> block(256 * 2);
  // Renders one buffer of exactly the frames asked for, which must not exceed the 256 stereo
  // frames that block holds. Whole buffers would run past the 192-frame fade in one go.
  auto render = [&](std::size_t frames) {
    {
      testing::RealtimeScope rt;
      render_engine(*rig.engine, block.data(), frames);
    }
    rig.collect();
  };
  testing::reset_rt_violations();
  rig.send(EngineCommand::audition(request(60)));
  render(256);
  rig.send(EngineCommand::audition(request(64)));
  render(96);  // halfway through the 192-frame fade
  std::vector<std::pair<int, std::uint32_t>> seen;  // note, release frames left
  for (const auto& v : sampler->voices()) {
    if (v.active) seen.push_back({v.note, v.release_left});
  }
  // The old note has 192 - 96 = 96 frames to go. The new note plays on the same channel and must
  // not be caught by the fade, so it has no release.
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::uint32_t>>{{60, 96}, {64, 0}}));
  EXPECT_EQ(testing::rt_violations().total(), 0u) << testing::rt_violations().describe();
}

// The engine at 48 kHz with a pack sampler on slot 0, rendered in buffers of
// 256 frames under the real-time guard; the left channel is kept.
struct AuditionRig {
  test::Rig rig{kRate, false};
  PackSampler* sampler = nullptr;
  // Grows with each render and is not cleared, so left[i] is frame i counted from the first
  // render.
  std::vector<float> left;

  explicit AuditionRig(packs::LoadedInstrument inst) {
    std::vector<std::shared_ptr<const packs::LoadedInstrument>> list{
        std::make_shared<const packs::LoadedInstrument>(std::move(inst))};
    auto owned = sampler_new(std::move(list), {}, kRate);
    sampler = owned.get();
    rig.send(EngineCommand::set_instrument_sampler(std::move(owned)));
    testing::reset_rt_violations();
  }
  ~AuditionRig() { EXPECT_EQ(testing::rt_violations().total(), 0u) << testing::rt_violations().describe(); }

  // Rounds up to whole buffers of 256, so left may end up longer than the count asked for.
  void render(std::size_t frames) {
    std::vector<float> block(256 * 2);
    for (std::size_t done = 0; done < frames; done += 256) {
      {
        testing::RealtimeScope rt;
        render_engine(*rig.engine, block.data(), 256);
      }
      for (std::size_t j = 0; j < 256; ++j) left.push_back(block[2 * j]);
      rig.collect();
    }
  }
  // The request's event array has a fixed size and std::copy checks no bounds, so the caller must
  // keep the list within it. The largest list here has 128 events.
  void send(std::vector<AuditionEvent> events, std::uint8_t slot = 0) {
    auto r = std::make_unique<AuditionRequest>();
    r->count = events.size();
    r->target_kind = 1;
    r->target = slot;
    std::copy(events.begin(), events.end(), r->events.begin());
    rig.send(EngineCommand::audition(std::move(r)));
  }
  // Gives null once the voice has ended, so tests check the pointer before they read through it.
  const SamplerVoice* voice(std::int32_t id) const {
    for (const auto& v : sampler->voices()) {
      if (v.active && v.pluck_id == id) return &v;
    }
    return nullptr;
  }
  // Voices that are fading still count until their last frame.
  std::size_t sounding() const {
    std::size_t n = 0;
    for (const auto& v : sampler->voices()) n += v.active ? 1 : 0;
    return n;
  }
};

TEST(PackSamplerAudition, ANoteSoundsFromItsBufferStartAndEndsOverItsRelease) {
  struct Case {
    const char* name;
    double release_ms;
    std::size_t frames;  // of the fade after the end event
  };
  const Case cases[] = {
      {"200 ms", 200, 9600},
      {"0: the instrument's own 100 ms", 0, 4800},
      {"a thousandth of a millisecond: one frame", 0.001, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    packs::LoadedInstrument inst = one_region(kRate * 2);
    // Used just by the case whose events give a release of 0: 0.1 s is 4800 frames.
    inst.regions[0].release = 0.1f;
    AuditionRig a(std::move(inst));
    // Moves the start away from frame 0, so the test can tell a note that starts with its own
    // buffer from one that starts with the engine.
    a.render(1024);
    a.send({{0, c.release_ms, 0, 60, 100, 0}, {500, c.release_ms, 0, 60, 0, 0}});
    a.render(24000 + 9600 + 512);
    const std::size_t start = 1024, end = start + 24000;
    EXPECT_EQ(a.left[start - 1], 0.0f);
    const float level = a.left[start];
    ASSERT_GT(level, 0.01f) << "time 0 is the first frame of the buffer the request came in";
    EXPECT_EQ(a.left[end - 1], level);
    const double r = static_cast<double>(c.frames);
    for (std::size_t k : {std::size_t{0}, c.frames / 2, c.frames - 1}) {
      // The first frame of the fade is already one step down and the last is exactly 0. With r =
      // 9600, k = 0 gives 9599/9600 of the level and k = 9599 gives 0; a one-frame fade is silent
      // at once.
      EXPECT_NEAR(a.left[end + k], level * (r - 1 - static_cast<double>(k)) / r, 1e-6) << "fade frame " << k;
    }
    EXPECT_EQ(a.left[end + c.frames], 0.0f);
    EXPECT_EQ(a.sounding(), 0u);
    EXPECT_EQ(a.rig.engine->audition, nullptr) << "the finished request is retired";
    EXPECT_FALSE(a.rig.engine->finished_audition);
  }
}

TEST(PackSamplerAudition, ASecondNoteOnAStringCutsOnlyThatStringOver8Ms) {
  AuditionRig a(one_region(kRate * 2));
  std::vector<AuditionEvent> events;
  const std::uint8_t keys[] = {64, 59, 55, 50, 45, 40};
  for (std::uint8_t s = 1; s <= 6; ++s) {
    // Ids are one less than the string number, so the second note on string 3 cuts id 2. Its own
    // id is 6.
    events.push_back({0, 0, static_cast<std::uint32_t>(s - 1), keys[s - 1], 100, s});
  }
  events.push_back({250, 0, 6, 52, 100, 3});
  // The ends lie far beyond the frames rendered here, so a release seen below comes from the
  // string cut and not from an end event.
  for (std::uint32_t id = 0; id < 7; ++id) events.push_back({1500, 0, id, 0, 0, 0});
  a.send(events);
  a.render(256);
  EXPECT_EQ(a.sounding(), 6u) << "the chord sounds whole";
  a.render(12288 - 256);  // 288 frames past the cut at frame 12000
  ASSERT_NE(a.voice(2), nullptr);
  EXPECT_EQ(a.voice(2)->release_length, 384u);
  // The cut began at frame 12000 and 12288 frames are rendered, so 288 of its 384 frames are spent
  // and 96 remain, which the next buffer uses up.
  EXPECT_EQ(a.voice(2)->release_left, 384u - 288u);
  for (std::int32_t id : {0, 1, 3, 4, 5, 6}) {
    ASSERT_NE(a.voice(id), nullptr) << id;
    EXPECT_EQ(a.voice(id)->release_length, 0u) << id;
  }
  a.render(256);
  EXPECT_EQ(a.voice(2), nullptr);
  EXPECT_EQ(a.sounding(), 6u);
}

TEST(PackSamplerAudition, TheStringCutSparesTheReleaseSound) {
  packs::LoadedInstrument inst = one_region(kRate * 2);
  inst.samples.push_back(flat(kRate * 2));
  inst.regions.push_back(region(1));
  inst.regions.back().release_trigger = true;
  AuditionRig a(std::move(inst));
  // The first note ends with the instrument's release, which starts the
  // release sound on string 2; the second note on string 2 leaves it ringing.
  a.send({{0, 0, 0, 60, 100, 2}, {100, 0, 0, 60, 0, 2}, {200, 0, 1, 62, 100, 2}, {1000, 0, 1, 62, 0, 2}});
  a.render(9728);  // past 200 ms
  // The release sound carries id -1 and not the id of the note that started it, so later events
  // for id 0 do not name it.
  const SamplerVoice* ringing = a.voice(-1);
  ASSERT_NE(ringing, nullptr) << "the end without a pluck starts the release sound";
  EXPECT_EQ(ringing->string, 2);
  EXPECT_EQ(ringing->note, 60);
  EXPECT_EQ(ringing->release_length, 0u);
  ASSERT_NE(a.voice(1), nullptr);
}

TEST(PackSamplerAudition, AFullRequestSoundsItsNotesAndAMissingSlotNone) {
  struct Case {
    const char* name;
    std::uint8_t slot;
    std::size_t voices;
  };
  const Case cases[] = {{"64 notes on slot 0", 0, 64}, {"a slot the sampler lacks", 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuditionRig a(one_region(kRate * 2));
    std::vector<AuditionEvent> events;
    // Keys run from 30 to 93. The highest plays at about 6.7 times normal speed, yet the
    // two-second sample still outlasts the test, so no voice drops out early.
    for (std::uint32_t id = 0; id < 64; ++id) events.push_back({0, 0, id, static_cast<std::uint8_t>(30 + id), 90, 0});
    // A second loop keeps the list in time order, with the starts at 0 ms ahead of the ends at 100
    // ms, as in the other requests here.
    for (std::uint32_t id = 0; id < 64; ++id) events.push_back({100, 5, id, static_cast<std::uint8_t>(30 + id), 0, 0});
    a.send(events, c.slot);
    a.render(256);
    EXPECT_EQ(a.sounding(), c.voices);
    for (const auto& v : a.sampler->voices()) {
      if (v.active) {
        EXPECT_EQ(v.channel, kAuditionChannel);
      }
    }
    // The ends fall at frame 4800 and fade over 5 ms, or 240 frames, so the last voice stops at
    // 5040, well within the 5376 frames rendered by then.
    a.render(4800 + 256);
    EXPECT_EQ(a.sounding(), 0u);
    EXPECT_EQ(a.rig.engine->audition, nullptr) << "retired either way";
    EXPECT_FALSE(a.rig.engine->finished_audition);
  }
}

}  // namespace
}  // namespace chordova::engine
