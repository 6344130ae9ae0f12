/*
 * Writes and reads WAV files with 16-bit integer or 32-bit float samples, handed over as
 * interleaved floats. A writer starts with a header for zero frames, appends samples while
 * counting frames, and on finishing goes back to overwrite the header with the true sizes. Until
 * then a reader finds a file without samples. Reading loads the whole file, walks its chunks and
 * returns the first data chunk that follows a supported format. Errors come back as text, and a
 * writer owns its open file until it is finished, moved from or destroyed.
 */
#include "platform/audio/wav_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace chordova::platform::audio {

namespace {

using base::unexpected;

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
// 12 bytes of RIFF and WAVE, 8 + 16 for the format chunk and 8 for the data chunk's head. Samples
// begin right after.
constexpr std::size_t kHeaderBytes = 44;

void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

// Lowest byte first on any host: 44100 is 0xAC44 and becomes 44 AC 00 00.
void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t get_u16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

std::uint32_t get_u32(const std::uint8_t* at) {
  // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
         std::uint32_t{at[3]} << 24;
}

std::uint16_t bytes_per_sample(WavEncoding encoding) { return encoding == WavEncoding::Pcm16 ? 2 : 4; }

// The RIFF header with the sizes for `frames` frames.
std::array<std::uint8_t, kHeaderBytes> header(std::uint32_t rate, std::uint16_t channels,
                                              WavEncoding encoding, std::uint64_t frames) {
  std::array<std::uint8_t, kHeaderBytes> h{};
  const std::uint16_t sample_bytes = bytes_per_sample(encoding);
  const std::uint16_t block = static_cast<std::uint16_t>(sample_bytes * channels);
  // Capped so that 36 + data still fits the 32-bit RIFF size. For 100 stereo frames of Pcm16 the
  // block is 4, data is 400 and the RIFF size 436.
  const std::uint64_t data = std::min<std::uint64_t>(frames * block, 0xFFFFFFFFu - 36);
  std::memcpy(h.data(), "RIFF", 4);
  put_u32(h.data() + 4, static_cast<std::uint32_t>(36 + data));
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put_u32(h.data() + 16, 16);
  put_u16(h.data() + 20, encoding == WavEncoding::Pcm16 ? kFormatPcm : kFormatFloat);
  put_u16(h.data() + 22, channels);
  put_u32(h.data() + 24, rate);
  put_u32(h.data() + 28, rate * block);
  put_u16(h.data() + 32, block);
  put_u16(h.data() + 34, static_cast<std::uint16_t>(sample_bytes * 8));
  std::memcpy(h.data() + 36, "data", 4);
  put_u32(h.data() + 40, static_cast<std::uint32_t>(data));
  return h;
}

// Reads errno, so callers build the text before any cleanup, such as fclose, that could change it.
std::string failure(const std::filesystem::path& path, const char* what) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

// Needs file_ to start out null, since the assignment finishes whatever file is already held.
WavWriter::WavWriter(WavWriter&& other) noexcept { *this = std::move(other); }

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this != &other) {
    if (file_) (void)finish();
    // Leaves the source without a file, so its destructor does not finish and close the same one
    // again.
    file_ = std::exchange(other.file_, nullptr);
    path_ = std::move(other.path_);
    channels_ = other.channels_;
    encoding_ = other.encoding_;
    frames_ = other.frames_;
    rate_ = other.rate_;
    pcm_ = std::move(other.pcm_);
  }
  return *this;
}

WavWriter::~WavWriter() {
  // An error is dropped here; a caller who wants to know of it calls finish() first.
  if (file_) (void)finish();
}

base::Expected<WavWriter, std::string> WavWriter::create(const std::filesystem::path& path,
                                                         std::uint32_t sample_rate,
                                                         std::uint16_t channels, WavEncoding encoding) {
  if (sample_rate == 0 || channels == 0) return unexpected(std::string("a WAV file needs a rate and channels"));
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return unexpected(failure(path, "cannot create"));
  // Reserves the header's 44 bytes, so finish() can fill in the sizes without moving any samples.
  const auto h = header(sample_rate, channels, encoding, 0);
  if (std::fwrite(h.data(), 1, h.size(), file) != h.size()) {
    std::string text = failure(path, "cannot write");
    std::fclose(file);
    return unexpected(std::move(text));
  }
  WavWriter writer;
  writer.file_ = file;
  writer.path_ = path;
  writer.channels_ = channels;
  writer.encoding_ = encoding;
  writer.rate_ = sample_rate;
  return writer;
}

