/*
 * Decodes, trims, counts and lower-cases UTF-8 text. Most of it rests on decode_one, which reads
 * one scalar at a time and, on bad bytes, says how many to skip, so callers can stop, reject or
 * substitute. Lower-casing goes through UTF-16 for ICU and back through append_utf8. The functions
 * that return views point into the caller's text, which must outlive them.
 */
#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

namespace chordova::base {
namespace {

// Decodes one scalar at `i`; returns its length, or 0 when the bytes at `i`
// start no valid sequence. `bad_len` gets the length of the maximal subpart.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& out, std::size_t& bad_len) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  bad_len = 1;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t need;
  // Only the second byte has a narrower range than 80..BF. The limits rule out overlong forms
  // after E0 and F0, surrogates after ED, and values above U+10FFFF after F4.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    out = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    out = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    out = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad_len = k;
      return 0;
    }
    unsigned char b = byte(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The k bytes before the offending one form the bad part, and that byte is looked at afresh.
      // For E2 82 'z', k is 2, so two bytes are skipped and 'z' survives.
      bad_len = k;
      return 0;
    }
    out = (out << 6) | (b & 0x3F);
  }
  return need + 1;
}

// Picks the shortest form and puts six bits in each continuation byte: U+00E9 gives C3 (C0 | 3)
// and A9 (80 | 29). It does not check for surrogates or values above U+10FFFF.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Scalars of valid UTF-8 text, for the helpers that take valid input.
std::vector<std::pair<char32_t, std::size_t>> scalars(std::string_view s) {
  // Each entry pairs a scalar with the byte offset where it starts. Bad bytes yield U+FFFD and
  // still advance by at least one, so the loop ends.
  std::vector<std::pair<char32_t, std::size_t>> out;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    std::size_t bad;
    std::size_t n = decode_one(s, i, c, bad);
    if (n == 0) {
      out.emplace_back(0xFFFD, i);
      i += bad;
    } else {
      out.emplace_back(c, i);
      i += n;
    }
  }
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t c;
    std::size_t bad;
    std::size_t n = decode_one(bytes, i, c, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    char32_t c;
    std::size_t bad;
    std::size_t n = decode_one(text, begin, c, bad);
    // The n == 0 test must come first, because `c` holds no usable scalar after a failed decode.
    if (n == 0 || !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) break;
    begin += n;
  }
  while (end > begin) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    // Goes back over continuation bytes to at most four bytes before `end`, the longest sequence,
    // and not past `begin`.
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4)
      --start;
    char32_t c;
    std::size_t bad;
    std::size_t n = decode_one(text, start, c, bad);
    // The sequence must end exactly at `end`. For a space followed by a stray 80, start lands on
    // the space but n is 1 and not 2, so trimming stops and both bytes stay.
    if (n != end - start || !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE))
      break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Counts the bytes that are not continuation bytes, since each valid sequence has exactly one: C3
// A9 counts once.
std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char b : text)
    if ((b & 0xC0) != 0x80) ++count;
  return count;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t c;
    std::size_t bad;
    std::size_t n = decode_one(bytes, i, c, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string to_lower_full(std::string_view text) {
  std::u16string src;
  src.reserve(text.size());
  for (auto [c, pos] : scalars(text)) {
    (void)pos;
    if (c < 0x10000) {
      src += static_cast<char16_t>(c);
    } else {
      // D7C0 is D800 less 0x40, which takes off the 0x10000 offset in the same addition. U+10400
      // gives D7C0 + 41 = D801, then DC00.
      src += static_cast<char16_t>(0xD7C0 + (c >> 10));
      src += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
  }
  // Lower-casing can lengthen text, so a little spare room usually avoids a second pass.
  std::u16string dst(src.size() + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = u_strToLower(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                             reinterpret_cast<const UChar*>(src.data()),
                             static_cast<int32_t>(src.size()), "", &status);
  // On overflow ICU reports the length it needs. The status has to be reset before the second
  // call, as ICU functions do nothing when handed a failure status.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dst.assign(static_cast<std::size_t>(len), u'\0');
    status = U_ZERO_ERROR;
    len = u_strToLower(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                       reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()),
                       "", &status);
  }
  // Any remaining failure returns the text unchanged.
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  out.reserve(static_cast<std::size_t>(len));
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U16_NEXT(dst.data(), i, len, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

std::optional<std::string_view> last_path_component(std::string_view path) {
  std::string_view last;
  bool any = false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    // When the last part ends at path.size(), this moves start beyond it and ends the loop.
    start = end + 1;
    if (part.empty() || part == ".") continue;
    last = part;
    any = true;
  }
  // Only a final ".." gives no answer; earlier ones are passed over as ordinary parts, so "a/../b"
  // gives "b".
  if (!any || last == "..") return std::nullopt;
  return last;
}

}  // namespace chordova::base
