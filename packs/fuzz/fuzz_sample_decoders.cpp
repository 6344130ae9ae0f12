// Feeds arbitrary bytes to the WAV, FLAC and Ogg Vorbis decoders: each must
// answer frames within the length limit or an error, never crash or hang.
// The first byte picks the decoder by the name the file is given.
#include <cstddef>
#include <cstdint>
#include <span>

#include "packs/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kNames[] = {"a.wav", "a.flac", "a.ogg"};
  const char* name = kNames[data[0] % 3];
  auto sample = chordova::packs::decode_sample(name, std::span<const uint8_t>(data + 1, size - 1));
  if (sample) {
    if (sample->frames.size() > chordova::packs::sample_frame_limit(sample->sample_rate)) __builtin_trap();
    for (float x : sample->frames) (void)chordova::packs::to_sample16(x);
  }
  return 0;
}
