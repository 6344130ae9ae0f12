/*
 * Reads the 38-byte preset header records in order, then derives each zone range from the record
 * that follows.
 */
#include "fontvoice/preset_info.h"

namespace chordova::fontvoice {

using base::unexpected;

base::Expected<std::vector<PresetInfo>, SoundFontError> read_preset_headers(BinaryReader& reader,
                                                                            uint32_t size) {
  if (size == 0 || size % 38 != 0) return unexpected(SoundFontError::of(SoundFontError::Kind::InvalidPresetList));
  if (!reader.can_hold(size)) return unexpected(reader.error());
  std::vector<PresetInfo> presets;
  presets.reserve(reader.initial_capacity(size / 38));
  for (uint32_t i = 0; i < size / 38; ++i) {
    PresetInfo& p = presets.emplace_back();
    p.name = reader.text(20);
    p.patch_number = reader.u16();
    p.bank_number = reader.u16();
    p.zone_start = reader.u16();
    p.library = static_cast<int32_t>(reader.u32());
    p.genre = static_cast<int32_t>(reader.u32());
    p.morphology = static_cast<int32_t>(reader.u32());
    // Checked per record, so a failed read ends the loop at once and drops the records read so
    // far.
    if (reader.failed()) return unexpected(reader.error());
  }
  // Needs a second pass, since a record's end depends on its successor: starts 0, 3, 7 give ends
  // 2, 6 and an untouched 0.
  for (size_t i = 0; i + 1 < presets.size(); ++i) presets[i].zone_end = presets[i + 1].zone_start - 1;
  return presets;
}

}  // namespace chordova::fontvoice
