#include "packs/decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <fmt/format.h>

#include "base/text.h"
#include "engine/wav_reader.h"
#include "packs/pack_path.h"

namespace chordova::packs {

namespace {

using base::unexpected;
using Bytes = std::span<const std::uint8_t>;

std::string longer_text() { return fmt::format("longer than {} s", kMaxSampleSeconds); }

// The final component, as Path::file_name sees it: "." parts and trailing
// slashes are no components; none when the last part is "..".
std::string_view final_component(std::string_view path) {
  std::string_view last;
  bool any = false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    last = part;
    any = true;
  }
  if (!any || last == "..") return {};
  return last;
}

// Frames mixed down with the limit checked as each frame completes.
class MonoMixer {
 public:
  MonoMixer(std::uint32_t rate, std::uint64_t announced) : limit_(sample_frame_limit(rate)) {
    out_.sample_rate = rate;
    out_.frames.reserve(static_cast<std::size_t>(std::min(announced, limit_)));
  }
  // False when the frame would pass the limit.
  bool add(double sum, unsigned channels) {
    if (out_.frames.size() >= limit_) return false;
    out_.frames.push_back(static_cast<float>(sum / std::max(channels, 1u)));
    return true;
  }
  std::size_t size() const noexcept { return out_.frames.size(); }
  DecodedSample take() { return std::move(out_); }

