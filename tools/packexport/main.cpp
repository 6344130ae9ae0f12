// packexport BANK.sf2 OUT_FOLDER | packexport --sfz FOLDER
// Exports the shipped guitar and bass packs' samples from a General MIDI
// SoundFont: each technique's program is played through the SoundFont
// synthesizer one note at a time on a grid of root keys, and each note is
// written as a mono 16-bit WAV file, named as the packs' SFZ files expect.
// --sfz prints an instrument's SFZ file as the plan writes it.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fontvoice/soundfont.h"
#include "fontvoice/synthesizer.h"
#include "platform/audio/wav_file.h"
#include "tools/packexport/export_plan.h"

namespace fs = std::filesystem;
using namespace chordova;

namespace {

constexpr int kRate = 44100;

std::vector<float> render_note(fontvoice::Synthesizer& synth, const packexport::Technique& t, int key) {
  synth.process_midi_message(0, 0xC0, t.program, 0);
  synth.process_midi_message(0, 0x90, key, packexport::kVelocity);
  const auto held = static_cast<std::size_t>(t.held_seconds * kRate);
  const auto total = held + static_cast<std::size_t>(t.release_seconds * kRate);
  std::vector<float> left(64), right(64), mono;
  mono.reserve(total);
  while (mono.size() < total) {
    if (mono.size() >= held && mono.size() < held + 64) synth.process_midi_message(0, 0x80, key, 0);
    synth.render_block(left, right);
    for (std::size_t i = 0; i < 64 && mono.size() < total; ++i) mono.push_back(0.5f * (left[i] + right[i]));
  }
  // A short fade, so that a sample cut in its release ends without a click.
  const std::size_t fade = std::min<std::size_t>(mono.size(), kRate / 100);
  for (std::size_t i = 0; i < fade; ++i) mono[mono.size() - fade + i] *= 1.0f - static_cast<float>(i + 1) / fade;
  // Nothing of this note may sound into the next one.
  synth.fade_channel_voices(0, 0);
  synth.render_block(left, right);
  return mono;
}

// Mono 16-bit PCM of the frames times `scale`.
base::Expected<void, std::string> write_wav(const fs::path& path, const std::vector<float>& frames, float scale) {
  auto wav = platform::audio::WavWriter::create(path, kRate, 1, platform::audio::WavEncoding::Pcm16);
  if (!wav) return base::unexpected(wav.error());
  std::vector<float> scaled(frames.size());
  std::transform(frames.begin(), frames.end(), scaled.begin(), [scale](float x) { return x * scale; });
  if (auto written = wav->write(scaled); !written) return written;
  return wav->finish();
}

int export_instrument(fontvoice::Synthesizer& synth, const packexport::InstrumentPlan& plan, const fs::path& out) {
  struct Note {
    fs::path path;
    std::vector<float> frames;
  };
  std::vector<Note> notes;
  float peak = 0;
  for (const packexport::Technique& t : plan.techniques) {
    for (int key : plan.roots) {
      Note n{out / plan.folder / "samples" / packexport::sample_name(t, key), render_note(synth, t, key)};
      for (float x : n.frames) peak = std::max(peak, std::abs(x));
      notes.push_back(std::move(n));
    }
  }
  if (peak <= 0) {
    std::fprintf(stderr, "%s: the bank played nothing\n", plan.folder);
    return 1;
  }
  fs::create_directories(out / plan.folder / "samples");
  // One scale for the whole instrument keeps its techniques' levels apart.
  const float scale = 0.9f / peak;
  for (const Note& n : notes) {
    if (auto written = write_wav(n.path, n.frames, scale); !written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--sfz") == 0) {
    for (const packexport::InstrumentPlan& plan : packexport::plans()) {
      if (plan.folder == std::string(argv[2])) return std::fputs(packexport::sfz_text(plan).c_str(), stdout) < 0;
    }
    std::fprintf(stderr, "no instrument %s\n", argv[2]);
    return 1;
  }
  if (argc != 3) {
    std::fputs("usage: packexport BANK.sf2 OUT_FOLDER | packexport --sfz FOLDER\n", stderr);
    return 2;
  }
  auto bank = fontvoice::read_soundfont_file(argv[1]);
  if (!bank) {
    std::fprintf(stderr, "%s\n", bank.error().c_str());
    return 1;
  }
  auto synth = fontvoice::synthesizer_new(*bank, {.sample_rate = kRate, .block_size = 64, .maximum_polyphony = 64,
                                                  .with_effects = false});
  if (!synth) {
    std::fprintf(stderr, "%s\n", synth.error().debug_text().c_str());
    return 1;
  }
  for (const packexport::InstrumentPlan& plan : packexport::plans()) {
    if (int rc = export_instrument(*synth, plan, argv[2])) return rc;
  }
  return 0;
}
