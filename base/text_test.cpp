/*
 * Checks the text helpers with tables of input and expected output, mostly at the edges of
 * Unicode: malformed sequences, characters that look like white space but lack the property, and
 * case mappings that change length. Where a table has names, a failure prints the name of the
 * case.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace chordova::base {
namespace {

// In the case with invalid bytes both outer spaces go, but FF decodes to nothing and so stays,
// from either side.
TEST(TrimWhiteSpace, TrimsTheUnicodePropertyOnly) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"ascii", " \t\r\n a b \n", "a b"},
      {"no-break space and ideographic space", "\u00A0\u3000x\u3000\u00A0", "x"},
      {"line and paragraph separators, NEL", "\u2028\u0085x\u2029", "x"},
      {"zero width space is not white space", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"byte order mark is not white space", "\uFEFFx", "\uFEFFx"},
      {"inner space kept", "\u2003a\u2003b\u2003", "a\u2003b"},
      {"all white", " \u00A0 ", ""},
      {"empty", "", ""},
      {"invalid bytes stop trimming", " \xFF ", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.name;
}

TEST(ScalarCount, CountsScalarsNotBytes) {
  EXPECT_EQ(scalar_count(""), 0u);
  EXPECT_EQ(scalar_count("abc"), 3u);
  // Two, three and four bytes: nine bytes in all, but three scalars.
  EXPECT_EQ(scalar_count("\u00E9\u4E2D\U0001F3B8"), 3u);
}

// The number of replacements shows how far the decoder skips. In ED A0 80 the second byte is out
// of range for ED, so ED is skipped alone, and A0 and 80 then each fail as a lead byte: three
// replacements. E2 82 is a valid start cut short, so both bytes share one.
TEST(Utf8, ValidityAndLossyDecoding) {
  struct Case {
    const char* name;
    std::string_view in;
    bool valid;
    std::string_view lossy;
  };
  // One U+FFFD per maximal subpart of an ill-formed sequence.
  const Case cases[] = {
      {"ascii", "abc", true, "abc"},
      {"four-byte scalar", "\xF0\x9F\x8E\xB8", true, "\xF0\x9F\x8E\xB8"},
      {"lone continuation", "a\x80z", false, "a\uFFFDz"},
      {"overlong two-byte", "\xC0\xAF", false, "\uFFFD\uFFFD"},
      {"truncated three-byte at end", "a\xE2\x82", false, "a\uFFFD"},
      {"truncated three-byte then ascii", "\xE2\x82z", false, "\uFFFDz"},
      {"surrogate", "\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},
      {"F0 with bad second byte", "\xF0\x80\x80", false, "\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"F5 never starts a sequence", "\xF5", false, "\uFFFD"},
      {"truncated four-byte", "\xF0\x9F\x8E", false, "\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.name;
    EXPECT_EQ(decode_utf8_lossy(c.in), c.lossy) << c.name;
  }
}

// Covers mappings that a character-by-character table would miss: one scalar that becomes two, and
// a sigma whose form depends on its place in the word. The character outside the BMP goes through
// a surrogate pair both ways.
TEST(ToLowerFull, UsesFullRootLocaleMapping) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"ABC Déjà", "abc déjà"},
      {"\u0130", "i\u0307"},           // İ becomes two scalars
      {"\u1E9E", "\u00DF"},            // capital sharp s
      {"I", "i"},                      // no Turkish dotless i in the root locale
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
      {"\U00010400", "\U00010428"},    // outside the BMP
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace chordova::base
