/*
 * Sends messages to synthesizers, renders, and checks the channels, voices and samples that
 * result. TestBank supplies small banks built in memory, altered where a test needs other presets
 * or regions; the drum and organ tests read a bank from the system and fail where it isn't
 * installed. Sound is judged by peaks, levels, onsets and spectra, or against voices processed one
 * by one. Rendering moves the voices on, so the helpers that render also advance the synthesizer's
 * time.
 */
#include "fontvoice/synthesizer.h"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "fontvoice/test_bank.h"

namespace chordova::fontvoice {
namespace {

using testing::TestBank;

// Passes the test bank through the real reader instead of filling a SoundFont by hand, so its
// records must be ones the reader accepts. A failed read is reported and returns null.
std::shared_ptr<const SoundFont> load(const TestBank& t) {
  const auto bytes = t.bytes();
  MemorySource source(bytes);
  auto bank = read_soundfont(source);
  EXPECT_TRUE(bank) << bank.error().debug_text();
  return bank ? *bank : nullptr;
}

Synthesizer make(const TestBank& t = TestBank(), SynthesizerSettings s = {}) {
  auto synth = synthesizer_new(load(t), s);
  EXPECT_TRUE(synth);
  return std::move(*synth);
}

void render(Synthesizer& synth, size_t frames) {
  std::vector<float> l(frames), r(frames);
  synth.render_block(l, r);
}

// The largest magnitude over both channels in the next `frames` samples; 0 means silence. It moves
// the voices on just as render does.
float peak(Synthesizer& synth, size_t frames) {
  std::vector<float> l(frames), r(frames);
  synth.render_block(l, r);
  float p = 0;
  for (size_t i = 0; i < frames; ++i) p = std::max({p, std::fabs(l[i]), std::fabs(r[i])});
  return p;
}

TEST(Synthesizer, SettingsAreChecked) {
  struct Case {
    SynthesizerSettings settings;
    std::string error;  // empty: accepted
  };
  // Each row names only the field under test; the others keep their defaults, which are within
  // range. The last row breaks two fields and expects the sample rate, checked first, to be
  // reported.
  const Case cases[] = {
      {{.sample_rate = 8000}, "SampleRateOutOfRange(8000)"},
      {{.sample_rate = 16000}, ""},
      {{.sample_rate = 192000}, ""},
      {{.sample_rate = 192001}, "SampleRateOutOfRange(192001)"},
      {{.block_size = 7}, "BlockSizeOutOfRange(7)"},
      {{.block_size = 8}, ""},
      {{.block_size = 1024}, ""},
      {{.block_size = 1025}, "BlockSizeOutOfRange(1025)"},
      {{.maximum_polyphony = 257}, "MaximumPolyphonyOutOfRange(257)"},
      {{.maximum_polyphony = 7}, "MaximumPolyphonyOutOfRange(7)"},
      {{.sample_rate = 8000, .block_size = 7}, "SampleRateOutOfRange(8000)"},
  };
  const auto bank = load(TestBank());
  for (const Case& c : cases) {
    auto synth = synthesizer_new(bank, c.settings);
    EXPECT_EQ(synth ? std::string() : synth.error().debug_text(), c.error);
  }
}

TEST(Synthesizer, ControllersChangeTheChannel) {
  struct Msg {
    int command, data1, data2;
  };
  struct Case {
    const char* behaviour;
    int channel;
    std::vector<Msg> messages;
    std::function<void(const Channel&)> check;
  };
  // A range of 12 with fine part 50 reads 12.5, so the fine part counts hundredths of a semitone.
  // The NRPN row expects 2 semitones, the starting range left untouched. The row with 0xB7 expects
  // 12800, the starting volume of 100 * 128, because process_midi_message compares the whole
  // command.
  const std::vector<Case> cases = {
      {"RPN 0 and data entry set the bend range", 0, {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 12}},
       [](const Channel& c) { EXPECT_FLOAT_EQ(c.bend_semitones(), 12.0f); }},
      {"data entry fine adds cents", 0, {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 12}, {0xB0, 38, 50}},
       [](const Channel& c) { EXPECT_FLOAT_EQ(c.bend_semitones(), 12.5f); }},
      {"after an NRPN select data entry does nothing",
       0, {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 99, 1}, {0xB0, 6, 12}},
       [](const Channel& c) { EXPECT_FLOAT_EQ(c.bend_semitones(), 2.0f); }},
      {"RPN 2 sets the coarse tuning", 0, {{0xB0, 101, 0}, {0xB0, 100, 2}, {0xB0, 6, 70}},
       [](const Channel& c) { EXPECT_EQ(c.coarse_tune, 6); }},
      {"RPN 1 sets the fine tuning", 0, {{0xB0, 101, 0}, {0xB0, 100, 1}, {0xB0, 6, 32}, {0xB0, 38, 5}},
       [](const Channel& c) { EXPECT_EQ(c.fine_tune, 32 * 128 + 5); }},
      {"bend centre", 0, {{0xE0, 0, 64}}, [](const Channel& c) { EXPECT_FLOAT_EQ(c.pitch_bend, 0.0f); }},
      {"bend bottom", 0, {{0xE0, 0, 0}}, [](const Channel& c) { EXPECT_FLOAT_EQ(c.pitch_bend, -1.0f); }},
      {"bend top", 0, {{0xE0, 127, 127}}, [](const Channel& c) { EXPECT_FLOAT_EQ(c.pitch_bend, 8191.0f / 8192); }},
      {"volume coarse keeps the fine part", 0, {{0xB0, 39, 5}, {0xB0, 7, 90}},
       [](const Channel& c) { EXPECT_EQ(c.volume, 90 * 128 + 5); }},
      {"reset keeps volume and bend range, clears the rest", 0,
       {{0xB0, 7, 30}, {0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 7}, {0xB0, 11, 20}, {0xB0, 64, 127},
        {0xE0, 0, 0}, {0xB0, 121, 0}},
       [](const Channel& c) {
         // The starting volume of 12800 has no fine part, so a coarse 30 gives exactly 30 * 128.
         EXPECT_EQ(c.volume, 30 * 128);
         EXPECT_FLOAT_EQ(c.bend_semitones(), 7.0f);
         EXPECT_EQ(c.expression, 127 * 128);
         EXPECT_FALSE(c.hold_pedal);
         EXPECT_EQ(c.rpn, -1);
         EXPECT_FLOAT_EQ(c.pitch_bend, 0.0f);
       }},
      {"bank select on the drum channel adds 128", 9, {{0xB0, 0, 5}},
       [](const Channel& c) { EXPECT_EQ(c.bank_number, 133); }},
      {"hold pedal from 64", 0, {{0xB0, 64, 64}}, [](const Channel& c) { EXPECT_TRUE(c.hold_pedal); }},
      {"sends", 0, {{0xB0, 91, 10}, {0xB0, 93, 20}},
       [](const Channel& c) {
         EXPECT_EQ(c.reverb_send, 10);
         EXPECT_EQ(c.chorus_send, 20);
       }},
      {"commands with channel bits are ignored", 0, {{0xB7, 7, 0}}, [](const Channel& c) { EXPECT_EQ(c.volume, 12800); }},
  };
  for (const Case& c : cases) {
    Synthesizer synth = make();
    for (const Msg& m : c.messages) synth.process_midi_message(c.channel, m.command, m.data1, m.data2);
    SCOPED_TRACE(c.behaviour);
    c.check(synth.channels()[static_cast<size_t>(c.channel)]);
  }
}

