// A small WAV writer for rendered output (float32 or 16-bit PCM), written
// incrementally, and a reader for the files it writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

namespace chordova::platform::audio {

enum class WavEncoding { Float32, Pcm16 };

class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) noexcept;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();  // finishes the file, ignoring errors

  // Errors are texts naming the path and the system's reason.
  static base::Expected<WavWriter, std::string> create(const std::filesystem::path& path,
                                                       std::uint32_t sample_rate,
                                                       std::uint16_t channels, WavEncoding encoding);

  // Interleaved samples, a whole number of frames. PCM16 clamps to [-1, 1].
  base::Expected<void, std::string> write(std::span<const float> samples);
  // Fills in the sizes and closes the file.
  base::Expected<void, std::string> finish();

  bool is_open() const noexcept { return file_ != nullptr; }
  std::uint64_t frames() const noexcept { return frames_; }

 private:
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  std::uint32_t rate_ = 0;
  std::uint16_t channels_ = 0;
  WavEncoding encoding_ = WavEncoding::Float32;
  std::uint64_t frames_ = 0;
  std::vector<std::int16_t> pcm_;  // conversion buffer
};

struct WavData {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  WavEncoding encoding = WavEncoding::Float32;
  std::vector<float> samples;  // interleaved, PCM16 scaled to [-1, 1)
};

// Reads the canonical RIFF/WAVE files above (format 1 with 16 bits or format 3
// with 32 bits); other chunks are skipped.
base::Expected<WavData, std::string> read_wav(const std::filesystem::path& path);

}  // namespace chordova::platform::audio
