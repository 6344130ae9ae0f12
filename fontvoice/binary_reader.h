// Forward-only reading of a bank file: a byte source that never seeks, and a
// little-endian reader over it that counts what it consumed and keeps the
// first failure, so record readers can read a whole record and check once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include "base/uninitialised_allocator.h"
#include "fontvoice/soundfont_error.h"

namespace chordova::fontvoice {

using WaveData = std::vector<int16_t, base::UninitialisedAllocator<int16_t>>;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills `out` completely or answers the failure's text (end of data or a system error).
  virtual std::optional<std::string> read(std::span<unsigned char> out) = 0;
  // Bytes left when the source knows it (a regular file, memory); lets the
  // reader refuse a declared size that cannot be there before it allocates.
  virtual std::optional<uint64_t> remaining() const = 0;
};

// An open file descriptor, read with read(2); the caller keeps it open. It
// reads ahead: the records' fields, two and four bytes at a time, come out
// of a buffer filled a large read at a time (a call each would cost tens of
// thousands of system calls per bank); large reads go straight to their
// destination.
class FdSource final : public ByteSource {
 public:
  static constexpr size_t kBufferBytes = size_t{1} << 16;

  explicit FdSource(int fd);
  std::optional<std::string> read(std::span<unsigned char> out) override;
  std::optional<uint64_t> remaining() const override;

 private:
  int fd_;
  std::optional<uint64_t> left_;
  std::vector<unsigned char> buffer_;
  size_t buffered_at_ = 0, buffered_end_ = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  std::optional<std::string> read(std::span<unsigned char> out) override;
  std::optional<uint64_t> remaining() const override { return bytes_.size() - at_; }

 private:
  std::span<const unsigned char> bytes_;
  size_t at_ = 0;
};

class BinaryReader {
 public:
  explicit BinaryReader(ByteSource& source) : source_(source) {}

  // After a failure every read answers zeros and nothing more is consumed.
  bool failed() const noexcept { return error_.has_value(); }
  const SoundFontError& error() const { return *error_; }
  uint64_t position() const noexcept { return position_; }

  uint8_t u8();
  int8_t i8() { return static_cast<int8_t>(u8()); }
  uint16_t u16();
  int16_t i16() { return static_cast<int16_t>(u16()); }
  uint32_t u32();
  FourCc fourcc();
  // A fixed-size text field: cut at the first NUL, other bytes outside 9..126 become '?'.
  std::string text(uint64_t size);
  void skip(uint64_t size);
  // `count` little-endian 16-bit samples in one read.
  WaveData samples(uint64_t count);

  // Fails with IoError when fewer than `size` bytes can be left; answers false then.
  bool can_hold(uint64_t size);
  // Records worth reserving for a list of `count`: all when the source's
  // length is known (after can_hold), else a first share, so a damaged size
  // in a stream cannot ask for gigabytes before the data is there.
  size_t initial_capacity(uint64_t count) const noexcept;

 private:
  bool fill(std::span<unsigned char> out);

  ByteSource& source_;
  uint64_t position_ = 0;
  std::optional<SoundFontError> error_;
};

}  // namespace chordova::fontvoice