TEST(Synthesizer, PresetFallback) {
  TestBank t;
  // Each record gives name, program, bank and the index of its first bag. The last one only closes
  // the list: its bag index 4 marks where the bags of "Other" end.
  t.presets = {{"Piano", 0, 0, 0}, {"Lead", 80, 0, 1}, {"Drums", 0, 128, 2}, {"Other", 5, 3, 3}, {"EOP", 0, 0, 4}};
  t.preset_gens = {{41, 0}, {41, 0}, {41, 0}, {41, 0}};
  t.preset_bags = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
  Synthesizer synth = make(t);
  struct Case {
    int channel, bank, program;
    const char* preset;
  };
  const Case cases[] = {
      {0, 3, 80, "Lead"},    // bank 3 lacks program 80: bank 0's
      {0, 3, 81, "Piano"},   // nowhere: the default (smallest key)
      {0, 3, 5, "Other"},
      {9, 5, 4, "Drums"},    // drum bank 133: bank 128 program 0
      {9, 0, 0, "Drums"},
  };
  // One synthesizer serves all rows; each row sets both bank and program before the lookup, so no
  // value from the row before takes part.
  for (const Case& c : cases) {
    synth.process_midi_message(c.channel, 0xB0, 0, c.bank);
    synth.process_midi_message(c.channel, 0xC0, c.program, 0);
    const SoundFontPreset* p = synth.preset_for(c.channel);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, c.preset) << c.bank << "/" << c.program;
  }
  EXPECT_EQ(synth.preset_for(16), nullptr);
  EXPECT_EQ(synth.preset_for(-1), nullptr);
}

