/*
 * Turns bag records and the flat generator list into zones, and zones into complete generator
 * arrays for regions. build_zones cuts the list into one slice per bag; region_arrays then layers
 * defaults, global zone and own zone, each layer overwriting the one before.
 */
#include "fontvoice/zone.h"

namespace chordova::fontvoice {

using base::unexpected;

GeneratorArray instrument_defaults() noexcept {
  GeneratorArray a{};
  a[kInitialFilterFc] = 13500;
  for (int g : {kDelayModLfo, kDelayVibLfo, kDelayModEnv, kAttackModEnv, kHoldModEnv, kDecayModEnv,
                kReleaseModEnv, kDelayVolEnv, kAttackVolEnv, kHoldVolEnv, kDecayVolEnv, kReleaseVolEnv}) {
    // -12000 timecents are 2^-10 s, about 1 ms.
    a[g] = -12000;
  }
  // The low byte is the lower bound and the high byte the upper one: 0 to 127.
  a[kKeyRange] = 0x7F00;
  a[kVelRange] = 0x7F00;
  // -1 lies outside 0 to 127, so it cannot be confused with a real key or velocity.
  a[kKeynum] = -1;
  a[kVelocity] = -1;
  a[kScaleTuning] = 100;
  a[kOverridingRootKey] = -1;
  return a;
}

// The other entries stay 0 because preset values are offsets added to the instrument's.
GeneratorArray preset_defaults() noexcept {
  GeneratorArray a{};
  a[kKeyRange] = 0x7F00;
  a[kVelRange] = 0x7F00;
  return a;
}

void apply_generators(GeneratorArray& array, const std::vector<Generator>& generators) noexcept {
  // With duplicate types the last one wins.
  for (const Generator& g : generators) {
    if (g.generator_type < kGeneratorCount) array[g.generator_type] = g.value;
  }
}

base::Expected<std::vector<Zone>, SoundFontError> build_zones(const std::vector<ZoneInfo>& bags,
                                                              const std::vector<Generator>& generators) {
  if (bags.size() < 2) return unexpected(SoundFontError::of(SoundFontError::Kind::ZoneNotFound));
  std::vector<Zone> zones(bags.size() - 1);
  for (size_t i = 0; i + 1 < bags.size(); ++i) {
    const ZoneInfo& bag = bags[i];
    // Leaves the zone empty, and keeps a negative count out of the unsigned conversion below.
    if (bag.generator_count <= 0) continue;
    const auto first = static_cast<size_t>(bag.generator_index);
    const auto count = static_cast<size_t>(bag.generator_count);
    if (first + count > generators.size()) {
      return unexpected(SoundFontError::of(SoundFontError::Kind::InvalidZoneList));
    }
    zones[i].generators.assign(generators.begin() + first, generators.begin() + first + count);
  }
  return zones;
}

bool is_global_zone(const Zone& zone, int target_generator) noexcept {
  return zone.generators.empty() || zone.generators.back().generator_type != target_generator;
}

std::vector<GeneratorArray> region_arrays(std::span<const Zone> zones, const GeneratorArray& defaults,
                                          int target_generator) {
  std::vector<GeneratorArray> arrays;
  if (zones.empty()) return arrays;
  GeneratorArray base = defaults;
  size_t first = 0;
  // Only the first zone can be global. Its values go into the base that every later zone copies,
  // so zones do not affect each other.
  if (is_global_zone(zones[0], target_generator)) {
    apply_generators(base, zones[0].generators);
    first = 1;
  }
  arrays.reserve(zones.size() - first);
  for (size_t i = first; i < zones.size(); ++i) {
    GeneratorArray a = base;
    apply_generators(a, zones[i].generators);
    arrays.push_back(a);
  }
  return arrays;
}

}  // namespace chordova::fontvoice
