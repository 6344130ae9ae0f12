/*
 * Makes random (v4) and time-ordered (v7) UUIDs from the kernel's random source. For v7,
 * UuidV7Sequence::next chooses a millisecond and a 74-bit tail greater than the last pair,
 * tail_to_hex spells the tail as 19 digits, and uuid_v7_text lays them out around the version and
 * variant. The sequence keeps its last pair between calls, so new_uuid_v7 guards the shared one
 * with a mutex.
 */
#include "base/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/time.h"

namespace chordova::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// False when the random source fails.
bool fill_random(std::uint8_t* out, std::size_t len) {
  while (len > 0) {
    // May fill only part of the buffer or be interrupted by a signal, hence the loop.
    ssize_t n = ::getrandom(out, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string bytes_to_hex(const std::uint8_t* bytes, std::size_t len) {
  std::string out;
  out.reserve(len * 2);
  for (std::size_t i = 0; i < len; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 74 bits after the version nibble, as uuid_v7_text reads them from 19
// hex digits: 12 bits, the 2 low bits of the variant digit, 12 bits, 48 bits.
using Tail = unsigned __int128;
constexpr Tail kTailLimit = Tail(1) << 74;

// Splits the tail so that uuid_v7_text puts every bit back in order of weight; a larger tail
// therefore gives a larger text within one millisecond. Bits 62-73 go to digits 0-2, bits 60-61 to
// digit 3 and the low 60 bits to digits 4-18.
std::string tail_to_hex(Tail tail) {
  std::string hex(19, '0');
  // Digits 0-2 (a), digit 3 (variant: only its 2 low bits count), 4-18.
  auto put = [&](int first, int count, Tail value) {
    for (int i = count - 1; i >= 0; --i) {
      hex[static_cast<std::size_t>(first + i)] = kHex[static_cast<unsigned>(value & 0xF)];
      value >>= 4;
    }
  };
  put(4, 15, tail & ((Tail(1) << 60) - 1));
  hex[3] = kHex[static_cast<unsigned>((tail >> 60) & 0x3)];
  put(0, 3, (tail >> 62) & 0xFFF);
  return hex;
}

Tail random_tail(const std::uint8_t* bytes) {
  Tail t = 0;
  // Ten bytes give 80 bits, of which the mask keeps the low 74.
  for (int i = 0; i < 10; ++i) t = (t << 8) | bytes[i];
  return t & (kTailLimit - 1);
}

}  // namespace

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  if (!fill_random(b.data(), b.size())) std::abort();  // no random source: nothing safe to answer
  // Byte 6 gets version 4 in its high nibble, and byte 8 gets 10 as its top two bits, so that
  // digit reads 8, 9, a or b.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string hex = bytes_to_hex(b.data(), b.size());
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

// Gives 20 digits, one more than uuid_v7_text uses. Unlike new_uuid_v4, a failure is left to the
// caller.
std::optional<std::string> random_hex() {
  std::array<std::uint8_t, 10> b{};
  if (!fill_random(b.data(), b.size())) return std::nullopt;
  return bytes_to_hex(b.data(), b.size());
}

std::string uuid_v7_text(std::int64_t ms, std::string_view hex) {
  std::string t = fmt::format("{:012x}", static_cast<std::uint64_t>(ms) & 0xFFFF'FFFF'FFFFull);
  std::string digits;
  // Characters that are not hex digits are skipped, a short input is padded with zeros, and digits
  // after the 19th are ignored.
  for (char c : hex) {
    if (hex_value(c) >= 0) digits += c;
  }
  if (digits.size() < 19) digits.append(19 - digits.size(), '0');
  std::string a = digits.substr(0, 3);
  std::string b = digits.substr(3, 4);
  std::string c = digits.substr(7, 12);
  // Keeps two bits of the digit and sets the variant: 'f' gives (15 & 3) | 8 = 11, which is 'b'.
  char variant = kHex[(hex_value(b[0]) & 3) | 8];
  for (char& ch : a) ch = kHex[hex_value(ch)];
  for (char& ch : b) ch = kHex[hex_value(ch)];
  for (char& ch : c) ch = kHex[hex_value(ch)];
  return fmt::format("{}-{}-7{}-{}{}-{}", t.substr(0, 8), t.substr(8), a, variant, b.substr(1), c);
}

std::string UuidV7Sequence::next(std::int64_t now_ms) {
  std::array<std::uint8_t, 13> bytes{};
  bool have_random = fill_random(bytes.data(), bytes.size());
  std::int64_t ms = std::max<std::int64_t>(0, now_ms);
  Tail tail = have_random ? random_tail(bytes.data()) : 0;
  // Also taken when the clock went back: the last millisecond is reused, so ids keep rising.
  if (ms <= last_ms_) {
    ms = last_ms_;
    // A random step keeps later ids of the same millisecond unguessable.
    std::uint32_t step = 1;
    // The step is 1 to 2^24, from bytes the tail does not use. Without random bytes it is 1, so
    // ids still differ.
    if (have_random) step += (std::uint32_t(bytes[10]) << 16 | std::uint32_t(bytes[11]) << 8 | bytes[12]);
    tail = last_tail_ + step;
    if (tail >= kTailLimit) {
      // The tail is used up, so the sequence moves a millisecond ahead, and later calls count from
      // there until the clock passes it.
      ++ms;
      tail = have_random ? random_tail(bytes.data()) >> 1 : 0;
    }
  } else if (have_random) {
    // Leave room to count up within this millisecond.
    tail >>= 1;
  }
  last_ms_ = ms;
  last_tail_ = tail;
  return uuid_v7_text(ms, tail_to_hex(tail));
}

std::string new_uuid_v7() {
  // One sequence for the whole process.
  static std::mutex mutex;
  static UuidV7Sequence sequence;
  // Read before the lock, so threads may enter with times out of order; next() handles an older
  // time like a clock that went back.
  std::int64_t now = unix_millis_now();
  std::lock_guard<std::mutex> l(mutex);
  return sequence.next(now);
}

}  // namespace chordova::base
