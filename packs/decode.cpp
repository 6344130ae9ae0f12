/*
 * Turns the bytes of a WAV, FLAC or Ogg Vorbis sample into one channel at the file's own rate, as
 * floats or as 16-bit values. Both public routes, `decode_sample` and `load_pack_sample`, meet in
 * `decode_as`, which picks a decoder by the first four bytes and then by the extension. Integer
 * samples are scaled so that full scale is 1.0, each frame's channels are averaged by
 * `frame_mean`, and `store` gives the result its final type. WAV knows its length before mixing
 * and fills a sized vector, while FLAC and Ogg push frames through `MonoMixer`, which enforces the
 * length limit. Failures come back as text.
 */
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

// The mean of a frame from the sum of its scaled values: halving and
// quartering are exact, so they need no division.
inline float frame_mean(double sum, unsigned channels) {
  switch (channels) {
    // Zero channels share the mono case, which keeps the division below from ever seeing a zero.
    case 0:
    case 1: return static_cast<float>(sum);
    case 2: return static_cast<float>(sum * 0.5);
    case 4: return static_cast<float>(sum * 0.25);
    default: return static_cast<float>(sum / channels);
  }
}

// The stored form of a mean: the float itself, or the instrument's 16 bits.
template <class T>
T store(float mean) noexcept {
  // `T` is float or `std::int16_t` here. Only the second clamps, so a float WAV value of 1.5 stays
  // 1.5 in one form and becomes 32767 in the other.
  if constexpr (std::is_same_v<T, float>) {
    return mean;
  } else {
    return to_sample16(mean);
  }
}

template <class T>
struct Frames {
  std::uint32_t sample_rate = 0;
  std::vector<T> frames;
};

// Frames mixed down with the limit checked as each frame completes.
template <class T>
class MonoMixer {
 public:
  // `announced` comes from the file's header and is only a hint for the reservation. Capping it at
  // the limit keeps a huge claimed length from reserving huge memory, and 0 (unknown) just lets
  // the vector grow.
  MonoMixer(std::uint32_t rate, std::uint64_t announced) : limit_(sample_frame_limit(rate)) {
    out_.sample_rate = rate;
    out_.frames.reserve(static_cast<std::size_t>(std::min(announced, limit_)));
  }
  // False when the frame would pass the limit.
  bool add(float mean) {
    // Tested before the push, so exactly `limit_` frames fit: at 1000 Hz the 120,000th frame is
    // taken and the 120,001st refused.
    if (out_.frames.size() >= limit_) return false;
    out_.frames.push_back(store<T>(mean));
    return true;
  }
  std::size_t size() const noexcept { return out_.frames.size(); }
  // Moves the frames out, so it must be the last call on the mixer.
  Frames<T> take() { return std::move(out_); }

 private:
  std::uint64_t limit_;
  Frames<T> out_;
};

// ---- WAV

template <class T, unsigned Channels, class Read>
void mix_wav_fixed(const engine::WavStream& w, double scale, Read read, std::vector<T>& out) {
  const std::uint8_t* p = w.data.data();
  const std::size_t width = w.bits / 8u;
  const std::size_t block = w.block_align;
  // The size of `out`, not `w.frames`, sets how many frames are read. The 24-bit case relies on
  // this to stop one frame early.
  const std::size_t n = out.size();
  T* dst = out.data();
  for (std::size_t f = 0; f < n; ++f) {
    // 64 bits wide, so that adding 32-bit samples cannot overflow.
    std::int64_t sum = 0;
    // For 16-bit stereo with 4-byte blocks, the right sample of frame 2 lies at 2 × 4 + 1 × 2 =
    // 10.
    for (unsigned c = 0; c < Channels; ++c) sum += read(p + f * block + c * width);
    // The integer sum is scaled once, not sample by sample: 32767 and 1 add up to 32768, times
    // 2^-15 is 1.0, and half of that is 0.5.
    dst[f] = store<T>(frame_mean(static_cast<double>(sum) * scale, Channels));
  }
}

