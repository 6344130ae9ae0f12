// fontrender BANK.sf2 FILE.mid OUT.wav [--rate HZ] [--effects] [--tail SECONDS] [--frames N]
// Renders a standard MIDI file through the SoundFont synthesizer into a WAV file.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/fontrender/midi_render.h"

using namespace chordova;

// Turns the command line into render options, reads the MIDI file and the sound bank, and streams
// the rendered audio into a WAV file. Both inputs are read before the output is opened, so an
// unreadable input leaves an existing output file untouched. The exit code is 2 for wrong usage
// and 1 for a failed read, render or write.
int main(int argc, char** argv) {
  std::vector<std::string> positional;
  fontrender::RenderOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A flag with a value matches only if another argument follows. A trailing --rate, like an
    // unknown flag, becomes a positional argument, so after three file names the count check
    // rejects it.
    if (a == "--rate" && i + 1 < argc) options.sample_rate = std::atoi(argv[++i]);
    else if (a == "--tail" && i + 1 < argc) options.tail_seconds = std::atof(argv[++i]);
    else if (a == "--frames" && i + 1 < argc) options.frames = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--effects") options.effects = true;
    else positional.push_back(a);
  }
  if (positional.size() != 3) {
    std::fprintf(stderr, "usage: fontrender BANK.sf2 FILE.mid OUT.wav [--rate HZ] [--effects] [--tail SECONDS] [--frames N]\n");
    return 2;
  }
  std::ifstream in(positional[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open\n", positional[1].c_str());
    return 1;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto midi = engine::read_midi_file(bytes);
  if (!midi) {
    std::fprintf(stderr, "%s: %s\n", positional[1].c_str(), engine::to_string(midi.error()).c_str());
    return 1;
  }
  auto bank = fontvoice::read_soundfont_file(positional[0]);
  if (!bank) {
    std::fprintf(stderr, "%s\n", bank.error().c_str());
    return 1;
  }
  fontrender::WavWriter wav;
  if (!wav.open(positional[2], options.sample_rate)) {
    std::fprintf(stderr, "%s: cannot write\n", positional[2].c_str());
    return 1;
  }
  auto frames = fontrender::render_midi(*midi, *bank, options,
                                        [&](std::span<const float> l, std::span<const float> r) { wav.write(l, r); });
  if (!frames) {
    std::fprintf(stderr, "%s\n", frames.error().c_str());
    return 1;
  }
  // The sink passes no write errors back to the renderer, so a full disk shows up only here.
  if (!wav.finish()) {
    std::fprintf(stderr, "%s: write failed\n", positional[2].c_str());
    return 1;
  }
  return 0;
}
