/*
 * Reads a RIFF bank from a byte stream and turns its records into instruments and presets.
 * read_soundfont checks the outer header, then takes the INFO, sample and preset lists in that
 * order, because one forward-moving reader is shared by the helpers. The preset list is first
 * collected as flat tables; zones are built from them, then instruments, then the presets that
 * refer to instruments. The first error ends the work and is returned, so a caller gets either a
 * complete, checked bank or no bank.
 */
#include "fontvoice/soundfont.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "fontvoice/zone_info.h"

namespace chordova::fontvoice {

using base::unexpected;
using K = SoundFontError::Kind;

namespace {

// Reading a list header: "LIST", its size, and its type.
base::Expected<uint32_t, SoundFontError> open_list(BinaryReader& reader, std::string_view type) {
  // The returned size counts the four type bytes that have already been read here, so callers
  // start their own count four bytes back.
  const FourCc id = reader.fourcc();
  if (reader.failed()) return unexpected(reader.error());
  if (!(id == "LIST")) return unexpected(SoundFontError::of(K::ListChunkNotFound));
  const uint32_t size = reader.u32();
  const FourCc actual = reader.fourcc();
  if (reader.failed()) return unexpected(reader.error());
  if (!(actual == type)) return unexpected(SoundFontError::wrong_type(K::InvalidListChunkType, type, actual));
  return size;
}

SoundFontVersion read_version(BinaryReader& reader) {
  SoundFontVersion v;
  v.major = reader.u16();
  v.minor = reader.u16();
  return v;
}

base::Expected<SoundFontInfo, SoundFontError> read_info(BinaryReader& reader) {
  auto size = open_list(reader, "INFO");
  if (!size) return unexpected(size.error());
  // Stepping back over the type id makes the distance comparable with the list size. A list of
  // size 4 holds nothing but its type, so the loop does not run and the defaults are returned.
  const uint64_t begin = reader.position() - 4;
  SoundFontInfo info;
  while (reader.position() - begin < *size) {
    const FourCc id = reader.fourcc();
    const uint32_t n = reader.u32();
    if (reader.failed()) return unexpected(reader.error());
    const std::string_view v = id.view();
    if (v == "ifil") info.version = read_version(reader);
    else if (v == "isng") info.target_sound_engine = reader.text(n);
    else if (v == "INAM") info.bank_name = reader.text(n);
    else if (v == "irom") info.rom_name = reader.text(n);
    else if (v == "iver") info.rom_version = read_version(reader);
    else if (v == "ICRD") info.creation_date = reader.text(n);
    else if (v == "IENG") info.author = reader.text(n);
    else if (v == "IPRD") info.target_product = reader.text(n);
    else if (v == "ICOP") info.legal_notice = reader.text(n);
    else if (v == "ICMT") info.comments = reader.text(n);
    else if (v == "ISFT") info.tools = reader.text(n);
    else return unexpected(SoundFontError::with_id(K::ListContainsUnknownId, id));
    if (reader.failed()) return unexpected(reader.error());
  }
  return info;
}

base::Expected<WaveData, SoundFontError> read_sample_data(BinaryReader& reader) {
  auto size = open_list(reader, "sdta");
  if (!size) return unexpected(size.error());
  if (*size <= 4) return unexpected(SoundFontError::of(K::SampleDataNotFound));
  const uint64_t begin = reader.position() - 4;
  std::optional<WaveData> samples;
  while (reader.position() - begin < *size) {
    const FourCc id = reader.fourcc();
    const uint32_t n = reader.u32();
    if (reader.failed()) return unexpected(reader.error());
    if (id == "smpl") {
      samples.reset();  // free an earlier "smpl" before reading its replacement
      // Samples are two bytes wide. An odd size leaves one byte to skip: 7 bytes give 3 samples
      // and one skipped byte, so that the next id is read from where the chunk ends.
      samples = reader.samples(n / 2);
      if (n % 2 != 0) reader.skip(1);
    } else if (id == "sm24") {
      reader.skip(n);
    } else {
      return unexpected(SoundFontError::with_id(K::ListContainsUnknownId, id));
    }
    if (reader.failed()) return unexpected(reader.error());
  }
  // Two samples are the four bytes that the comparison below reads, so this test has to come
  // first.
  if (!samples || samples->size() < 2) return unexpected(SoundFontError::of(K::SampleDataNotFound));
  // Ogg streams begin with these four bytes; compressed data must not be taken for plain samples.
  if (std::memcmp(samples->data(), "OggS", 4) == 0) {
    return unexpected(SoundFontError::of(K::UnsupportedSampleFormat));
  }
  return std::move(*samples);
}

// The optionals tell a sub-chunk that never appeared from one that was read, and a repeated
// sub-chunk overwrites its slot.
struct PresetData {
  std::optional<std::vector<PresetInfo>> phdr;
  std::optional<std::vector<ZoneInfo>> pbag;
  std::optional<std::vector<Generator>> pgen;
  std::optional<std::vector<InstrumentInfo>> inst;
  std::optional<std::vector<ZoneInfo>> ibag;
  std::optional<std::vector<Generator>> igen;
  std::optional<std::vector<SampleHeader>> shdr;
};

// Moves a successful read into its slot. On failure the slot keeps its old value, the error is
// copied out and false tells the caller to stop.
template <class T>
bool store(std::optional<T>& slot, base::Expected<T, SoundFontError>&& read, SoundFontError& error) {
  if (!read) {
    error = read.error();
    return false;
  }
  slot = std::move(*read);
  return true;
}

base::Expected<PresetData, SoundFontError> read_preset_data(BinaryReader& reader) {
  auto size = open_list(reader, "pdta");
  if (!size) return unexpected(size.error());
  const uint64_t begin = reader.position() - 4;
  PresetData d;
  SoundFontError error;
  while (reader.position() - begin < *size) {
    const FourCc id = reader.fourcc();
    const uint32_t n = reader.u32();
    if (reader.failed()) return unexpected(reader.error());
    const std::string_view v = id.view();
    bool ok = true;
    if (v == "phdr") ok = store(d.phdr, read_preset_headers(reader, n), error);
    else if (v == "pbag") ok = store(d.pbag, read_zone_list(reader, n), error);
    else if (v == "pgen") ok = store(d.pgen, read_generator_list(reader, n), error);
    else if (v == "inst") ok = store(d.inst, read_instrument_list(reader, n), error);
    else if (v == "ibag") ok = store(d.ibag, read_zone_list(reader, n), error);
    else if (v == "igen") ok = store(d.igen, read_generator_list(reader, n), error);
    else if (v == "shdr") ok = store(d.shdr, read_sample_headers(reader, n), error);
    else if (v == "pmod" || v == "imod") reader.skip(n);
    else return unexpected(SoundFontError::with_id(K::ListContainsUnknownId, id));
    if (!ok) return unexpected(error);
    if (reader.failed()) return unexpected(reader.error());
  }
  // The order of the tests below decides which name is reported when several sub-chunks are
  // absent, and the names are given in upper case, unlike the ids in the file.
  const auto missing = [](std::string_view name) {
    return unexpected(SoundFontError::with_id(K::SubChunkNotFound, FourCc::of(name)));
  };
  if (!d.phdr) return missing("PHDR");
  if (!d.pbag) return missing("PBAG");
  if (!d.pgen) return missing("PGEN");
  if (!d.inst) return missing("INST");
  if (!d.ibag) return missing("IBAG");
  if (!d.igen) return missing("IGEN");
  if (!d.shdr) return missing("SHDR");
  return d;
}

}  // namespace

SamplePositions sample_positions(const InstrumentRegion& r) noexcept {
  // Signed 32-bit arithmetic as the format defines it; wrapping keeps a damaged
  // bank's sums defined, and the sanity check then refuses them.
  const auto sum = [](int32_t base, int fine, int coarse) {
    // Unsigned addition wraps modulo 2^32, where signed overflow would be undefined. With base
    // 100, fine -1 and coarse 1 the result is 100 - 1 + 32768 = 32867.
    return static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(fine) +
                                static_cast<uint32_t>(32768) * static_cast<uint32_t>(coarse));
  };
  return SamplePositions{
      .start = sum(r.start, r.gen(kStartAddrsOffset), r.gen(kStartAddrsCoarseOffset)),
      .end = sum(r.end, r.gen(kEndAddrsOffset), r.gen(kEndAddrsCoarseOffset)),
      .loop_start = sum(r.start_loop, r.gen(kStartLoopAddrsOffset), r.gen(kStartLoopAddrsCoarseOffset)),
      .loop_end = sum(r.end_loop, r.gen(kEndLoopAddrsOffset), r.gen(kEndLoopAddrsCoarseOffset)),
  };
}

