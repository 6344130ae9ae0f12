// Records of the bank's bag lists ("pbag", "ibag") and generator lists ("pgen", "igen").
#pragma once

#include <cstdint>
#include <vector>

#include "base/expected.h"
#include "fontvoice/binary_reader.h"

namespace chordova::fontvoice {

struct ZoneInfo {
  int32_t generator_index = 0;
  int32_t modulator_index = 0;
  int32_t generator_count = 0;  // negative in a damaged file
  int32_t modulator_count = 0;
};

struct Generator {
  uint16_t generator_type = 0;
  int16_t value = 0;
};

// Size 0 or not a multiple of 4: InvalidZoneList. The last record keeps counts 0.
base::Expected<std::vector<ZoneInfo>, SoundFontError> read_zone_list(BinaryReader& reader, uint32_t size);

// Size 0 or not a multiple of 4: InvalidGeneratorList. The terminal record is read and dropped.
base::Expected<std::vector<Generator>, SoundFontError> read_generator_list(BinaryReader& reader,
                                                                           uint32_t size);

}  // namespace chordova::fontvoice
