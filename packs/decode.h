// Sample decoding: a pack's WAV, FLAC or Ogg Vorbis file, chosen by content
// and then by extension, mixed down to one channel at its own rate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "packs/pack_path.h"

namespace chordova::packs {

struct DecodedSample {
  std::uint32_t sample_rate = 0;
  std::vector<float> frames;  // the mean of each frame's channels
};

struct LoadedSample {
  std::vector<std::int16_t> frames;
  std::uint32_t sample_rate = 0;
};

inline constexpr std::uint32_t kMaxSampleSeconds = 120;
inline constexpr std::uint32_t kMaxLimitRate = 384'000;

// 120 s at the rate, a rate above 384 kHz counting as 384 kHz.
std::uint64_t sample_frame_limit(std::uint32_t sample_rate) noexcept;

// The text after the last dot of the final component, ASCII lower-cased; none
// for a name whose only dot leads it, and for "..".
std::string sample_extension(std::string_view path);
bool is_sample_extension(std::string_view path);

// The final component of the path as written, or the whole path when it has none.
std::string sample_display_name(std::string_view path);

base::Expected<std::vector<std::uint8_t>, std::string> read_pack_sample_file(const std::filesystem::path& pack,
                                                                             std::string_view base,
                                                                             std::string_view path);

base::Expected<DecodedSample, std::string> decode_sample(std::string_view path, std::span<const std::uint8_t> bytes);

// x × 32768 rounded half away from zero, clamped to 16 bits.
std::int16_t to_sample16(float x) noexcept;

base::Expected<LoadedSample, std::string> load_pack_sample(const std::filesystem::path& pack,
                                                           std::string_view sfz_folder, std::string_view path);
// The same with the file read into `scratch`, which the caller reuses.
base::Expected<LoadedSample, std::string> load_pack_sample(const std::filesystem::path& pack,
                                                           std::string_view sfz_folder, std::string_view path,
                                                           ReadBuffer& scratch);

}  // namespace chordova::packs
