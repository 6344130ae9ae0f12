// A SoundFont 2 bank read into memory: its INFO texts, its 16-bit sample data,
// sample headers, instruments and presets. Immutable once read and shared by
// every synthesizer that plays it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"
#include "fontvoice/binary_reader.h"
#include "fontvoice/instrument.h"
#include "fontvoice/preset.h"

namespace chordova::fontvoice {

struct SoundFontVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
};

struct SoundFontInfo {
  SoundFontVersion version;
  std::string target_sound_engine;
  std::string bank_name;
  std::string rom_name;
  SoundFontVersion rom_version;
  std::string creation_date;
  std::string author;
  std::string target_product;
  std::string legal_notice;
  std::string comments;
  std::string tools;
};

struct SoundFont {
  SoundFontInfo info;
  WaveData wave_data;
  std::vector<SampleHeader> sample_headers;
  std::vector<SoundFontPreset> presets;
  std::vector<SoundFontInstrument> instruments;
};

// Sample positions of an instrument region with its offset generators applied.
struct SamplePositions {
  int32_t start = 0;
  int32_t end = 0;
  int32_t loop_start = 0;
  int32_t loop_end = 0;
};
SamplePositions sample_positions(const InstrumentRegion& region) noexcept;

// Reads the stream strictly forwards up to the end of the preset data, then
// builds instruments and presets and checks every region's sample positions.
base::Expected<std::shared_ptr<const SoundFont>, SoundFontError> read_soundfont(ByteSource& source);

// The bank in the file at `path`. Errors are texts: the path and the system's
// reason when it does not open, else the reader's own.
base::Expected<std::shared_ptr<const SoundFont>, std::string> read_soundfont_file(const std::filesystem::path& path);

// SanityCheckFailed at the first instrument region whose positions fall outside the sample data.
base::Expected<void, SoundFontError> check_regions(const SoundFont& bank);

}  // namespace chordova::fontvoice
