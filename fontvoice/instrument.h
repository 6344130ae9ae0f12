// Instruments: regions that each play one sample, with the instrument's
// global zone merged into every region's generator array.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/expected.h"
#include "fontvoice/instrument_info.h"
#include "fontvoice/zone.h"

namespace chordova::fontvoice {

struct InstrumentRegion {
  int32_t start = 0;
  int32_t end = 0;
  int32_t start_loop = 0;
  int32_t end_loop = 0;
  int32_t sample_rate = 0;
  int32_t original_pitch = 0;
  int32_t pitch_correction = 0;
  GeneratorArray generators{};

  int gen(int n) const noexcept { return generators[static_cast<size_t>(n)]; }
  bool contains(int key, int velocity) const noexcept {
    return range_contains(generators[kKeyRange], key) && range_contains(generators[kVelRange], velocity);
  }
};

struct SoundFontInstrument {
  std::string name;
  std::vector<InstrumentRegion> regions;
};

// Fewer than 2 records: InstrumentNotFound; a zone range that ends before it
// starts or reaches past the zones: InvalidInstrument; a sample index past the
// headers: InvalidSampleId.
base::Expected<std::vector<SoundFontInstrument>, SoundFontError> build_instruments(
    const std::vector<InstrumentInfo>& records, const std::vector<Zone>& zones,
    const std::vector<SampleHeader>& samples);

}  // namespace chordova::fontvoice