// Mono and stereo get loops of their own, which the compiler can unroll.
template <class T, class Read>
void mix_wav(const engine::WavStream& w, double scale, Read read, std::vector<T>& out) {
  if (w.channels == 1) return mix_wav_fixed<T, 1>(w, scale, read, out);
  if (w.channels == 2) return mix_wav_fixed<T, 2>(w, scale, read, out);
  const std::uint8_t* p = w.data.data();
  const unsigned channels = w.channels;
  const std::size_t width = w.bits / 8u;
  // Steps by the block size, not by channels × width, as a block need not be exactly filled by its
  // samples.
  for (std::size_t f = 0; f < out.size(); ++f, p += w.block_align) {
    std::int64_t sum = 0;
    for (unsigned c = 0; c < channels; ++c) sum += read(p + c * width);
    out[f] = store<T>(frame_mean(static_cast<double>(sum) * scale, channels));
  }
}

template <class T>
base::Expected<Frames<T>, std::string> decode_wav(Bytes bytes) {
  auto wav = engine::open_wav(bytes);
  if (!wav) return unexpected(wav.error());
  // Checked before the resize below, so an overlong file is refused without its output being
  // allocated.
  if (wav->frames > sample_frame_limit(wav->sample_rate)) return unexpected(longer_text());
  Frames<T> out;
  out.sample_rate = wav->sample_rate;
  // Sized rather than reserved: the mixing loops write by index and take their frame count from
  // this size.
  out.frames.resize(wav->frames);
  const engine::WavStream& w = *wav;
  // Format tag 3 is IEEE float. These values already have a full scale of 1.0, so they are
  // averaged without scaling and may lie beyond ±1.
  if (w.tag == 3) {
    const std::uint8_t* p = w.data.data();
    for (std::size_t f = 0; f < w.frames; ++f, p += w.block_align) {
      double sum = 0;
      for (unsigned c = 0; c < w.channels; ++c) {
        float v;
        // Copied bytewise because the sample data need not be aligned for a float.
        std::memcpy(&v, p + 4 * c, 4);
        sum += v;
      }
      out.frames[f] = store<T>(frame_mean(sum, w.channels));
    }
    return out;
  }
  // The cast to 16 bits supplies the sign: bytes 00 80 make 0x8000, which becomes -32768.
  auto u16 = [](const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | p[1] << 8); };
  auto u32 = [](const std::uint8_t* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
  };
  // Moves bit 23 up to the sign bit and shifts back, copying the sign down: 0x800000 becomes
  // -8388608. The left shift also discards whatever is in the top byte, which is what allows the
  // four-byte loads below.
  auto sign24 = [](std::uint32_t v) { return static_cast<std::int32_t>(v << 8) >> 8; };
  switch (w.bits) {
    // 8-bit WAV is unsigned with its middle at 128, so 0x80 gives 0, 0x00 gives -1.0 and 0xFF
    // gives 127/128.
    case 8: mix_wav(w, 0x1p-7, [](const std::uint8_t* p) { return int{p[0]} - 128; }, out.frames); break;
    case 16: mix_wav(w, 0x1p-15, u16, out.frames); break;
    case 24: {
      // Four-byte loads, whose last byte belongs to the next sample, for all
      // but the last frame; three single bytes there.
      auto packed = [&](const std::uint8_t* p) { return sign24(p[0] | p[1] << 8 | p[2] << 16); };
      // A single frame has no following bytes to load into, and with none at all `w.frames - 1`
      // below would wrap around.
      if (w.frames < 2) {
        mix_wav(w, 0x1p-23, packed, out.frames);
        break;
      }
      auto wide = [&](const std::uint8_t* p) { return sign24(static_cast<std::uint32_t>(u32(p))); };
      std::vector<T> last(1);
      engine::WavStream tail = w;
      // A view of the last frame alone. In a mono file of two frames (6 bytes), frame 0 loads
      // bytes 0 to 3, but a wide load of frame 1 would want bytes 3 to 6, one past the end.
      tail.data = w.data.subspan((w.frames - 1) * w.block_align);
      tail.frames = 1;
      mix_wav(tail, 0x1p-23, packed, last);
      // Shortening the output makes the wide loop stop before the last frame. The capacity
      // remains, so putting the separately mixed frame back needs no reallocation.
      out.frames.pop_back();
      mix_wav(w, 0x1p-23, wide, out.frames);
      out.frames.push_back(last[0]);
      break;
    }
    default:
      // The sample sits in the low three bytes and the top byte is ignored: bytes 00 00 40 00 give
      // 0x400000, times 2^-23 is 0.5.
      if (w.low_24_of_32) {
        mix_wav(w, 0x1p-23, [&](const std::uint8_t* p) { return sign24(static_cast<std::uint32_t>(u32(p))); },
                out.frames);
      } else {
        // All 32 bits count, so 24 valid bits placed high in the word scale correctly too:
        // 0x80000000 is -1.0.
        mix_wav(w, 0x1p-31, u32, out.frames);
      }
  }
  return out;
}

