/*
 * Two tables of fixed-size records are read in the same way: check the byte size, ask the reader
 * whether it can hold that much, then read record by record and stop at the first failure. They
 * differ in the last record. The instrument list keeps it because its zone start closes the
 * instrument before it, while the sample headers drop it.
 */
#include "fontvoice/instrument_info.h"

namespace chordova::fontvoice {

using base::unexpected;
using K = SoundFontError::Kind;

base::Expected<std::vector<InstrumentInfo>, SoundFontError> read_instrument_list(BinaryReader& reader,
                                                                                 uint32_t size) {
  if (size == 0 || size % 22 != 0) return unexpected(SoundFontError::of(K::InvalidInstrumentList));
  if (!reader.can_hold(size)) return unexpected(reader.error());
  std::vector<InstrumentInfo> instruments;
  instruments.reserve(reader.initial_capacity(size / 22));
  for (uint32_t i = 0; i < size / 22; ++i) {
    InstrumentInfo& inst = instruments.emplace_back();
    inst.name = reader.text(20);
    inst.zone_start = reader.u16();
    if (reader.failed()) return unexpected(reader.error());
  }
  // Starts of 0 and 3 give the first instrument zones 0 to 2. Equal starts give an end below the
  // start, which build_instruments rejects.
  for (size_t i = 0; i + 1 < instruments.size(); ++i) {
    instruments[i].zone_end = instruments[i + 1].zone_start - 1;
  }
  return instruments;
}

namespace {
// The calls must keep this order, since each one consumes the next bytes: 20 + 5 × 4 + 1 + 1 + 2 +
// 2 = 46. The caller checks for failure.
SampleHeader read_sample_header(BinaryReader& reader) {
  SampleHeader h;
  h.name = reader.text(20);
  h.start = static_cast<int32_t>(reader.u32());
  h.end = static_cast<int32_t>(reader.u32());
  h.start_loop = static_cast<int32_t>(reader.u32());
  h.end_loop = static_cast<int32_t>(reader.u32());
  h.sample_rate = static_cast<int32_t>(reader.u32());
  h.original_pitch = reader.u8();
  h.pitch_correction = reader.i8();
  h.link = reader.i16();
  h.sample_type = reader.i16();
  return h;
}
}  // namespace

base::Expected<std::vector<SampleHeader>, SoundFontError> read_sample_headers(BinaryReader& reader,
                                                                              uint32_t size) {
  if (size == 0 || size % 46 != 0) return unexpected(SoundFontError::of(K::InvalidSampleHeaderList));
  if (!reader.can_hold(size)) return unexpected(reader.error());
  std::vector<SampleHeader> headers;
  headers.reserve(reader.initial_capacity(size / 46 - 1));
  for (uint32_t i = 0; i + 1 < size / 46; ++i) {
    headers.push_back(read_sample_header(reader));
    if (reader.failed()) return unexpected(reader.error());
  }
  // Skipping the closing record still consumes its bytes; a table of 92 bytes yields one header.
  reader.skip(46);
  if (reader.failed()) return unexpected(reader.error());
  return headers;
}

}  // namespace chordova::fontvoice
