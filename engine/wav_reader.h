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

// Integer samples are divided by 2^(bits - 1) (8-bit ones are unsigned);
// only 32-bit floats are accepted. Errors are short lower-case texts.
base::Expected<WavData, std::string> read_wav(std::span<const std::uint8_t> bytes);

}  // namespace chordova::engine
