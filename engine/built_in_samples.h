// The seven built-in one-shot samples (two clicks, five drums) that sound when
// no sound pack is installed. They are synthesised deterministically into
// 16-bit WAV images inside the program and decoded once per process.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

namespace chordova::engine {

inline constexpr std::size_t kBuiltInSampleCount = 7;

struct BuiltInSample {
  std::vector<float> frames;  // mono
  std::uint32_t sample_rate = 0;
};

// Mono f32 at the file's rate: channels averaged per frame.
base::Expected<BuiltInSample, std::string> read_wav_mono(std::span<const std::uint8_t> bytes);

// The WAV image of built-in sample `index` (0 to 6), as the program carries it.
const std::vector<std::uint8_t>& built_in_wav(std::size_t index);

// Decoded on the first call (a concurrent caller waits); the clicks are cut
// to 40 ms and faded. A sample that does not decode panics.
const std::vector<BuiltInSample>& decode_built_in_samples();

// Decodes WAV images in index order (0 and 1 are clicks); panics with
// "bundled sample decodes: <reason>" on the first that fails.
std::vector<BuiltInSample> decode_samples(const std::vector<std::vector<std::uint8_t>>& images);

// Trims and fades a click read at rate `rate`; an error when fewer than two
// frames remain.
base::Expected<BuiltInSample, std::string> shape_click(BuiltInSample click);

}  // namespace chordova::engine
