/*
 * Replaces the home folder and user names in a text, in four passes that each feed the next. The
 * home folder goes first, then the names after the three users' folder prefixes. Both kinds of
 * pass copy the text piece by piece and use the same test of name characters to decide where a
 * name ends, decoding UTF-8 for it one scalar at a time.
 */
#include "base/anonymize.h"

#include <unicode/uchar.h>

namespace chordova::base {
namespace {

// The scalar starting at `i` in valid-or-not UTF-8 and its length; a bad byte
// counts as one non-name unit.
std::pair<char32_t, std::size_t> scalar_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = b(i);
  // The leading bits give the length: for "ö", bytes C3 B6, C3 shifted right by five is 6, so two
  // bytes. The loop below then joins 3 and 0x36 into U+00F6. A stray continuation byte gets length
  // 0.
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (b(i + k) & 0x3F);
  }
  return {c, len};
}

std::size_t name_run(std::string_view s, std::size_t i) {
  std::size_t j = i;
  while (j < s.size()) {
    auto [c, len] = scalar_at(s, j);
    if (!is_name_character(c)) break;
    j += len;
  }
  return j - i;
}

// `home` must not be empty: an empty one would be found at `pos` without moving on, and the loop
// would not end.
std::string replace_home(std::string_view text, std::string_view home) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(home, pos);
    if (hit == std::string_view::npos) break;
    std::size_t after = hit + home.size();
    out.append(text.substr(pos, hit - pos));
    // With home "/Users/jo", the hit in "/Users/joan" is followed by "a", so it belongs to a
    // longer name and is copied unchanged for the later passes.
    if (after < text.size() && is_name_character(scalar_at(text, after).first)) {
      out.append(home);
    } else {
      out.append("~");
    }
    pos = after;
  }
  out.append(text.substr(pos));
  return out;
}

std::string replace_user_names(std::string_view text, std::string_view pattern,
                               std::string_view kept) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(pattern, pos);
    if (hit == std::string_view::npos) break;
    std::size_t start = hit + pattern.size();
    std::size_t run = name_run(text, start);
    out.append(text.substr(pos, start - pos));
    std::string_view name = text.substr(start, run);
    // An empty run, as in "/Users//x", has no name to hide and gets no mark.
    if (name.empty() || name == kept) {
      out.append(name);
    } else {
      out.append("\xE2\x80\xA6");
    }
    pos = start + run;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

bool is_name_character(char32_t c) {
  if (c == '-' || c == '.' || c == '_') return true;
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  // Catches numerals that are not alphabetic, such as the superscript "²".
  auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string anonymize_path(std::string_view text, const std::optional<std::string>& home) {
  // This must precede the other passes: once "/Users/jo" had become "/Users/…", the home folder
  // could no longer be found.
  std::string out = home && !home->empty() ? replace_home(text, *home) : std::string(text);
  out = replace_user_names(out, "/Users/", "Shared");
  out = replace_user_names(out, "\\Users\\", "Public");
  // The empty `kept` means that no name is spared here.
  out = replace_user_names(out, "/home/", "");
  return out;
}

}  // namespace chordova::base