base::Expected<void, std::string> WavWriter::write(std::span<const float> samples) {
  if (!file_) return unexpected(std::string("the WAV file is closed"));
  // Only whole frames are written: 5 stereo samples make 2 frames, and the fifth is dropped, not
  // kept for the next call.
  const std::size_t frames = samples.size() / channels_;
  samples = samples.first(frames * channels_);
  std::size_t written = 0;
  if (encoding_ == WavEncoding::Float32) {
    // Little-endian hosts only (x86-64, arm64).
    written = std::fwrite(samples.data(), sizeof(float), samples.size(), file_);
  } else {
    pcm_.resize(samples.size());
    std::transform(samples.begin(), samples.end(), pcm_.begin(), [](float s) {
      // NaN and infinities become silence, as lround has no usable result for them. 1.0 gives
      // 32767, -1.0 gives -32767 and 0.5 gives 16384.
      const float v = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
      return static_cast<std::int16_t>(std::lround(v * 32767.0f));
    });
    written = std::fwrite(pcm_.data(), sizeof(std::int16_t), pcm_.size(), file_);
  }
  if (written != samples.size()) return unexpected(failure(path_, "cannot write"));
  frames_ += frames;
  return {};
}

base::Expected<void, std::string> WavWriter::finish() {
  if (!file_) return {};
  // Cleared first, so the file is closed once even if the header cannot be written, and a second
  // finish() does nothing.
  std::FILE* file = std::exchange(file_, nullptr);
  const auto h = header(rate_, channels_, encoding_, frames_);
  bool ok = std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), file) == h.size();
  std::string text = ok ? std::string() : failure(path_, "cannot write");
  // fclose flushes what is still buffered, so a full disk may show only here. An earlier error
  // keeps its text.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    text = failure(path_, "cannot close");
  }
  if (!ok) return unexpected(std::move(text));
  return {};
}

base::Expected<WavData, std::string> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return unexpected(failure(path, "cannot open"));
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string name = path.string();
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return unexpected(name + " is not a WAV file");
  }
  WavData out;
  bool have_format = false;
  std::uint16_t bits = 0;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::uint8_t* chunk = bytes.data() + at;
    const std::uint32_t size = get_u32(chunk + 4);
    const std::size_t body = at + 8;
    // The loop condition ensures body does not exceed the file's size, so the subtraction cannot
    // wrap.
    if (size > bytes.size() - body) return unexpected(name + " has a truncated chunk");
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      const std::uint16_t format = get_u16(chunk + 8);
      out.channels = get_u16(chunk + 10);
      out.sample_rate = get_u32(chunk + 12);
      bits = get_u16(chunk + 22);
      if (format == kFormatPcm && bits == 16) {
        out.encoding = WavEncoding::Pcm16;
      } else if (format == kFormatFloat && bits == 32) {
        out.encoding = WavEncoding::Float32;
      } else {
        return unexpected(name + " has an unsupported sample format");
      }
      if (out.channels == 0) return unexpected(name + " has no channels");
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return unexpected(name + " has data before its format");
      const std::uint8_t* data = bytes.data() + body;
      // Never zero: an accepted format has 16 or 32 bits, and zero channels were refused.
      const std::size_t block = std::size_t{bits / 8u} * out.channels;
      // Rounds down to whole frames: 10 bytes at a block of 4 give 2 frames, so 4 stereo samples.
      const std::size_t count = size / block * out.channels;
      out.samples.resize(count);
      for (std::size_t i = 0; i < count; ++i) {
        if (out.encoding == WavEncoding::Pcm16) {
          // The cast restores the sign. Dividing by 32768 maps -32768 to exactly -1.0, while a
          // written 1.0 returns as 32767 / 32768, just below it.
          out.samples[i] = static_cast<std::int16_t>(get_u16(data + 2 * i)) / 32768.0f;
        } else {
          const std::uint32_t u = get_u32(data + 4 * i);
          std::memcpy(&out.samples[i], &u, 4);
        }
      }
      return out;
    }
    // Chunks start at even offsets, so an odd size is followed by a pad byte: a 5-byte body at 20
    // puts the next chunk at 26.
    at = body + size + (size & 1);
  }
  return unexpected(name + " has no data");
}

}  // namespace chordova::platform::audio