 private:
  std::uint64_t limit_;
  DecodedSample out_;
};

// ---- WAV

base::Expected<DecodedSample, std::string> decode_wav(Bytes bytes) {
  auto wav = engine::open_wav(bytes);
  if (!wav) return unexpected(wav.error());
  if (wav->frames > sample_frame_limit(wav->sample_rate)) return unexpected(longer_text());
  MonoMixer mixer(wav->sample_rate, wav->frames);
  for (std::size_t f = 0; f < wav->frames; ++f) {
    double sum = 0;
    for (std::uint16_t c = 0; c < wav->channels; ++c) sum += wav->sample(f, c);
    mixer.add(sum, wav->channels);
  }
  return mixer.take();
}

// ---- FLAC

struct FlacState {
  Bytes bytes;
  std::size_t read = 0;
  bool have_info = false;
  std::uint32_t rate = 0;
  std::uint64_t announced = 0;
  std::optional<MonoMixer> mixer;
  std::string error;
};

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
  auto& s = *static_cast<FlacState*>(data);
  const std::size_t n = std::min(*bytes, s.bytes.size() - s.read);
  std::memcpy(buffer, s.bytes.data() + s.read, n);
  s.read += n;
  *bytes = n;
  return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

void flac_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
  auto& s = *static_cast<FlacState*>(data);
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO || s.have_info) return;
  s.have_info = true;
  s.rate = m->data.stream_info.sample_rate;
  s.announced = m->data.stream_info.total_samples;
  s.mixer.emplace(s.rate, s.announced);
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* data) {
  auto& s = *static_cast<FlacState*>(data);
  if (!s.mixer) {
    s.error = "no STREAMINFO block";
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  const unsigned channels = frame->header.channels;
  const double scale = std::ldexp(1.0, -static_cast<int>(frame->header.bits_per_sample - 1));
  for (unsigned i = 0; i < frame->header.blocksize; ++i) {
    std::int64_t sum = 0;
    for (unsigned c = 0; c < channels; ++c) sum += buffer[c][i];
    if (!s.mixer->add(static_cast<double>(sum) * scale, channels)) {
      s.error = longer_text();
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
  auto& s = *static_cast<FlacState*>(data);
  if (s.error.empty()) s.error = FLAC__StreamDecoderErrorStatusString[status];
}

base::Expected<DecodedSample, std::string> decode_flac(Bytes bytes) {
  FlacState state;
  state.bytes = bytes;
  std::unique_ptr<FLAC__StreamDecoder, void (*)(FLAC__StreamDecoder*)> decoder(FLAC__stream_decoder_new(),
                                                                             FLAC__stream_decoder_delete);
  if (!decoder) return unexpected(std::string("the FLAC decoder cannot be made"));
  if (FLAC__stream_decoder_init_stream(decoder.get(), flac_read, nullptr, nullptr, nullptr, nullptr, flac_write,
                                       flac_metadata, flac_error, &state) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return unexpected(std::string("the FLAC decoder cannot start"));
  }
  // Every decode error is fatal: a damaged sample is refused, not shortened.
  while (state.error.empty()) {
    if (!FLAC__stream_decoder_process_single(decoder.get())) break;
    const auto st = FLAC__stream_decoder_get_state(decoder.get());
    if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
  }
  const auto st = FLAC__stream_decoder_get_state(decoder.get());
  FLAC__stream_decoder_finish(decoder.get());
  if (!state.error.empty()) return unexpected(state.error);
  if (st != FLAC__STREAM_DECODER_END_OF_STREAM) return unexpected(std::string(FLAC__StreamDecoderStateString[st]));
  if (!state.mixer) return unexpected(std::string("no STREAMINFO block"));
  if (state.announced != 0 && state.mixer->size() < state.announced) {
    return unexpected(std::string("the stream ends before its announced length"));
  }
  return state.mixer->take();
}

// ---- Ogg Vorbis

struct MemoryFile {
  Bytes bytes;
  std::size_t at = 0;
};

size_t ogg_read(void* out, size_t size, size_t count, void* data) {
  auto& f = *static_cast<MemoryFile*>(data);
  if (size == 0) return 0;
  const std::size_t n = std::min(count, (f.bytes.size() - f.at) / size);
  std::memcpy(out, f.bytes.data() + f.at, n * size);
  f.at += n * size;
  return n;
}

int ogg_seek(void* data, ogg_int64_t offset, int whence) {
  auto& f = *static_cast<MemoryFile*>(data);
  ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<ogg_int64_t>(f.at)
                                                                 : static_cast<ogg_int64_t>(f.bytes.size());
  const ogg_int64_t to = base + offset;
  if (to < 0 || to > static_cast<ogg_int64_t>(f.bytes.size())) return -1;
  f.at = static_cast<std::size_t>(to);
  return 0;
}

long ogg_tell(void* data) { return static_cast<long>(static_cast<MemoryFile*>(data)->at); }

std::string vorbis_text(long code) {
  switch (code) {
    case OV_EREAD: return "a read from the stream failed";
    case OV_ENOTVORBIS: return "not Vorbis data";
    case OV_EVERSION: return "Vorbis version mismatch";
    case OV_EBADHEADER: return "invalid Vorbis bitstream header";
    case OV_EFAULT: return "internal fault of the Vorbis decoder";
    case OV_HOLE: return "interruption in the Vorbis data";
    case OV_EBADLINK: return "invalid Vorbis stream section";
    case OV_EINVAL: return "invalid Vorbis stream";
    case OV_EIMPL: return "unsupported Vorbis stream";
    default: return fmt::format("Vorbis error {}", code);
  }
}

base::Expected<DecodedSample, std::string> decode_ogg(Bytes bytes) {
  MemoryFile file{bytes};
  OggVorbis_File vf;
  const ov_callbacks callbacks{ogg_read, ogg_seek, nullptr, ogg_tell};
  if (int r = ov_open_callbacks(&file, &vf, nullptr, 0, callbacks); r < 0) return unexpected(vorbis_text(r));
  struct Closer {
    OggVorbis_File* vf;
    ~Closer() { ov_clear(vf); }
  } closer{&vf};
  const vorbis_info* info = ov_info(&vf, -1);
  if (!info || info->rate <= 0 || info->channels <= 0) return unexpected(std::string("invalid Vorbis stream"));
  const auto rate = static_cast<std::uint32_t>(std::min<long>(info->rate, UINT32_MAX));
  const ogg_int64_t total = ov_pcm_total(&vf, -1);
  MonoMixer mixer(rate, total > 0 ? static_cast<std::uint64_t>(total) : 0);
  const std::uint64_t limit = sample_frame_limit(rate);
  char buffer[8192];
  for (;;) {
    int link = 0;
    const long got = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &link);
    if (got == 0) break;
    if (got < 0) return unexpected(vorbis_text(got));
    const vorbis_info* li = ov_info(&vf, link);
    const unsigned channels = li && li->channels > 0 ? static_cast<unsigned>(li->channels) : 1;
    const std::size_t values = static_cast<std::size_t>(got) / 2;
    std::int16_t pcm[sizeof buffer / 2];
    std::memcpy(pcm, buffer, values * 2);
    for (std::size_t i = 0; i + channels <= values; i += channels) {
      std::int32_t sum = 0;
      for (unsigned c = 0; c < channels; ++c) sum += pcm[i + c];
      if (!mixer.add(static_cast<double>(sum) / 32768.0, channels)) return unexpected(longer_text());
    }
    if (mixer.size() > limit) return unexpected(longer_text());
  }
  return mixer.take();
}

}  // namespace

std::uint64_t sample_frame_limit(std::uint32_t sample_rate) noexcept {
  return static_cast<std::uint64_t>(kMaxSampleSeconds) * std::min(sample_rate, kMaxLimitRate);
}

std::string sample_extension(std::string_view path) {
  std::string_view name = final_component(path);
  std::size_t dot = name.rfind('.');
  if (name.empty() || dot == std::string_view::npos || dot == 0) return {};
  std::string ext = base::decode_utf8_lossy(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

bool is_sample_extension(std::string_view path) {
  const std::string ext = sample_extension(path);
  return ext == "wav" || ext == "wave" || ext == "flac" || ext == "ogg";
}

std::string sample_display_name(std::string_view path) {
  std::string_view name = final_component(path);
  return base::decode_utf8_lossy(name.empty() ? path : name);
}

base::Expected<std::vector<std::uint8_t>, std::string> read_pack_sample_file(const std::filesystem::path& pack,
                                                                             std::string_view base,
                                                                             std::string_view path) {
  auto rel = resolve_pack_path(base, path);
  if (!rel) return unexpected(rel.error());
  auto bytes = read_pack_file(pack / *rel);
  if (!bytes) return unexpected(bytes.error().text);
  return std::move(*bytes);
}

base::Expected<DecodedSample, std::string> decode_sample(std::string_view path, std::span<const std::uint8_t> bytes) {
  auto magic = [&](const char* m) { return bytes.size() >= 4 && std::memcmp(bytes.data(), m, 4) == 0; };
  if (magic("OggS")) return decode_ogg(bytes);
  if (magic("fLaC")) return decode_flac(bytes);
  if (magic("RIFF")) return decode_wav(bytes);
  const std::string ext = sample_extension(path);
  if (ext == "wav" || ext == "wave") return decode_wav(bytes);
  if (ext == "flac") return decode_flac(bytes);
  if (ext == "ogg") return decode_ogg(bytes);
  return unexpected(fmt::format("not a WAV, FLAC or Ogg file (.{})", ext));
}

std::int16_t to_sample16(float x) noexcept {
  const double v = std::round(static_cast<double>(x) * 32768.0);
  if (!(v >= -32768.0)) return v != v ? 0 : -32768;
  return static_cast<std::int16_t>(std::min(v, 32767.0));
}

base::Expected<LoadedSample, std::string> load_pack_sample(const std::filesystem::path& pack,
                                                           std::string_view sfz_folder, std::string_view path) {
  const std::string shown = sample_display_name(path);
  auto bytes = read_pack_sample_file(pack, sfz_folder, path);
  if (!bytes) return unexpected(fmt::format("Sample cannot be read: {} ({})", shown, bytes.error()));
  auto decoded = decode_sample(path, *bytes);
  if (!decoded) return unexpected(fmt::format("Sample cannot be decoded: {} ({})", shown, decoded.error()));
  LoadedSample out;
  out.sample_rate = decoded->sample_rate;
  out.frames.resize(decoded->frames.size());
  std::transform(decoded->frames.begin(), decoded->frames.end(), out.frames.begin(), to_sample16);
  return out;
}

}  // namespace chordova::packs
