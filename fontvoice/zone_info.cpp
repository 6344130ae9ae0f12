/*
 * Reads the bag and generator records of a sound bank, four bytes each. Both readers check the
 * size first, then stop at the first read failure and return the reader's error instead of a
 * partial list.
 */
#include "fontvoice/zone_info.h"

namespace chordova::fontvoice {

using base::unexpected;
using K = SoundFontError::Kind;

base::Expected<std::vector<ZoneInfo>, SoundFontError> read_zone_list(BinaryReader& reader, uint32_t size) {
  if (size == 0 || size % 4 != 0) return unexpected(SoundFontError::of(K::InvalidZoneList));
  // Checked before reserving, so that a damaged size is refused early.
  if (!reader.can_hold(size)) return unexpected(reader.error());
  std::vector<ZoneInfo> zones;
  zones.reserve(reader.initial_capacity(size / 4));
  for (uint32_t i = 0; i < size / 4 && !reader.failed(); ++i) {
    ZoneInfo& zone = zones.emplace_back();
    zone.generator_index = reader.u16();
    zone.modulator_index = reader.u16();
  }
  if (reader.failed()) return unexpected(reader.error());
  // A record stores only where its zone starts, so the next record's start gives the count:
  // generator indexes 0, 3, 5 give counts 3, 2 and 0.
  for (size_t i = 0; i + 1 < zones.size(); ++i) {
    zones[i].generator_count = zones[i + 1].generator_index - zones[i].generator_index;
    zones[i].modulator_count = zones[i + 1].modulator_index - zones[i].modulator_index;
  }
  return zones;
}

base::Expected<std::vector<Generator>, SoundFontError> read_generator_list(BinaryReader& reader,
                                                                           uint32_t size) {
  if (size == 0 || size % 4 != 0) return unexpected(SoundFontError::of(K::InvalidGeneratorList));
  if (!reader.can_hold(size)) return unexpected(reader.error());
  std::vector<Generator> generators;
  generators.reserve(reader.initial_capacity(size / 4 - 1));
  // Stops one record early: a size of 12 yields two generators, and the skip below consumes the
  // third. The size is at least 4 here, so size / 4 - 1 cannot wrap.
  for (uint32_t i = 0; i + 1 < size / 4 && !reader.failed(); ++i) {
    Generator& g = generators.emplace_back();
    g.generator_type = reader.u16();
    g.value = reader.i16();
  }
  reader.skip(4);
  if (reader.failed()) return unexpected(reader.error());
  return generators;
}

}  // namespace chordova::fontvoice
