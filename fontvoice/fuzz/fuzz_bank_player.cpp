// Plays every bank the reader accepts: a few notes on presets and keys taken
// from the input, rendered for a while. Voices must stay inside the sample
// data and keep the output finite, whatever the generators say.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fontvoice/programming_error.h"
#include "fontvoice/synthesizer.h"

// The synthesizer's one stop is a programming error this harness never makes.
[[noreturn]] void chordova::fontvoice::programming_error(const char*) { std::abort(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace chordova::fontvoice;
  MemorySource source({data, size});
  auto bank = read_soundfont(source);
  if (!bank) return 0;
  auto made = synthesizer_new(*bank, {.sample_rate = 22050 + static_cast<int32_t>(size % 4) * 22050,
                                      .block_size = 64,
                                      .maximum_polyphony = 16,
                                      .with_effects = size % 2 == 0});
  if (!made) return 0;
  Synthesizer& synth = *made;
  std::vector<float> left(300), right(300);
  const size_t tail = size > 16 ? size - 16 : 0;
  for (int round = 0; round < 8; ++round) {
    const uint8_t a = data[(tail + static_cast<size_t>(round) * 2) % size];
    const uint8_t b = data[(tail + static_cast<size_t>(round) * 2 + 1) % size];
    synth.process_midi_message(round % 16, 0xC0, a & 0x7F, 0);
    synth.process_midi_message(round % 16, 0xE0, b & 0x7F, a & 0x7F);
    synth.process_midi_message(round % 16, 0x90, b & 0x7F, 1 + (a % 127));
    synth.render_block(left, right);
    if (round % 3 == 0) synth.process_midi_message(round % 16, 0x80, b & 0x7F, 0);
    for (size_t i = 0; i < left.size(); ++i) {
      if (!std::isfinite(left[i]) || !std::isfinite(right[i])) __builtin_trap();
    }
  }
  return 0;
}