TEST(Synthesizer, MessagesOutsideTheChannelsOrCommandsAreIgnored) {
  Synthesizer synth = make();
  for (int channel : {-1, 16, 1000}) synth.process_midi_message(channel, 0x90, 60, 100);
  for (int command : {0xA0, 0xD0, 0x95, 0xF0, 0x70}) synth.process_midi_message(0, command, 60, 100);
  EXPECT_EQ(synth.voices().active_count(), 0u);
  // Shows that the bank can start a voice, so the zero above comes from the messages and not from
  // a silent preset.
  synth.process_midi_message(0, 0x90, 60, 100);
  EXPECT_EQ(synth.voices().active_count(), 1u);
}

TEST(Synthesizer, ExclusiveClassRestartsTheVoice) {
  TestBank t;
  // In the SoundFont format generator 57 is the exclusive class, so the one region is in class 3.
  t.instrument_gens = {{57, 3}, {54, 1}, {53, 0}};
  // The single preset is in bank 128, patch 0. Channel 8 finds no preset under its own bank and
  // patch and ends at the default, which is this same one, so its note sounds too.
  t.presets = {{"Kit", 0, 128, 0}, {"EOP", 0, 0, 1}};
  Synthesizer synth = make(t);
  synth.process_midi_message(9, 0x90, 42, 100);
  synth.process_midi_message(9, 0x90, 46, 100);
  EXPECT_EQ(synth.voices().active_count(), 1u);
  EXPECT_EQ(synth.voices().active()[0].key(), 46);
  synth.process_midi_message(8, 0x90, 42, 100);  // another channel: a voice of its own
  EXPECT_EQ(synth.voices().active_count(), 2u);
}

// A stereo drum: a left and a right region of one note that share a class.
TEST(Synthesizer, RegionsOfOneNoteOnShareAClassWithoutEndingEachOther) {
  TestBank t;
  // Two regions of four generators each: class, pan, sample mode and sample. Generator 17 is the
  // pan, where -500 is hard left and 500 hard right. The bags start at 0 and 4, with 8 closing the
  // list.
  t.instrument_gens = {{57, 3}, {17, -500}, {54, 1}, {53, 0}, {57, 3}, {17, 500}, {54, 1}, {53, 0}};
  t.instrument_bags = {{0, 0}, {4, 0}, {8, 0}};
  t.instruments = {{"Stereo", 0}, {"EOI", 2}};
  t.presets = {{"Kit", 0, 128, 0}, {"EOP", 0, 0, 1}};
  Synthesizer synth = make(t);
  synth.process_midi_message(9, 0x90, 42, 100);
  ASSERT_EQ(synth.voices().active_count(), 2u);
  std::vector<float> l(640), r(640);
  synth.render_block(l, r);
  float left = 0, right = 0;
  for (size_t i = 0; i < l.size(); ++i) left = std::max(left, std::fabs(l[i])), right = std::max(right, std::fabs(r[i]));
  // If the second region had ended the first, one side would be silent.
  EXPECT_GT(left, 0.05f);
  EXPECT_GT(right, 0.05f);
  // The next note of the class takes over both voices of the earlier one.
  synth.process_midi_message(9, 0x90, 46, 100);
  ASSERT_EQ(synth.voices().active_count(), 2u);
  for (const Voice& v : synth.voices().active()) EXPECT_EQ(v.key(), 46);
}

// Reads a bank installed on the machine. Without the file the expectation fails and null comes
// back, at which the ASSERT in the calling test ends it.
std::shared_ptr<const SoundFont> shipped_bank() {
  auto bank = read_soundfont_file("/usr/share/sounds/sf2/FluidR3_GM.sf2");
  EXPECT_TRUE(bank) << bank.error();
  return bank ? *bank : nullptr;
}