// ---- FLAC

template <class T>
struct FlacState {
  // libFLAC hands this state back to each callback through its `data` pointer. It holds a view, so
  // the input must outlive the decoding.
  Bytes bytes;
  std::size_t read = 0;
  bool have_info = false;
  std::uint32_t rate = 0;
  std::uint64_t announced = 0;
  // Empty until STREAMINFO arrives, since the limit depends on the rate given there.
  std::optional<MonoMixer<T>> mixer;
  // Any text here ends the loop in `decode_flac` and becomes its result.
  std::string error;
};

template <class T>
FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
  auto& s = *static_cast<FlacState<T>*>(data);
  // `read` never passes the end, so the subtraction cannot wrap. Once all bytes are handed out,
  // `n` is 0 and the return below reports the end of the stream.
  const std::size_t n = std::min(*bytes, s.bytes.size() - s.read);
  std::memcpy(buffer, s.bytes.data() + s.read, n);
  s.read += n;
  *bytes = n;
  return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

template <class T>
void flac_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
  auto& s = *static_cast<FlacState<T>*>(data);
  // Only the first STREAMINFO counts; a second would replace the mixer and lose the frames already
  // in it.
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO || s.have_info) return;
  s.have_info = true;
  s.rate = m->data.stream_info.sample_rate;
  s.announced = m->data.stream_info.total_samples;
  s.mixer.emplace(s.rate, s.announced);
}

