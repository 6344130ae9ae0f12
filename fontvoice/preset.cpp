/*
 * Turns preset records and their zones into presets whose regions each point at an instrument.
 * Every record but the last yields one preset, and each generator array from region_arrays()
 * becomes a region once its instrument index is checked. The first bad record ends the build with
 * an error, and no presets are returned.
 */
#include "fontvoice/preset.h"

namespace chordova::fontvoice {

using base::unexpected;
using K = SoundFontError::Kind;

base::Expected<std::vector<SoundFontPreset>, SoundFontError> build_presets(
    const std::vector<PresetInfo>& records, const std::vector<Zone>& zones,
    const std::vector<SoundFontInstrument>& instruments) {
  if (records.size() < 2) return unexpected(SoundFontError::of(K::PresetNotFound));
  std::vector<SoundFontPreset> presets(records.size() - 1);
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    const PresetInfo& record = records[i];
    // zone_end is inclusive: two records that both start at zone 5 give the first an end of 4, so
    // a preset without zones is rejected here.
    if (record.zone_end < record.zone_start || static_cast<size_t>(record.zone_end) >= zones.size()) {
      return unexpected(SoundFontError::with_index(K::InvalidPreset, i));
    }
    SoundFontPreset& preset = presets[i];
    preset.name = record.name;
    preset.patch_number = record.patch_number;
    preset.bank_number = record.bank_number;
    preset.library = record.library;
    preset.genre = record.genre;
    preset.morphology = record.morphology;
    const std::span<const Zone> own(zones.data() + record.zone_start,
                                    static_cast<size_t>(record.zone_end - record.zone_start + 1));
    for (const GeneratorArray& a : region_arrays(own, preset_defaults(), kInstrument)) {
      // A negative value widens to a huge unsigned one (−1 to 2^64 − 1), so the single comparison
      // below rejects it too.
      const auto id = static_cast<uint64_t>(static_cast<int64_t>(a[kInstrument]));
      if (id >= instruments.size()) {
        return unexpected(SoundFontError::with_pair(K::InvalidInstrumentId, i, id));
      }
      preset.regions.push_back(PresetRegion{.instrument_index = static_cast<uint32_t>(id), .generators = a});
    }
  }
  return presets;
}

}  // namespace chordova::fontvoice
