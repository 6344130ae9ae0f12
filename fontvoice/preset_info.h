// Records of the bank's preset header list ("phdr").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/expected.h"
#include "fontvoice/binary_reader.h"

namespace chordova::fontvoice {

struct PresetInfo {
  std::string name;
  int32_t patch_number = 0;
  int32_t bank_number = 0;
  int32_t zone_start = 0;
  int32_t zone_end = 0;  // the next record's start − 1; 0 on the terminal record
  int32_t library = 0;
  int32_t genre = 0;
  int32_t morphology = 0;
};

// Size 0 or not a multiple of 38: InvalidPresetList. The terminal record stays in the list.
base::Expected<std::vector<PresetInfo>, SoundFontError> read_preset_headers(BinaryReader& reader,
                                                                            uint32_t size);

}  // namespace chordova::fontvoice