// The shipped bank's hi-hats and others are stereo pairs in one class: both
// channels must sound about as loud as each other.
TEST(Synthesizer, ShippedBankDrumsSoundInBothChannels) {
  auto bank = shipped_bank();
  ASSERT_TRUE(bank);
  for (int key : {42, 44, 46, 73, 86}) {
    SCOPED_TRACE(key);
    // A fresh synthesizer per key, so the tail of one drum doesn't count toward the next.
    auto made = synthesizer_new(bank, {});
    ASSERT_TRUE(made);
    Synthesizer& synth = *made;
    synth.process_midi_message(9, 0x90, key, 100);
    std::vector<float> l(4800), r(4800);  // 100 ms
    synth.render_block(l, r);
    double sl = 0, sr = 0;
    for (size_t i = 0; i < l.size(); ++i) sl += double{l[i]} * l[i], sr += double{r[i]} * r[i];
    // Mean square in decibels. The 1e-30 keeps log10 away from zero, so silence reads -300 dB and
    // fails the -45 limit.
    const double left_db = 10 * std::log10(sl / l.size() + 1e-30), right_db = 10 * std::log10(sr / r.size() + 1e-30);
    EXPECT_GT(left_db, -45.0);
    EXPECT_GT(right_db, -45.0);
    EXPECT_LT(std::fabs(left_db - right_db), 6.0);
  }
}

// Left and right summed, `frames` long, of a chord on program `program`.
std::vector<float> chord(std::shared_ptr<const SoundFont> bank, int program, std::initializer_list<int> keys,
                         int velocity, size_t frames) {
  auto made = synthesizer_new(std::move(bank), {});
  EXPECT_TRUE(made);
  if (!made) return {};
  made->process_midi_message(0, 0xC0, program, 0);
  // Nothing is rendered between the notes, so all of them start in the same block.
  for (int key : keys) made->process_midi_message(0, 0x90, key, velocity);
  std::vector<float> l(frames), r(frames);
  made->render_block(l, r);
  for (size_t i = 0; i < frames; ++i) l[i] += r[i];
  return l;
}

// The frequency within 3 % of `near` where a Hann-windowed spectrum of x peaks.
double spectral_peak(const std::vector<float>& x, size_t from, size_t length, double near, double rate) {
  // Evaluates the spectrum at one frequency directly, so f needn't fall on a DFT bin. The Hann
  // window goes to zero at both ends, which limits how much the other notes of a chord leak into
  // this reading.
  const auto power = [&](double f) {
    const double w = 2 * M_PI * f / rate;
    double re = 0, im = 0;
    for (size_t i = 0; i < length; ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(length - 1));
      re += hann * x[from + i] * std::cos(w * static_cast<double>(i));
      im -= hann * x[from + i] * std::sin(w * static_cast<double>(i));
    }
    return re * re + im * im;
  };
  double best = near * 0.97;
  for (double f = near * 0.97; f <= near * 1.03; f += near * 0.001) {
    if (power(f) > power(best)) best = f;
  }
  // Golden-section narrowing over one scan step to each side of the best. A round keeps 0.618 of
  // the interval, so 40 rounds shrink it to about 4e-9 of its width. This needs a single hump in
  // the interval: near 131 Hz it is 0.26 Hz wide, far less than the 4 Hz bin spacing of 12000
  // samples at 48 kHz.
  double lo = best - near * 0.001, hi = best + near * 0.001;
  for (int i = 0; i < 40; ++i) {
    const double a = lo + (hi - lo) * 0.382, b = lo + (hi - lo) * 0.618;
    if (power(a) > power(b)) {
      hi = b;
    } else {
      lo = a;
    }
  }
  return (lo + hi) / 2;
}

// The first sample that reaches a tenth of the loudest of x.
int64_t onset(const std::vector<float>& x) {
  float loudest = 0;
  for (float v : x) loudest = std::max(loudest, std::fabs(v));
  // An all-zero x gives 0, as 0 >= 0 holds at once; an empty one gives -1.
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) >= 0.1f * loudest) return static_cast<int64_t>(i);
  }
  return -1;
}

