// Helpers of the pack tests: files written with their folders, small packs,
// and WAV files built byte by byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/test_temp_folder.h"

namespace chordova::packs::testing {

// Creates the missing parent folders first, so a test can name a nested path at once.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  base::write_test_file(path, bytes);
}

inline std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A manifest with one instrument per (id, role, sfz) and no tones.
inline std::string manifest_json(std::string_view id,
                                 std::initializer_list<std::tuple<std::string, std::string, std::string>> instruments = {}) {
  // The arguments go in without JSON escaping, so a quote or backslash in them changes the
  // manifest's structure.
  std::string out = R"({"format": 1, "id": ")" + std::string(id) +
                    R"(", "name": "N", "version": "1.0", "licence": "CC0", "instruments": [)";
  bool first = true;
  for (const auto& [iid, role, sfz] : instruments) {
    if (!first) out += ", ";
    first = false;
    out += R"({"id": ")" + iid + R"(", "name": "I", "role": ")" + role + R"(", "sfz": ")" + sfz + R"("})";
  }
  return out + "]}";
}

// make_wav writes these fields as given without checking that they agree, so a test can also
// describe a contradictory header.
struct WavSpec {
  std::uint16_t tag = 1;  // 1 PCM, 3 float, 0xFFFE extensible
  std::uint16_t channels = 1;
  std::uint32_t rate = 44100;
  std::uint16_t bits = 16;        // container bits
  std::uint16_t block_align = 0;  // 0: channels × bits / 8
  std::uint16_t valid_bits = 0;   // extensible only
  std::uint16_t sub_format = 1;   // extensible only
};

// Little-endian, as WAV requires, and bits above the low 16 are dropped: 44100 is 0xAC44 and is
// written as 44 AC.
inline void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

inline std::string make_wav(const WavSpec& spec, std::string_view data) {
  // Multiplies before dividing: 2 channels of 16 bits give 32 / 8 = 4 bytes per frame.
  const std::uint16_t block = spec.block_align ? spec.block_align : spec.channels * spec.bits / 8;
  std::string fmt;
  put16(fmt, spec.tag);
  put16(fmt, spec.channels);
  put32(fmt, spec.rate);
  put32(fmt, spec.rate * block);
  put16(fmt, block);
  put16(fmt, spec.bits);
  if (spec.tag == 0xFFFE) {
    // The extension is 22 bytes long: 2 for the valid bits, 4 for the channel mask and 16 for the
    // sub-format GUID, whose first two bytes are sub_format.
    put16(fmt, 22);
    put16(fmt, spec.valid_bits);
    put32(fmt, 0);
    put16(fmt, spec.sub_format);
    // The length is explicit because the literal starts with a zero byte, at which a plain
    // conversion would stop.
    fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  std::string out = "RIFF";
  // Counts everything after this field: "WAVE", two 8-byte chunk headers, the format and the data.
  // A 16-byte format with 4 data bytes gives 40, in a file of 48.
  put32(out, static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
  out += "WAVEfmt ";
  put32(out, static_cast<std::uint32_t>(fmt.size()));
  out += fmt;
  out += "data";
  put32(out, static_cast<std::uint32_t>(data.size()));
  out += data;
  return out;
}

inline std::string pcm16(std::initializer_list<std::int16_t> values) {
  std::string s;
  // The cast keeps the two's complement bits, so -2 is written as FE FF.
  for (std::int16_t v : values) put16(s, static_cast<std::uint16_t>(v));
  return s;
}

// Copies each float as it lies in memory, which is WAV's byte order on a little-endian machine.
inline std::string float32(std::initializer_list<float> values) {
  std::string s;
  for (float v : values) s.append(reinterpret_cast<const char*>(&v), 4);
  return s;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace chordova::packs::testing
