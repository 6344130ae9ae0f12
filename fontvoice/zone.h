// Zones (the generators of one bag) and the 61-entry generator arrays that
// every region carries, with the instrument and preset defaults.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/expected.h"
#include "fontvoice/soundfont_error.h"
#include "fontvoice/zone_info.h"

namespace chordova::fontvoice {

// Generator numbers of the SoundFont 2 enumeration.
enum Gen : int {
  kStartAddrsOffset = 0,
  kEndAddrsOffset = 1,
  kStartLoopAddrsOffset = 2,
  kEndLoopAddrsOffset = 3,
  kStartAddrsCoarseOffset = 4,
  kModLfoToPitch = 5,
  kVibLfoToPitch = 6,
  kModEnvToPitch = 7,
  kInitialFilterFc = 8,
  kInitialFilterQ = 9,
  kModLfoToFilterFc = 10,
  kModEnvToFilterFc = 11,
  kEndAddrsCoarseOffset = 12,
  kModLfoToVolume = 13,
  kChorusEffectsSend = 15,
  kReverbEffectsSend = 16,
  kPan = 17,
  kDelayModLfo = 21,
  kFreqModLfo = 22,
  kDelayVibLfo = 23,
  kFreqVibLfo = 24,
  kDelayModEnv = 25,
  kAttackModEnv = 26,
  kHoldModEnv = 27,
  kDecayModEnv = 28,
  kSustainModEnv = 29,
  kReleaseModEnv = 30,
  kKeynumToModEnvHold = 31,
  kKeynumToModEnvDecay = 32,
  kDelayVolEnv = 33,
  kAttackVolEnv = 34,
  kHoldVolEnv = 35,
  kDecayVolEnv = 36,
  kSustainVolEnv = 37,
  kReleaseVolEnv = 38,
  kKeynumToVolEnvHold = 39,
  kKeynumToVolEnvDecay = 40,
  kInstrument = 41,
  kKeyRange = 43,
  kVelRange = 44,
  kStartLoopAddrsCoarseOffset = 45,
  kKeynum = 46,
  kVelocity = 47,
  kInitialAttenuation = 48,
  kEndLoopAddrsCoarseOffset = 50,
  kCoarseTune = 51,
  kFineTune = 52,
  kSampleId = 53,
  kSampleModes = 54,
  kScaleTuning = 56,
  kExclusiveClass = 57,
  kOverridingRootKey = 58,
  kGeneratorCount = 61,
};

using GeneratorArray = std::array<int16_t, kGeneratorCount>;

GeneratorArray instrument_defaults() noexcept;
GeneratorArray preset_defaults() noexcept;

// Writes each generator over the array entry of its type; types above 60 are ignored.
void apply_generators(GeneratorArray& array, const std::vector<Generator>& generators) noexcept;

// Inclusive bounds of a key or velocity range generator.
inline bool range_contains(int16_t range, int value) noexcept {
  const int low = static_cast<uint16_t>(range) & 0xFF;
  const int high = (static_cast<uint16_t>(range) >> 8) & 0xFF;
  return value >= low && value <= high;
}

struct Zone {
  std::vector<Generator> generators;
};

// One zone per bag record but the terminal one. Fewer than 2 bags: ZoneNotFound;
// a bag whose generators reach past the generator list: InvalidZoneList.
base::Expected<std::vector<Zone>, SoundFontError> build_zones(const std::vector<ZoneInfo>& bags,
                                                              const std::vector<Generator>& generators);

// Whether the first zone of an instrument or preset is its global zone: it is,
// unless it holds generators and the last one names its target (sample or instrument).
bool is_global_zone(const Zone& zone, int target_generator) noexcept;

// The generator arrays of the regions made from one instrument's or preset's
// zones: defaults, then the global zone, then the region's own zone.
std::vector<GeneratorArray> region_arrays(std::span<const Zone> zones, const GeneratorArray& defaults,
                                          int target_generator);

}  // namespace chordova::fontvoice