// The shipped drawbar organ (program 17, 0-based 16) has at velocity 100 a
// volume delay of 2^(-9559 / 1200) s, 192 samples at 48 kHz, before a slow
// attack, and its looped samples play far below their own pitch, so that the
// sample's own onset lasts several blocks. The chord must sound as the same
// chord without the delay does, that much later (to within a block), and on
// the keys' equal-tempered pitches, where the bank's root keys and coarse tune
// place it.
TEST(Synthesizer, ShippedOrganChordWaitsOutItsDelayInTune) {
  auto bank = shipped_bank();
  ASSERT_TRUE(bank);
  constexpr int kProgram = 16, kVelocity = 100;
  const std::initializer_list<int> keys = {48, 52, 55};
  const SoundFontPreset* organ = nullptr;
  for (const SoundFontPreset& p : bank->presets) {
    if (p.bank_number == 0 && p.patch_number == kProgram) organ = &p;
  }
  ASSERT_NE(organ, nullptr);

  // A copy, because the shared bank is still played with its delay intact.
  auto undelayed = std::make_shared<SoundFont>(*bank);
  // Stays -1 if no region covers the key, and then the check after the loop fails.
  double delay = -1;
  for (const PresetRegion& pr : organ->regions) {
    if (!pr.contains(48, kVelocity)) continue;
    for (InstrumentRegion& ir : undelayed->instruments[pr.instrument_index].regions) {
      if (!ir.contains(48, kVelocity)) continue;
      // The delay below is computed from the instrument's generator alone, so the preset must add
      // nothing to it.
      ASSERT_EQ(pr.gen(kDelayVolEnv), 0);
      delay = std::exp2(ir.gen(kDelayVolEnv) / 1200.0) * 48000;
      // As timecents this is 2^(-27.3) s, a small fraction of one sample.
      ir.generators[kDelayVolEnv] = -32768;
    }
  }
  ASSERT_NEAR(delay, 192, 1);

  const std::vector<float> delayed = chord(bank, kProgram, keys, kVelocity, 12000);
  const std::vector<float> at_once = chord(undelayed, kProgram, keys, kVelocity, 12000);
  ASSERT_EQ(delayed.size(), 12000u);
  // Stops a block short of the delay, since the start is only held to within a block; about the
  // first 128 samples must be exactly zero.
  for (size_t i = 0; i + 64 < delay; ++i) ASSERT_EQ(delayed[i], 0.0f) << "before the delay, at " << i;
  // Both runs share the same attack, so the difference of the onsets leaves the delay alone.
  const int64_t later = onset(delayed) - onset(at_once);
  EXPECT_GE(later, delay - 64) << onset(delayed) << " against " << onset(at_once);
  EXPECT_LE(later, delay + 64) << onset(delayed) << " against " << onset(at_once);

  const std::vector<float> held = chord(bank, kProgram, keys, kVelocity, 24000);
  for (int key : keys) {
    // Key 69 is 440 Hz, so key 48 should be at 440 * 2^(-21 / 12), 130.8 Hz.
    const double expected = 440 * std::exp2((key - 69) / 12.0);
    const double found = spectral_peak(held, 4800, 12000, expected, 48000);
    EXPECT_NEAR(1200 * std::log2(found / expected), 0.0, 5.0) << "key " << key << ": " << found << " Hz";
  }
}

TEST(Synthesizer, FullPoolStealsTheLowestPriority) {
  TestBank t;
  Synthesizer synth = make(t, {.maximum_polyphony = 8});
  // Keys 60 to 67 fill the pool of eight. The 640 samples rendered after them exceed the minimum
  // length of 96, so the note-off that follows isn't held back by it.
  for (int k = 60; k < 68; ++k) synth.process_midi_message(0, 0x90, k, 100);
  render(synth, 640);
  synth.process_midi_message(0, 0x80, 63, 0);
  render(synth, 640);  // key 63 is releasing now
  synth.process_midi_message(0, 0x90, 80, 100);
  EXPECT_EQ(synth.voices().active_count(), 8u);
  std::vector<int> keys;
  for (const Voice& v : synth.voices().active()) keys.push_back(v.key());
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 63), 0);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 80), 1);
}

TEST(Synthesizer, NoteOffReleasesAfterTheMinimumLength) {
  // 48 kHz, blocks of 64, minimum length 96: the release starts in the third block.
  Synthesizer synth = make();
  synth.process_midi_message(0, 0x90, 60, 127);
  synth.process_midi_message(0, 0x80, 60, 0);
  const Voice& v = synth.voices().active()[0];
  render(synth, 64);
  render(synth, 64);
  // The two blocks began at 0 and 64 played samples, both below 96; the third begins at 128.
  EXPECT_EQ(v.note_off_state(), NoteOffState::NoteOffRequested);
  render(synth, 64);
  EXPECT_EQ(v.note_off_state(), NoteOffState::Released);
}