base::Expected<void, SoundFontError> check_regions(const SoundFont& bank) {
  const auto count = static_cast<int64_t>(bank.wave_data.size());
  for (const SoundFontInstrument& inst : bank.instruments) {
    for (const InstrumentRegion& region : inst.regions) {
      const SamplePositions p = sample_positions(region);
      const int mode = region.gen(kSampleModes);
      // The end must itself be a valid index: with 1046 samples 1045 passes and 1046 fails. Start
      // needs no upper test, since it must lie below end, and loop_start is likewise held by
      // loop_end. Equal loop points are refused only in modes 1 and 3, where the loop would have
      // no length.
      const bool bad = p.start < 0 || p.loop_start < 0 || p.end < 0 || p.end >= count || p.loop_end < 0 ||
                       p.loop_end >= count || p.end <= p.start || p.loop_end < p.loop_start ||
                       (p.loop_start == p.loop_end && (mode == 1 || mode == 3));
      if (bad) return unexpected(SoundFontError::of(K::SanityCheckFailed));
    }
  }
  return {};
}

base::Expected<std::shared_ptr<const SoundFont>, SoundFontError> read_soundfont(ByteSource& source) {
  BinaryReader reader(source);
  const FourCc riff = reader.fourcc();
  if (reader.failed()) return unexpected(reader.error());
  if (!(riff == "RIFF")) return unexpected(SoundFontError::of(K::RiffChunkNotFound));
  // The RIFF size is read to move past it and plays no further part; the list sizes steer the
  // reading.
  reader.u32();
  const FourCc form = reader.fourcc();
  if (reader.failed()) return unexpected(reader.error());
  if (!(form == "sfbk")) return unexpected(SoundFontError::wrong_type(K::InvalidRiffChunkType, "sfbk", form));

  auto bank = std::make_shared<SoundFont>();
  auto info = read_info(reader);
  if (!info) return unexpected(info.error());
  bank->info = std::move(*info);
  auto samples = read_sample_data(reader);
  if (!samples) return unexpected(samples.error());
  bank->wave_data = std::move(*samples);
  auto data = read_preset_data(reader);
  if (!data) return unexpected(data.error());

  auto instrument_zones = build_zones(*data->ibag, *data->igen);
  if (!instrument_zones) return unexpected(instrument_zones.error());
  // The instruments go into the bank before the presets are built, because build_presets takes
  // them as input. The sample headers are moved away only after build_instruments has used them.
  auto instruments = build_instruments(*data->inst, *instrument_zones, *data->shdr);
  if (!instruments) return unexpected(instruments.error());
  bank->instruments = std::move(*instruments);
  auto preset_zones = build_zones(*data->pbag, *data->pgen);
  if (!preset_zones) return unexpected(preset_zones.error());
  auto presets = build_presets(*data->phdr, *preset_zones, bank->instruments);
  if (!presets) return unexpected(presets.error());
  bank->presets = std::move(*presets);
  bank->sample_headers = std::move(*data->shdr);
  // Needs both the wave data and the instruments in place.
  if (auto checked = check_regions(*bank); !checked) return unexpected(checked.error());
  return std::shared_ptr<const SoundFont>(std::move(bank));
}

base::Expected<std::shared_ptr<const SoundFont>, std::string> read_soundfont_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(path.string() + ": " + std::strerror(errno));
  FdSource source(fd);
  // The bank is held in memory when this returns, so the descriptor is closed before the result is
  // looked at, on success and failure alike.
  auto bank = read_soundfont(source);
  ::close(fd);
  if (!bank) return unexpected(bank.error().debug_text());
  return *bank;
}

}  // namespace chordova::fontvoice
