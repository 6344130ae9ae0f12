/*
 * Composes fixed pieces note by note, renders each to a WAV in the work folder and returns the
 * samples read back from that file. The part helpers append to one SongInput, so calling several
 * in turn layers them on the same timeline; the event list ends up grouped by part, not sorted by
 * tick. Most scenes then pass through render, while render_strum describes its notes as JSON for
 * render_audition. Both routes end in read_back, which turns a failed render into an error and
 * checks the format.
 */
#include "tools/render/mix_scenes.h"

#include <span>

#include <fmt/format.h>

#include "engine/song.h"
#include "platform/audio/wav_file.h"
#include "tools/render/render_audition.h"
#include "tools/render/render_song.h"

namespace chordova::render {

namespace {

constexpr std::uint32_t kPpq = 480;
// Channels count from 0, so this is MIDI channel 10, General MIDI's percussion channel.
constexpr std::uint8_t kDrumChannel = 9;

// The kind is the engine's raw event number; this code uses 0 for note-on, 1 for note-off and 3
// for program change. The data bytes are packed low first: key 52 at velocity 100 becomes 52 + 100
// * 256 = 25652.
engine::TimelineEvent event(std::uint8_t kind, std::uint8_t channel, std::uint8_t d1, std::uint8_t d2,
                            std::uint64_t tick) {
  return {kind, channel, static_cast<std::uint16_t>(d1 | d2 << 8), 0, tick};
}

// Adds the note-on and its note-off together. When a key repeats without a gap, as the bass riff's
// opening pair of 28s does, the first note's off and the second's on share tick 240, with the off
// earlier in the list.
void note(engine::SongInput& in, std::uint8_t channel, std::uint8_t key, std::uint8_t velocity, std::uint64_t tick,
          std::uint64_t length) {
  in.events.push_back(event(0, channel, key, velocity, tick));
  in.events.push_back(event(1, channel, key, 0, tick + length));
}

engine::SongInput empty_song(std::uint64_t bars) {
  engine::SongInput in;
  in.ppq = kPpq;
  in.beat_ticks = kPpq;
  // Bars are 4/4: four of them make 7680 ticks, which last 8 s at 120 BPM.
  in.end_tick = bars * 4 * kPpq;
  in.tempos = {{0, 120.0}};
  return in;
}

// Eighth notes up and down a pentatonic riff with a dyad on each bar's start.
void guitar_part(engine::SongInput& in, std::uint8_t channel, std::uint8_t velocity, std::uint64_t bars,
                 int transpose = 0) {
  constexpr std::uint8_t riff[] = {52, 55, 57, 59, 62, 59, 57, 55};
  for (std::uint64_t i = 0; i < bars * 8; ++i) {
    // The cast needs the sum to stay a valid key. With the transpositions used here, -5 to 12, the
    // keys run from 42, counting the dyad's lower note, to 74.
    const auto key = static_cast<std::uint8_t>(riff[i % 8] + transpose);
    note(in, channel, key, velocity, i * kPpq / 2, kPpq / 2);
    // The dyad's second note lies a fourth below the riff note and lasts a quarter, twice as long.
    if (i % 8 == 0) note(in, channel, static_cast<std::uint8_t>(key - 5), velocity, i * kPpq / 2, kPpq);
  }
}

void bass_part(engine::SongInput& in, std::uint8_t channel, std::uint8_t velocity, std::uint64_t bars) {
  constexpr std::uint8_t riff[] = {28, 28, 40, 28, 31, 33, 35, 38};
  // Eighths are 240 ticks apart, so the eight keys fill one bar and then repeat.
  for (std::uint64_t i = 0; i < bars * 8; ++i) note(in, channel, riff[i % 8], velocity, i * kPpq / 2, kPpq / 2);
}

// A rock groove: sixteenth hi-hats, kicks on 1, the "and" of 2 and 3,
// snares on 2 and 4, a crash on each bar.
void drum_part(engine::SongInput& in, std::uint8_t velocity, std::uint64_t bars) {
  for (std::uint64_t i = 0; i < bars * 16; ++i) {
    const std::uint64_t tick = i * kPpq / 4;
    // Four steps make a beat: 4 and 12 are beats 2 and 4, 6 is the "and" of 2, and 8 is beat 3.
    const std::uint64_t step = i % 16;
    // General MIDI percussion keys: the crash, 49, takes the place of the closed hi-hat, 42, on
    // the first step; below, 36 is the kick and 38 the snare.
    note(in, kDrumChannel, step == 0 ? 49 : 42, velocity, tick, kPpq / 4);
    if (step == 0 || step == 6 || step == 8) note(in, kDrumChannel, 36, velocity, tick, kPpq / 4);
    if (step == 4 || step == 12) note(in, kDrumChannel, 38, velocity, tick, kPpq / 4);
  }
}

// Six strings of a chord, 20 ms apart, each ringing to the next strum.
void strum(engine::SongInput& in, std::uint8_t channel, std::span<const std::uint8_t> keys, std::uint8_t velocity,
           std::uint64_t tick, std::uint64_t length) {
  // Integer division gives 19 ticks, so the sixth string starts 95 ticks after the first.
  constexpr std::uint64_t kStagger = kPpq / 25;  // 20 ms at 120 BPM
  // The length isn't shortened by the stagger, so each string ends as late as it began, just where
  // its own next strum starts if strums are one length apart.
  for (std::size_t s = 0; s < keys.size(); ++s) note(in, channel, keys[s], velocity, tick + s * kStagger, length);
}

ChannelInstrument shipped(const SceneFolders& f, std::uint8_t channel, const std::string& pack,
                          const std::string& tone) {
  const std::filesystem::path folder = f.packs / pack;
  // The folder appears twice, once for the channel's instrument and once to locate the tone.
  return {channel, {folder, {}}, PackInstrumentRef{folder, tone}};
}

base::Expected<SceneRender, std::string> read_back(const base::Expected<RenderReport, std::string>& report,
                                                   const std::filesystem::path& wav) {
  // Checked before the file is opened, so a WAV left by an earlier run can't pass for the result
  // of a failed one.
  if (!report) return base::unexpected(report.error());
  auto data = platform::audio::read_wav(wav);
  if (!data) return base::unexpected(wav.string() + ": " + data.error());
  // SceneRender carries bare samples with no rate or channel count, so only its documented format
  // may go through.
  if (data->channels != 2 || data->sample_rate != kSceneRate) return base::unexpected(wav.string() + ": not the render");
  return SceneRender{std::move(data->samples)};
}

// Sets the sample rate and the bank itself, replacing whatever the options held. The name picks
// the file, so two scenes with one name would overwrite each other.
base::Expected<SceneRender, std::string> render(const engine::SongInput& in, RenderOptions o, const SceneFolders& f,
                                                const std::string& name) {
  o.sample_rate = kSceneRate;
  o.soundfont = f.soundfont;
  const std::filesystem::path wav = f.work / (name + ".wav");
  return read_back(render_song(in, o, wav), wav);
}

}  // namespace

std::vector<SceneSound> shipped_sounds() {
  return {
      {"guitar, clean", Phrase::Guitar, "guitar", "clean", 0},
      {"guitar, crunch", Phrase::Guitar, "guitar", "crunch", 0},
      {"guitar, high gain", Phrase::Guitar, "guitar", "high_gain", 0},
      {"bass", Phrase::Bass, "bass", "bass", 0},
      {"drums", Phrase::Drums, "drums", "drum_room", 0},
  };
}

// The empty pack name is what makes render_phrase choose General MIDI. Programs count from 0, and
// the kit's 0 is never sent, since drums get no program change.
std::vector<SceneSound> general_midi_sounds() {
  return {
      {"GM 27 clean guitar", Phrase::Guitar, "", "", 27},
      {"GM 29 overdriven guitar", Phrase::Guitar, "", "", 29},
      {"GM 33 finger bass", Phrase::Bass, "", "", 33},
      {"GM 34 picked bass", Phrase::Bass, "", "", 34},
      {"GM kit (channel 10)", Phrase::Drums, "", "", 0},
  };
}

base::Expected<SceneRender, std::string> render_phrase(const SceneSound& sound, const SceneFolders& f) {
  constexpr std::uint64_t kBars = 4;
  constexpr std::uint8_t kVelocity = 100;
  engine::SongInput in = empty_song(kBars);
  const std::uint8_t channel = sound.phrase == Phrase::Drums ? kDrumChannel : 0;
  // Goes in ahead of the notes, so the program change precedes the first note-on, which is also at
  // tick 0.
  if (sound.pack.empty() && sound.phrase != Phrase::Drums) in.events.push_back(event(3, 0, sound.program, 0, 0));
  switch (sound.phrase) {
    case Phrase::Guitar: guitar_part(in, channel, kVelocity, kBars); break;
    case Phrase::Bass: bass_part(in, channel, kVelocity, kBars); break;
    case Phrase::Drums: drum_part(in, kVelocity, kBars); break;
  }
  RenderOptions o;
  if (!sound.pack.empty()) o.instruments.push_back(shipped(f, channel, sound.pack, sound.tone));
  // The phrase number and the program keep the file names apart: the overdriven guitar becomes
  // phrase-gm-0-29.wav.
  std::string name = sound.pack.empty() ? fmt::format("gm-{}-{}", static_cast<int>(sound.phrase), sound.program)
                                        : sound.pack + "-" + sound.tone;
  return render(in, o, f, "phrase-" + name);
}

base::Expected<SceneRender, std::string> render_dense_piece(const SceneFolders& f) {
  constexpr std::uint64_t kBars = 4;
  engine::SongInput in = empty_song(kBars);
  guitar_part(in, 0, 120, kBars);
  // An octave up here and a fourth down on the next channel, so the three guitars don't double the
  // same keys.
  guitar_part(in, 1, 115, kBars, 12);
  guitar_part(in, 2, 125, kBars, -5);
  bass_part(in, 3, 125, kBars);
  drum_part(in, 127, kBars);
  const std::uint8_t programs[] = {0, 48, 16, 61};
  for (std::uint8_t i = 0; i < 4; ++i) {
    // Channels 4 to 7 are free: guitars and bass hold 0 to 3 and the drums 9. They get no entry in
    // the instruments below, just a program change.
    const auto channel = static_cast<std::uint8_t>(4 + i);
    in.events.push_back(event(3, channel, programs[i], 0, 0));
    for (std::uint64_t bar = 0; bar < kBars; ++bar) {
      const std::uint8_t chord[] = {52, 56, 59, 64};
      // Odd parts play an octave higher, so the held chords cover 52 to 64 and 64 to 76, each for
      // a whole bar.
      for (std::uint8_t k : chord) note(in, channel, static_cast<std::uint8_t>(k + 12 * (i % 2)), 120, bar * 4 * kPpq,
                                        4 * kPpq);
    }
  }
  RenderOptions o;
  o.instruments = {shipped(f, 0, "guitar", "clean"), shipped(f, 1, "guitar", "crunch"),
                   shipped(f, 2, "guitar", "high_gain"), shipped(f, 3, "bass", "bass"),
                   shipped(f, kDrumChannel, "drums", "drum_room")};
  return render(in, o, f, "dense-piece");
}

base::Expected<SceneRender, std::string> render_strum(const SceneFolders& f) {
  constexpr std::uint8_t keys[] = {40, 47, 52, 56, 59, 64};
  std::string notes;
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    // Doubled braces are literal ones to fmt. Strings are numbered from the top, so the lowest
    // key, 40, gets string 6, and each one starts 25 ms after the last.
    notes += fmt::format("{}{{\"key\":{},\"velocity\":100,\"string\":{},\"offsetMs\":{},\"lengthMs\":4000,"
                         "\"releaseMs\":1000}}",
                         i == 0 ? "" : ",", keys[i], 6 - i, 25 * i);
  }
  AuditionRenderOptions o;
  o.sample_rate = kSceneRate;
  o.soundfont = f.soundfont;
  o.slots = {{f.packs / "guitar", {}}};
  o.tone = PackInstrumentRef{f.packs / "guitar", "clean"};
  // The last string starts at 125 ms, and its 4000 ms plus 1000 ms of release end by 5.125 s,
  // within this length.
  o.seconds = 5.5;
  const std::filesystem::path wav = f.work / "strum.wav";
  return read_back(render_audition(fmt::format("{{\"notes\":[{}],\"target\":{{\"slot\":0}}}}", notes), o, wav), wav);
}

base::Expected<SceneRender, std::string> render_progression(const SceneFolders& f) {
  // One row per bar, low string to high: E, A, D and G major.
  constexpr std::uint8_t chords[4][6] = {
      {40, 47, 52, 56, 59, 64}, {45, 52, 57, 61, 64, 69}, {50, 57, 62, 66, 69, 74}, {43, 47, 50, 55, 59, 67}};
  engine::SongInput in = empty_song(4);
  for (std::uint64_t bar = 0; bar < 4; ++bar) {
    for (std::uint64_t beat = 0; beat < 4; ++beat) {
      // Bar 2, beat 3 falls at (2 * 4 + 3) * 480 = 5280, counting both from 0.
      strum(in, 0, chords[bar], 100, (bar * 4 + beat) * kPpq, kPpq);
    }
  }
  RenderOptions o;
  o.instruments = {shipped(f, 0, "guitar", "clean")};
  return render(in, o, f, "progression");
}

}  // namespace chordova::render
