/*
 * Flat tables of records, zones and sample headers become instruments whose regions each hold one
 * sample's positions and a full generator array. A record selects a run of zones, region_arrays
 * turns the run into arrays, and the sample id in each array picks the header. The first bad
 * record or id ends the build with an error, so no partial list is returned.
 */
#include "fontvoice/instrument.h"

namespace chordova::fontvoice {

using base::unexpected;
using K = SoundFontError::Kind;

base::Expected<std::vector<SoundFontInstrument>, SoundFontError> build_instruments(
    const std::vector<InstrumentInfo>& records, const std::vector<Zone>& zones,
    const std::vector<SampleHeader>& samples) {
  // The last record only closes the one before it and builds no instrument. This check also keeps
  // the subtraction below from wrapping.
  if (records.size() < 2) return unexpected(SoundFontError::of(K::InstrumentNotFound));
  std::vector<SoundFontInstrument> instruments(records.size() - 1);
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    const InstrumentInfo& record = records[i];
    // The zone end is inclusive: zones 3 to 4 are two zones, hence the + 1 in the span.
    if (record.zone_end < record.zone_start || static_cast<size_t>(record.zone_end) >= zones.size()) {
      return unexpected(SoundFontError::with_index(K::InvalidInstrument, i));
    }
    SoundFontInstrument& inst = instruments[i];
    inst.name = record.name;
    const std::span<const Zone> own(zones.data() + record.zone_start,
                                    static_cast<size_t>(record.zone_end - record.zone_start + 1));
    for (const GeneratorArray& a : region_arrays(own, instrument_defaults(), kSampleId)) {
      // The sample id is read as i16 and widened, so −1 names the largest index.
      const auto id = static_cast<uint64_t>(static_cast<int64_t>(a[kSampleId]));
      if (id >= samples.size()) return unexpected(SoundFontError::with_pair(K::InvalidSampleId, i, id));
      const SampleHeader& h = samples[static_cast<size_t>(id)];
      inst.regions.push_back(InstrumentRegion{
          .start = h.start,
          .end = h.end,
          .start_loop = h.start_loop,
          .end_loop = h.end_loop,
          .sample_rate = h.sample_rate,
          .original_pitch = h.original_pitch,
          .pitch_correction = h.pitch_correction,
          .generators = a,
      });
    }
  }
  return instruments;
}

}  // namespace chordova::fontvoice
