/*
 * Reads a bank's bytes from a descriptor or a memory block and turns them into little-endian
 * integers, text and sample arrays. The typed reads of BinaryReader go through fill(), which asks
 * the source for an exact number of bytes. The first failure is stored there; from then on the
 * source is left alone and callers get zeros or empty results. Reads that take a size from the
 * data ask can_hold() first, so a known length stops them before they allocate.
 */
#include "fontvoice/binary_reader.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

namespace chordova::fontvoice {

static_assert(std::endian::native == std::endian::little, "sample data is read in place as little-endian");

namespace {
constexpr const char* kEndOfData = "failed to fill whole buffer: the file ended early";
// Reads of unknown-size streams grow their buffers by at most this much at a time.
constexpr uint64_t kChunkBytes = uint64_t{1} << 22;

// Asks for huge pages under the whole 2 MiB pages of a buffer not yet
// touched: a bank of a hundred megabytes then faults in a few dozen times
// instead of tens of thousands. Only a hint: without it the buffer works the same.
void prefer_huge_pages(void* data, size_t bytes) noexcept {
  constexpr uintptr_t kHuge = uintptr_t{1} << 21;
  // Rounds inward to whole 2 MiB pages: a 4 MiB buffer starting at 3 MiB gives begin 4 MiB and end
  // 6 MiB, so one page is advised.
  const auto begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  // A small buffer may contain no whole page; the test then also keeps end - begin from wrapping
  // around.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
}  // namespace

FdSource::FdSource(int fd) : fd_(fd), buffer_(kBufferBytes) {
  struct stat st {};
  // A pipe or other non-regular descriptor leaves left_ empty, meaning the length is unknown. The
  // current offset is subtracted because the descriptor may already have been read in part.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && at <= st.st_size) left_ = static_cast<uint64_t>(st.st_size - at);
  }
}

std::optional<std::string> FdSource::read(std::span<unsigned char> out) {
  if (out.empty()) return std::nullopt;
  // Bytes read ahead come earlier in the file, so they must go out before any new read.
  size_t done = std::min(out.size(), buffered_end_ - buffered_at_);
  std::memcpy(out.data(), buffer_.data() + buffered_at_, done);
  buffered_at_ += done;
  while (done < out.size()) {
    const size_t wanted = out.size() - done;
    // The loop is entered only once the read-ahead is used up, so refilling buffer_ from its start
    // overwrites nothing still owed.
    const bool direct = wanted >= kBufferBytes;
    unsigned char* into = direct ? out.data() + done : buffer_.data();
    const ssize_t got = ::read(fd_, into, direct ? wanted : kBufferBytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::string(std::strerror(errno));
    }
    if (got == 0) return std::string(kEndOfData);
    const auto count = static_cast<size_t>(got);
    if (direct) {
      done += count;
    } else {
      // With 1 byte buffered and 4 wanted, the refill gives 3 bytes and leaves buffered_at_ at 3.
      // A read shorter than wanted leaves both marks equal, an empty buffer, and the loop goes on.
      const size_t taken = std::min(count, wanted);
      std::memcpy(out.data() + done, buffer_.data(), taken);
      done += taken;
      buffered_at_ = taken;
      buffered_end_ = count;
    }
  }
  // Counts bytes handed out, not bytes fetched, so the read-ahead still counts as remaining. The
  // minimum stops a wrap below zero if the file grew after it was measured.
  if (left_) *left_ -= std::min<uint64_t>(*left_, out.size());
  return std::nullopt;
}

std::optional<uint64_t> FdSource::remaining() const { return left_; }

std::optional<std::string> MemorySource::read(std::span<unsigned char> out) {
  if (out.empty()) return std::nullopt;
  // at_ never passes the size, so this subtraction cannot wrap, whereas at_ + out.size() could.
  if (out.size() > bytes_.size() - at_) {
    at_ = bytes_.size();
    return std::string(kEndOfData);
  }
  std::memcpy(out.data(), bytes_.data() + at_, out.size());
  at_ += out.size();
  return std::nullopt;
}

bool BinaryReader::fill(std::span<unsigned char> out) {
  if (error_) {
    std::fill(out.begin(), out.end(), 0);
    return false;
  }
  if (auto failure = source_.read(out)) {
    error_ = SoundFontError::io(std::move(*failure));
    // The source may have written part of the data before failing; clearing it keeps callers from
    // seeing a half-read value.
    std::fill(out.begin(), out.end(), 0);
    return false;
  }
  position_ += out.size();
  return true;
}

bool BinaryReader::can_hold(uint64_t size) {
  if (error_) return false;
  const auto left = source_.remaining();
  if (left && size > *left) {
    error_ = SoundFontError::io(kEndOfData);
    return false;
  }
  // An unknown length also passes; a shortfall then shows up in fill().
  return true;
}

size_t BinaryReader::initial_capacity(uint64_t count) const noexcept {
  constexpr uint64_t kFirstShare = 4096;
  return static_cast<size_t>(source_.remaining() ? count : std::min(count, kFirstShare));
}

uint8_t BinaryReader::u8() {
  unsigned char b[1];
  fill(b);
  return b[0];
}

uint16_t BinaryReader::u16() {
  unsigned char b[2];
  fill(b);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t BinaryReader::u32() {
  unsigned char b[4];
  fill(b);
  // Each byte is widened before its shift, since a byte promoted to int could be shifted into the
  // sign bit by 24.
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

FourCc BinaryReader::fourcc() {
  unsigned char b[4];
  fill(b);
  return FourCc::from_bytes(b);
}

std::string BinaryReader::text(uint64_t size) {
  if (!can_hold(size)) return {};
  std::string raw;
  std::array<unsigned char, 4096> chunk{};
  uint64_t left = size;
  while (left > 0 && !error_) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    if (!fill({chunk.data(), n})) return {};
    raw.append(reinterpret_cast<const char*>(chunk.data()), n);
    left -= n;
  }
  // The cut comes after the whole field is consumed, so the next read starts behind the field
  // wherever its NUL was.
  if (const auto nul = raw.find('\0'); nul != std::string::npos) raw.resize(nul);
  for (char& c : raw) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 9 || b > 126) c = '?';
  }
  return raw;
}

void BinaryReader::skip(uint64_t size) {
  if (!can_hold(size)) return;
  std::array<unsigned char, 4096> chunk{};
  // Sources cannot seek, so skipped bytes are read and dropped, which also keeps position() right.
  while (size > 0 && !error_) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, chunk.size()));
    fill({chunk.data(), n});
    size -= n;
  }
}

WaveData BinaryReader::samples(uint64_t count) {
  if (!can_hold(count * 2)) return {};
  WaveData out;
  if (source_.remaining()) {
    out.resize(static_cast<size_t>(count));
    // Has to come between the resize and the fill, because the fill is what first touches the
    // pages.
    prefer_huge_pages(out.data(), out.size() * 2);
    if (!fill({reinterpret_cast<unsigned char*>(out.data()), out.size() * 2})) return {};
    return out;
  }
  // Unknown length: grow chunk by chunk so a damaged size cannot ask for gigabytes up front.
  uint64_t done = 0;
  while (done < count) {
    const uint64_t n = std::min<uint64_t>(count - done, kChunkBytes / 2);
    // Growing may move the samples, so the destination below is taken from data() afresh on each
    // round.
    out.resize(static_cast<size_t>(done + n));
    if (!fill({reinterpret_cast<unsigned char*>(out.data() + done), static_cast<size_t>(n * 2)})) return {};
    done += n;
  }
  return out;
}

}  // namespace chordova::fontvoice
