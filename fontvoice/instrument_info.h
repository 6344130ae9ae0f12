// Records of the bank's instrument list ("inst") and sample header list ("shdr").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/expected.h"
#include "fontvoice/binary_reader.h"

namespace chordova::fontvoice {

struct InstrumentInfo {
  std::string name;
  int32_t zone_start = 0;
  int32_t zone_end = 0;  // the next record's start − 1; 0 on the terminal record
};

struct SampleHeader {
  std::string name;
  int32_t start = 0;
  int32_t end = 0;
  int32_t start_loop = 0;
  int32_t end_loop = 0;
  int32_t sample_rate = 0;
  uint8_t original_pitch = 0;
  int8_t pitch_correction = 0;
  int16_t link = 0;
  int16_t sample_type = 0;
};

// Size 0 or not a multiple of 22: InvalidInstrumentList. The terminal record stays in the list.
base::Expected<std::vector<InstrumentInfo>, SoundFontError> read_instrument_list(BinaryReader& reader,
                                                                                 uint32_t size);

// Size 0 or not a multiple of 46: InvalidSampleHeaderList. The terminal record is read and dropped.
base::Expected<std::vector<SampleHeader>, SoundFontError> read_sample_headers(BinaryReader& reader,
                                                                              uint32_t size);

}  // namespace chordova::fontvoice