TEST(Synthesizer, HoldPedalKeepsTheNoteUntilLifted) {
  Synthesizer synth = make();
  synth.process_midi_message(0, 0xB0, 64, 127);
  synth.process_midi_message(0, 0x90, 60, 127);
  render(synth, 640);
  synth.process_midi_message(0, 0x80, 60, 0);
  render(synth, 4800);
  ASSERT_EQ(synth.voices().active_count(), 1u);
  EXPECT_EQ(synth.voices().active()[0].note_off_state(), NoteOffState::NoteOffRequested);
  // The voice learns of the lifted pedal from the channel snapshot of the next chunk, so one block
  // has to be rendered before the check.
  synth.process_midi_message(0, 0xB0, 64, 0);
  render(synth, 64);
  EXPECT_EQ(synth.voices().active()[0].note_off_state(), NoteOffState::Released);
  render(synth, 48000);  // default release 10 ms
  EXPECT_EQ(synth.voices().active_count(), 0u);
}

TEST(Synthesizer, FadesShortenButNeverLengthen) {
  Synthesizer synth = make();
  synth.process_midi_message(0, 0x90, 60, 127);
  synth.process_midi_message(1, 0x90, 60, 127);
  synth.process_midi_message(0, 0xB0, 120, 0);  // all sound off: 30 ms
  const Voice& v = synth.voices().active()[0];
  EXPECT_EQ(v.fade_total(), 1440u);

  synth.fade_channel_voices(0, 2000);  // longer than what is left: unchanged
  EXPECT_EQ(v.fade_remaining(), 1440u);
  render(synth, 40);  // 1400 left of 1440; shorten to 100 keeping the level
  synth.fade_channel_voices(0, 100);
  EXPECT_EQ(v.fade_remaining(), 100u);
  EXPECT_EQ(v.fade_total(), 103u);  // ceil(1440 × 100 / 1400)
  render(synth, 200);
  ASSERT_EQ(synth.voices().active_count(), 1u) << "the faded voice is gone";
  // The voice of channel 1 has moved into place 0, so v can't stand for the faded voice any more.
  EXPECT_EQ(synth.voices().active()[0].channel(), 1);

  synth.fade_channel_voices(1, 0);
  render(synth, 64);
  EXPECT_EQ(synth.voices().active_count(), 0u);
}

TEST(Synthesizer, FadeKeepsItsLevelWhenShortened) {
  // 400 of 1000 left, then 100: the level stays at 40 percent (scale 250).
  std::vector<int16_t> wave(2000, 1000);
  std::vector<float> buffer(64);
  InstrumentRegion r;
  r.end = 1900;
  r.end_loop = 1800;
  r.sample_rate = 48000;
  r.original_pitch = 60;
  r.generators = instrument_defaults();
  r.generators[kSampleModes] = 1;
  PresetRegion p;
  p.generators = preset_defaults();
  Voice v;
  v.attach(buffer.data());
  v.start(p, r, 0, 60, 127, 48000, 96);
  Channel ch = Channel::initial(0);
  v.fade(1000);
  // 75 blocks of 8 use up 600 of the 1000 fade samples.
  for (int i = 0; i < 600 / 8; ++i) ASSERT_TRUE(v.process(8, ch, wave));
  ASSERT_EQ(v.fade_remaining(), 400u);
  v.fade(100);
  EXPECT_EQ(v.fade_remaining(), 100u);
  EXPECT_EQ(v.fade_total(), 250u);
}

TEST(Synthesizer, RendersInChunksOfTheBlockSize) {
  Synthesizer synth = make();
  synth.process_midi_message(0, 0x90, 60, 127);
  render(synth, 100);  // a chunk of 64 and one of 36
  EXPECT_EQ(synth.voices().active()[0].played(), 100);
  EXPECT_EQ(synth.voices().active()[0].block().size(), 36u);
}

