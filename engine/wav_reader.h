// A WAV reader: RIFF/WAVE with PCM, IEEE float or WAVE_FORMAT_EXTENSIBLE
// data, decoded to interleaved f32 samples at the file's own rate.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

namespace chordova::engine {

struct WavData {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::vector<float> samples;  // interleaved

  std::size_t frames() const noexcept { return channels == 0 ? 0 : samples.size() / channels; }
};

// The samples of a WAV file where they lie, for readers that mix or stop
// early. `frames` counts the whole frames of the data chunk.
struct WavStream {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::size_t frames = 0;

  // Sample `channel` of `frame` as a float.
  float sample(std::size_t frame, std::uint16_t channel) const noexcept;

  std::span<const std::uint8_t> data;
  std::uint16_t tag = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;       // container bits per sample
  bool low_24_of_32 = false;    // a plain 24-bit header over 4-byte containers
};

// Integer samples are divided by 2^(container bits - 1) (8-bit ones are
// unsigned): WAVE_FORMAT_EXTENSIBLE keeps its valid bits in the high part of
// the container. A plain header declaring 24 bits over 4-byte blocks keeps
// them in the low part. Only 32-bit floats are accepted. A chunk that runs
// past the end of the file is refused. Errors are short lower-case texts.
base::Expected<WavStream, std::string> open_wav(std::span<const std::uint8_t> bytes);

// The whole file decoded to interleaved floats, as open_wav reads it.
base::Expected<WavData, std::string> read_wav(std::span<const std::uint8_t> bytes);

}  // namespace chordova::engine
