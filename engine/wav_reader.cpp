/*
 * Walks the chunks of a RIFF file, validates its format and converts stored samples to floats.
 * open_wav returns a view into the caller's bytes, which must outlive the stream; read_wav uses
 * that view to fill a buffer of its own. All checks happen while opening, which is why
 * WavStream::sample can decode without reporting errors. The walk ends at the first data chunk, so
 * a fmt chunk has to come before it.
 */
#include "engine/wav_reader.h"

#include <algorithm>
#include <cstring>

namespace chordova::engine {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before shifting so that a high top byte does not reach the sign bit of an
// int.
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The caller must already have checked that size bytes are present at p.
base::Expected<WavStream, std::string> read_format(const std::uint8_t* p, std::uint32_t size) {
  if (size < 16) return base::unexpected(std::string("fmt chunk too short"));
  WavStream f;
  f.tag = u16(p);
  f.channels = u16(p + 2);
  f.sample_rate = u32(p + 4);
  f.block_align = u16(p + 12);
  f.bits = u16(p + 14);
  const bool extensible = f.tag == kFormatExtensible;
  if (extensible) {
    // The sub-format GUID fills bytes 24 to 39, hence 40.
    if (size < 40) return base::unexpected(std::string("extensible fmt chunk too short"));
    // The sub-format GUID starts with the plain format code. The valid bits
    // (p + 18) sit in the high part of the container, so the container's
    // width alone scales the value.
    f.tag = u16(p + 24);
  }
  // A non-zero channel count, with the width and alignment checks below, guarantees a non-zero
  // block_align, which open_wav divides by.
  if (f.channels == 0) return base::unexpected(std::string("no channels"));
  if (f.sample_rate == 0) return base::unexpected(std::string("sample rate 0"));
  if (f.tag == kFormatPcm) {
    if (f.bits != 8 && f.bits != 16 && f.bits != 24 && f.bits != 32) {
      return base::unexpected("unsupported bits per sample " + std::to_string(f.bits));
    }
  } else if (f.tag == kFormatFloat) {
    if (f.bits != 32) return base::unexpected("unsupported float width " + std::to_string(f.bits));
  } else {
    return base::unexpected("unsupported format " + std::to_string(f.tag));
  }
  const std::uint32_t block = f.block_align;
  // For 24-bit stereo, a block of 6 is packed samples and a block of 8 is 4-byte containers. Any
  // other block is refused.
  if (!extensible && f.tag == kFormatPcm && f.bits == 24 && block == 4u * f.channels) {
    // 24 bits declared over 4-byte blocks: the low 24 bits of each container.
    f.low_24_of_32 = true;
    // Makes sample() step 4 bytes per channel and take its 32-bit branch, where the flag selects
    // the low bits.
    f.bits = 32;
  } else if (block != f.bits / 8u * f.channels) {
    return base::unexpected(std::string("block alignment does not match the format"));
  }
  return f;
}

}  // namespace

// Does no bounds check: frame must be below frames and channel below channels. In 16-bit stereo,
// frame 3 channel 1 lies at 3 * 4 + 2 = 14.
float WavStream::sample(std::size_t frame, std::uint16_t channel) const noexcept {
  const std::uint8_t* p = data.data() + frame * block_align + channel * (bits / 8u);
  if (tag == kFormatFloat) {
    float v;
    // Copying avoids a misaligned read, since the data can start at any address. Float values are
    // not clamped to -1..1.
    std::memcpy(&v, p, 4);
    return v;
  }
  switch (bits) {
    // Silence is 128: 0 gives -1.0 and 255 gives 127 / 128.
    case 8: return static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
    case 16: return static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
    case 24: {
      std::int32_t v = static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16);
      // Extends the sign from bit 23: 0x800000 becomes -8388608, which scales to -1.0.
      if (v & 0x800000) v -= 0x1000000;
      return static_cast<float>(v) / 8388608.0f;
    }
    default: {
      const std::int32_t v = static_cast<std::int32_t>(u32(p));
      if (low_24_of_32) {
        // The top byte is masked off, so its contents never affect the value.
        std::int32_t low = v & 0xFFFFFF;
        if (low & 0x800000) low -= 0x1000000;
        return static_cast<float>(low) / 8388608.0f;
      }
      return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
  }
}

base::Expected<WavStream, std::string> open_wav(std::span<const std::uint8_t> bytes) {
  using base::unexpected;
  // The length test comes first so that neither comparison reads past a short input. The RIFF size
  // field is not consulted; the span's length sets the limit.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return unexpected(std::string("not a RIFF/WAVE file"));
  }
  std::size_t pos = 12;
  bool have_format = false;
  WavStream format;
  // Fewer than 8 trailing bytes cannot hold a chunk header and are ignored.
  while (pos + 8 <= bytes.size()) {
    const std::uint8_t* header = bytes.data() + pos;
    const std::uint32_t size = u32(header + 4);
    const std::size_t body = pos + 8;
    const std::size_t available = bytes.size() - body;
    if (std::memcmp(header, "fmt ", 4) == 0) {
      if (size > available) return unexpected(std::string("fmt chunk past the end of the file"));
      auto f = read_format(bytes.data() + body, size);
      if (!f) return unexpected(f.error());
      // A later fmt chunk ahead of the data replaces an earlier one.
      format = *f;
      have_format = true;
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (!have_format) return unexpected(std::string("data chunk before fmt chunk"));
      // A file that ends inside its data is damaged, not a shorter sound.
      if (size > available) return unexpected(std::string("data chunk past the end of the file"));
      // A partial last frame is dropped: 10 bytes at block_align 4 give 2 frames and an 8-byte
      // view.
      format.frames = size / format.block_align;
      format.data = bytes.subspan(body, format.frames * format.block_align);
      return format;
    }
    // Chunks are padded to even length, so a 5-byte body advances by 6; without the pad the next
    // header would be read one byte early.
    pos = body + size + (size & 1u);
  }
  return unexpected(std::string(have_format ? "no data chunk" : "no fmt chunk"));
}

base::Expected<WavData, std::string> read_wav(std::span<const std::uint8_t> bytes) {
  auto stream = open_wav(bytes);
  if (!stream) return base::unexpected(stream.error());
  WavData out;
  out.sample_rate = stream->sample_rate;
  out.channels = stream->channels;
  out.samples.resize(stream->frames * stream->channels);
  std::size_t i = 0;
  for (std::size_t f = 0; f < stream->frames; ++f) {
    // Channels vary fastest, so stereo frame f, channel c lands at index f * 2 + c.
    for (std::uint16_t c = 0; c < stream->channels; ++c) out.samples[i++] = stream->sample(f, c);
  }
  return out;
}

}  // namespace chordova::engine
