// Presets: regions that each point at one instrument, with the preset's
// global zone merged into every region's generator array.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/expected.h"
#include "fontvoice/instrument.h"
#include "fontvoice/preset_info.h"
#include "fontvoice/zone.h"

namespace chordova::fontvoice {

struct PresetRegion {
  uint32_t instrument_index = 0;
  GeneratorArray generators{};

  int gen(int n) const noexcept { return generators[static_cast<size_t>(n)]; }
  bool contains(int key, int velocity) const noexcept {
    return range_contains(generators[kKeyRange], key) && range_contains(generators[kVelRange], velocity);
  }
};

struct SoundFontPreset {
  std::string name;
  int32_t patch_number = 0;
  int32_t bank_number = 0;
  int32_t library = 0;
  int32_t genre = 0;
  int32_t morphology = 0;
  std::vector<PresetRegion> regions;
};

// Fewer than 2 records: PresetNotFound; a zone range that ends before it
// starts or reaches past the zones: InvalidPreset; an instrument index past
// the instruments: InvalidInstrumentId.
base::Expected<std::vector<SoundFontPreset>, SoundFontError> build_presets(
    const std::vector<PresetInfo>& records, const std::vector<Zone>& zones,
    const std::vector<SoundFontInstrument>& instruments);

}  // namespace chordova::fontvoice