template <class T>
FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* data) {
  auto& s = *static_cast<FlacState<T>*>(data);
  // Audio arriving before STREAMINFO has no rate, and so no limit to be held to.
  if (!s.mixer) {
    s.error = "no STREAMINFO block";
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  const unsigned channels = frame->header.channels;
  // The depth is read from each frame's header: 16 bits scale by 2^-15, 24 bits by 2^-23.
  const double scale = std::ldexp(1.0, -static_cast<int>(frame->header.bits_per_sample - 1));
  const unsigned n = frame->header.blocksize;
  if (channels == 2) {
    const FLAC__int32* left = buffer[0];
    const FLAC__int32* right = buffer[1];
    for (unsigned i = 0; i < n; ++i) {
      // Widened before adding, because two 32-bit samples can exceed 32 bits.
      if (!s.mixer->add(frame_mean(static_cast<double>(std::int64_t{left[i]} + right[i]) * scale, 2))) {
        // Set before aborting, so that `decode_flac` reports this reason and not merely the
        // decoder's aborted state.
        s.error = longer_text();
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
      }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  for (unsigned i = 0; i < n; ++i) {
    std::int64_t sum = 0;
    // FLAC delivers one array per channel, unlike the interleaved WAV and Ogg data.
    for (unsigned c = 0; c < channels; ++c) sum += buffer[c][i];
    if (!s.mixer->add(frame_mean(static_cast<double>(sum) * scale, channels))) {
      s.error = longer_text();
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

template <class T>
void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
  auto& s = *static_cast<FlacState<T>*>(data);
  // Keeps the first message, as later ones may only follow from it. This callback cannot stop the
  // decoder itself; the loop in `decode_flac` does so on seeing the text.
  if (s.error.empty()) s.error = FLAC__StreamDecoderErrorStatusString[status];
}

template <class T>
base::Expected<Frames<T>, std::string> decode_flac(Bytes bytes) {
  FlacState<T> state;
  state.bytes = bytes;
  // Declared after `state`, so it is destroyed first, while the state its callbacks point to still
  // exists.
  std::unique_ptr<FLAC__StreamDecoder, void (*)(FLAC__StreamDecoder*)> decoder(FLAC__stream_decoder_new(),
                                                                             FLAC__stream_decoder_delete);
  if (!decoder) return unexpected(std::string("the FLAC decoder cannot be made"));
  // The four null callbacks are seek, tell, length and eof: the stream is read once from front to
  // back.
  if (FLAC__stream_decoder_init_stream(decoder.get(), flac_read<T>, nullptr, nullptr, nullptr, nullptr, flac_write<T>,
                                       flac_metadata<T>, flac_error<T>, &state) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return unexpected(std::string("the FLAC decoder cannot start"));
  }
  // Every decode error is fatal: a damaged sample is refused, not shortened.
  while (state.error.empty()) {
    // Handles one metadata block or one audio frame per call. If it fails without an error text,
    // the state read after the loop supplies the message.
    if (!FLAC__stream_decoder_process_single(decoder.get())) break;
    const auto st = FLAC__stream_decoder_get_state(decoder.get());
    if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
  }
  // Read before `finish`, which resets the decoder and with it this state.
  const auto st = FLAC__stream_decoder_get_state(decoder.get());
  FLAC__stream_decoder_finish(decoder.get());
  if (!state.error.empty()) return unexpected(state.error);
  if (st != FLAC__STREAM_DECODER_END_OF_STREAM) return unexpected(std::string(FLAC__StreamDecoderStateString[st]));
  if (!state.mixer) return unexpected(std::string("no STREAMINFO block"));
  // A file cut exactly between two frames contains no broken frame, so only the count shows the
  // loss: 8,192 frames decoded of 20,000 announced is refused. An announced length of 0 means
  // unknown in FLAC and cannot be checked.
  if (state.announced != 0 && state.mixer->size() < state.announced) {
    return unexpected(std::string("the stream ends before its announced length"));
  }
  return state.mixer->take();
}

// ---- Ogg Vorbis

struct MemoryFile {
  Bytes bytes;
  // Stays between 0 and the size of `bytes`; `ogg_read` subtracts without a check of its own and
  // depends on it.
  std::size_t at = 0;
};

size_t ogg_read(void* out, size_t size, size_t count, void* data) {
  auto& f = *static_cast<MemoryFile*>(data);
  if (size == 0) return 0;
  // Follows `fread` and counts whole items only: with 10 bytes left and items of 4, it copies 8
  // bytes and returns 2.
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
  // The end itself is a valid position, which vorbisfile seeks to when measuring the file. A
  // refused seek leaves the position unchanged.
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

// Whether the file ends with the page that closes its stream. The decoder
// reads a file cut short without a word, as a shorter sound (or none);
// bytes after that page that are no Ogg page at all are left to it.
bool ends_with_its_last_page(Bytes bytes) {
  std::size_t at = 0;
  bool closed = false;
  while (at < bytes.size()) {
    const std::size_t left = bytes.size() - at;
    // No page starts here. After a closing page, four or more foreign bytes are accepted, but one
    // to three are refused, since they could be the start of a further page that was cut.
    if (left < 4 || std::memcmp(bytes.data() + at, "OggS", 4) != 0) return left >= 4 && closed;
    if (left < 27) return false;
    // An Ogg page has a 27-byte fixed header whose last byte counts the segments; a table of that
    // many lengths follows.
    const std::size_t segments = bytes[at + 26];
    if (left < 27 + segments) return false;
    std::size_t page = 27 + segments;
    // The payload is the sum of the table. Two segments of 255 and 10 bytes make a page of 27 + 2
    // + 265 = 294 bytes.
    for (std::size_t i = 0; i < segments; ++i) page += bytes[at + 27 + i];
    if (left < page) return false;
    // Overwritten by each page, so the last one decides, also where several streams are chained.
    closed = (bytes[at + 5] & 0x04) != 0;  // end of stream
    at += page;
  }
  // Empty input arrives here with `closed` still false.
  return closed;
}

template <class T>
base::Expected<Frames<T>, std::string> decode_ogg(Bytes bytes) {
  MemoryFile file{bytes};
  OggVorbis_File vf;
  // No close callback, as the bytes belong to the caller.
  const ov_callbacks callbacks{ogg_read, ogg_seek, nullptr, ogg_tell};
  if (int r = ov_open_callbacks(&file, &vf, nullptr, 0, callbacks); r < 0) return unexpected(vorbis_text(r));
  struct Closer {
    OggVorbis_File* vf;
    // Made only after a successful open, and clears the decoder on every return below.
    ~Closer() { ov_clear(vf); }
  } closer{&vf};
  // Comes after the open, so that data which is no Vorbis at all is reported as such and not as
  // cut short.
  if (!ends_with_its_last_page(bytes)) return unexpected(std::string("the Ogg stream is cut short"));
  const vorbis_info* info = ov_info(&vf, -1);
  if (!info || info->rate <= 0 || info->channels <= 0) return unexpected(std::string("invalid Vorbis stream"));
  const auto rate = static_cast<std::uint32_t>(std::min<long>(info->rate, UINT32_MAX));
  const ogg_int64_t total = ov_pcm_total(&vf, -1);
  // A negative total is an error code; it becomes 0 and merely costs the reservation.
  MonoMixer<T> mixer(rate, total > 0 ? static_cast<std::uint64_t>(total) : 0);
  const std::uint64_t limit = sample_frame_limit(rate);
  std::int16_t pcm[4096];
  for (;;) {
    int link = 0;
    // 16-bit little-endian signed samples, interleaved, one packet at most.
    const long got = ov_read(&vf, reinterpret_cast<char*>(pcm), sizeof pcm, 0, 2, 1, &link);
    if (got == 0) break;
    // Gaps in the data (`OV_HOLE`) count as failures too, although vorbisfile could carry on past
    // them.
    if (got < 0) return unexpected(vorbis_text(got));
    // A chained file may change its channel count between links, so it is looked up for the link
    // just read.
    const vorbis_info* li = ov_info(&vf, link);
    const unsigned channels = li && li->channels > 0 ? static_cast<unsigned>(li->channels) : 1;
    // `got` counts bytes, and each value takes two.
    const std::size_t values = static_cast<std::size_t>(got) / 2;
    for (std::size_t i = 0; i + channels <= values; i += channels) {
      // 32 bits suffice: Vorbis has at most 255 channels, and 255 × 32768 is about 8.4 million.
      std::int32_t sum = 0;
      for (unsigned c = 0; c < channels; ++c) sum += pcm[i + c];
      if (!mixer.add(frame_mean(static_cast<double>(sum) * 0x1p-15, channels))) return unexpected(longer_text());
    }
    if (mixer.size() > limit) return unexpected(longer_text());
  }
  return mixer.take();
}

template <class T>
base::Expected<Frames<T>, std::string> decode_as(std::string_view path, Bytes bytes) {
  // Fewer than four bytes match no marker and leave the choice to the extension.
  auto magic = [&](const char* m) { return bytes.size() >= 4 && std::memcmp(bytes.data(), m, 4) == 0; };
  if (magic("OggS")) return decode_ogg<T>(bytes);
  if (magic("fLaC")) return decode_flac<T>(bytes);
  if (magic("RIFF")) return decode_wav<T>(bytes);
  // Content without a known marker still goes to the decoder its name suggests, whose own refusal
  // tells more than a general one.
  const std::string ext = sample_extension(path);
  if (ext == "wav" || ext == "wave") return decode_wav<T>(bytes);
  if (ext == "flac") return decode_flac<T>(bytes);
  if (ext == "ogg") return decode_ogg<T>(bytes);
  return unexpected(fmt::format("not a WAV, FLAC or Ogg file (.{})", ext));
}

}  // namespace

std::uint64_t sample_frame_limit(std::uint32_t sample_rate) noexcept {
  // 48,000 Hz allows 5,760,000 frames. The cap on the rate holds the count at 46,080,000 however
  // high a rate the header claims.
  return static_cast<std::uint64_t>(kMaxSampleSeconds) * std::min(sample_rate, kMaxLimitRate);
}

std::string sample_extension(std::string_view path) {
  std::string_view name = base::last_path_component(path).value_or(std::string_view());
  std::size_t dot = name.rfind('.');
  // ".wav" is a name without an extension. "a." passes this test but has nothing after its dot, so
  // it yields an empty text as well.
  if (name.empty() || dot == std::string_view::npos || dot == 0) return {};
  std::string ext = base::decode_utf8_lossy(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

bool is_sample_extension(std::string_view path) {
  // Judges the name alone, so it can refuse a file that `decode_as` would accept by content, such
  // as WAV data named "noise.mp3".
  const std::string ext = sample_extension(path);
  return ext == "wav" || ext == "wave" || ext == "flac" || ext == "ogg";
}

std::string sample_display_name(std::string_view path) {
  std::string_view name = base::last_path_component(path).value_or(std::string_view());
  return base::decode_utf8_lossy(name.empty() ? path : name);
}

base::Expected<std::vector<std::uint8_t>, std::string> read_pack_sample_file(const std::filesystem::path& pack,
                                                                             std::string_view base,
                                                                             std::string_view path) {
  // Resolved first, because this step refuses paths that lead out of the pack; only its result is
  // joined to the pack folder.
  auto rel = resolve_pack_path(base, path);
  if (!rel) return unexpected(rel.error());
  auto bytes = read_pack_file(pack / *rel);
  if (!bytes) return unexpected(bytes.error().text);
  return std::move(*bytes);
}

base::Expected<DecodedSample, std::string> decode_sample(std::string_view path, std::span<const std::uint8_t> bytes) {
  auto decoded = decode_as<float>(path, bytes);
  if (!decoded) return unexpected(std::move(decoded.error()));
  return DecodedSample{decoded->sample_rate, std::move(decoded->frames)};
}

std::int16_t to_sample16(float x) noexcept {
  // x × 32768 is exact in double, and so is adding a half before truncating
  // toward zero: halves go away from zero without a call to round(). Written
  // without branches so that the loops that call it vectorise.
  double v = static_cast<double>(x) * 32768.0;
  // NaN is the one value unequal to itself and becomes silence. This must come before the clamp
  // and the cast, which have no meaningful result for it.
  v = v == v ? v : 0.0;
  // Clamped before the half is added: 32767.5 and -32768.5 then truncate to the two limits, so the
  // cast cannot overflow.
  v = std::min(std::max(v, -32768.0), 32767.0);
  // 1.49 becomes 1.99 and truncates to 1, while 0.5 becomes 1.0 and gives 1, and -0.5 likewise
  // gives -1.
  return static_cast<std::int16_t>(v + std::copysign(0.5, v));
}

base::Expected<LoadedSample, std::string> load_pack_sample(const std::filesystem::path& pack,
                                                           std::string_view sfz_folder, std::string_view path) {
  // Used for this one load only; callers loading many samples pass their own buffer to the
  // overload.
  ReadBuffer scratch;
  return load_pack_sample(pack, sfz_folder, path, scratch);
}

base::Expected<LoadedSample, std::string> load_pack_sample(const std::filesystem::path& pack,
                                                           std::string_view sfz_folder, std::string_view path,
                                                           ReadBuffer& scratch) {
  // Prepared up front because each failure message below names the sample.
  const std::string shown = sample_display_name(path);
  auto rel = resolve_pack_path(sfz_folder, path);
  if (!rel) return unexpected(fmt::format("Sample cannot be read: {} ({})", shown, rel.error()));
  if (auto r = read_pack_file_into(pack / *rel, scratch); !r) {
    return unexpected(fmt::format("Sample cannot be read: {} ({})", shown, r.error().text));
  }
  // Decoded straight to 16 bits: each frame's mean converted as it completes.
  auto decoded = decode_as<std::int16_t>(path, scratch);
  if (!decoded) return unexpected(fmt::format("Sample cannot be decoded: {} ({})", shown, decoded.error()));
  // The frames are a vector of their own, not a view of `scratch`, so the buffer can be reused at
  // once.
  return LoadedSample{std::move(decoded->frames), decoded->sample_rate};
}

}  // namespace chordova::packs