TEST(Synthesizer, SilenceWithoutVoicesAndTailsWithEffects) {
  {
    Synthesizer synth = make();
    EXPECT_EQ(peak(synth, 1000), 0.0f);
  }
  Synthesizer synth = make(TestBank(), {.with_effects = true});
  synth.process_midi_message(0, 0x90, 60, 127);
  render(synth, 480);
  synth.process_midi_message(0, 0x80, 60, 0);
  render(synth, 4800);
  // With no voice left, what peak finds next can come only from the effects.
  EXPECT_EQ(synth.voices().active_count(), 0u);
  EXPECT_GT(peak(synth, 4800), 1e-4f) << "the reverb keeps sounding after the voice ended";
}

TEST(Synthesizer, ChannelGainScalesItsVoices) {
  Synthesizer a = make();
  Synthesizer b = make();
  // Set before the first note; both synthesizers then get the same messages and frames, so the
  // gain is the only difference.
  b.channels()[0].gain = 0.5f;
  for (Synthesizer* s : {&a, &b}) {
    s->process_midi_message(0, 0x90, 60, 127);
    render(*s, 4800);
  }
  EXPECT_NEAR(peak(b, 960) / peak(a, 960), 0.5f, 1e-3);
}

// The chunk's mix against each voice played on its own: its block filtered
// and faded by the voice, then added with its gain ramps.
TEST(Synthesizer, MixIsTheSumOfItsVoicesPlayedAlone) {
  Synthesizer synth = make();
  synth.process_midi_message(0, 0xB0, 10, 20);  // panned left of centre
  const int keys[] = {48, 55, 60, 64, 67, 72, 76, 79, 84, 91};  // more voices than one lane group
  // Velocities run from 40 to 112, so the voices differ in loudness and a gain applied to the
  // wrong voice would show.
  for (size_t k = 0; k < std::size(keys); ++k) synth.process_midi_message(0, 0x90, keys[k], 40 + 8 * static_cast<int>(k));
  const auto active = synth.voices().active();
  // Copied before anything is rendered, so each copy starts from the same state as the voice in
  // the pool.
  std::vector<Voice> alone(active.begin(), active.end());
  ASSERT_GT(alone.size(), 8u);
  ASSERT_TRUE(alone[0].filter_on());
  std::vector<std::vector<float>> buffers(alone.size(), std::vector<float>(64));
  for (size_t v = 0; v < alone.size(); ++v) alone[v].attach(buffers[v].data());
  const Channel& channel = synth.channels()[0];
  const std::span<const int16_t> wave = synth.bank().wave_data;
  std::vector<float> left(64), right(64);
  float loudest = 0;
  for (int block = 0; block < 40; ++block) {
    // Both sides get the same fade of 300 samples at block 20. It runs out within block 24 (300 /
    // 64 is 4.7), so the later blocks compare silence.
    if (block == 20) {
      synth.fade_channel_voices(0, 300);
      for (Voice& v : alone) v.fade(300);
    }
    synth.render_block(left, right);
    std::vector<double> want_left(64, 0.0), want_right(64, 0.0);
    for (Voice& v : alone) {
      if (!v.process(64, channel, wave)) continue;
      const GainRamp l = gain_ramp(0.5f * v.previous_gains().left, 0.5f * v.gains().left, 64);
      const GainRamp r = gain_ramp(0.5f * v.previous_gains().right, 0.5f * v.gains().right, 64);
      for (size_t i = 0; i < 64; ++i) {
        // Summed in double, so the tolerance of 1e-5 is left to the rounding in the mixer.
        want_left[i] += double{v.block()[i]} * (l.start + static_cast<float>(i) * l.delta);
        want_right[i] += double{v.block()[i]} * (r.start + static_cast<float>(i) * r.delta);
      }
    }
    for (size_t i = 0; i < 64; ++i) {
      ASSERT_NEAR(left[i], want_left[i], 1e-5) << "block " << block << " sample " << i;
      ASSERT_NEAR(right[i], want_right[i], 1e-5) << "block " << block << " sample " << i;
      loudest = std::max(loudest, std::fabs(left[i]));
    }
  }
  // Rules out a pass by two silent outputs.
  EXPECT_GT(loudest, 0.01f);
}

TEST(Synthesizer, UnequalBuffersStopTheProgram) {
  Synthesizer synth = make();
  std::vector<float> l(10), r(11);
  // The statement runs in a child process, and the text is matched as a pattern against what it
  // writes to stderr.
  EXPECT_DEATH(synth.render_block(l, r), "The output buffers for the left and right must be the same length.");
}

}  // namespace
}  // namespace chordova::fontvoice
