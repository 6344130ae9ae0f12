/*
 * Checks the guess against real byte samples and the name translation against a table. The samples
 * are written as UTF-8 literals and converted by iconv, so each case shows readable text while the
 * function sees the old encoding's bytes.
 */
#include "app/tab_text_encoding.h"

#include <iconv.h>

#include <gtest/gtest.h>

namespace chordova::app {
namespace {

// The text in `encoding`, made by iconv as an old tab's author's computer did.
std::string encoded(const std::string& utf8, const char* encoding) {
  iconv_t cd = iconv_open(encoding, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << encoding;
  // Four output bytes for each input byte, plus 16 for escape sequences, leave room for the
  // encodings used here.
  std::string in = utf8, out(utf8.size() * 4 + 16, '\0');
  char* src = in.data();
  char* dst = out.data();
  std::size_t left = in.size(), room = out.size();
  EXPECT_NE(iconv(cd, &src, &left, &dst, &room), static_cast<std::size_t>(-1)) << encoding;
  // A call without input writes what a stateful encoding still owes: ISO-2022-JP returns to ASCII
  // with a closing escape. Without it the sample would end in the Japanese character set.
  iconv(cd, nullptr, nullptr, &dst, &room);
  iconv_close(cd);
  // iconv lowers room by what it writes, so the size less room is the length of the text.
  out.resize(out.size() - room);
  return out;
}

TEST(TabTextEncoding, NamesTheEncodingAsTheInterfaceReadsIt) {
  const std::string german = "Müller Straße Größe Übung";
  const std::string japanese = "こんにちは世界、ギターの練習曲です";
  const std::string russian = "Привет мир это гитара упражнение";
  struct Case {
    const char* name;
    std::string bytes;
    const char* answer;
  } cases[] = {
      {"windows-1252", encoded(german, "WINDOWS-1252"), "windows-1252"},
      {"Shift_JIS", encoded(japanese, "SHIFT_JIS"), "Shift_JIS"},
      {"EUC-JP", encoded(japanese, "EUC-JP"), "EUC-JP"},
      {"windows-1251", encoded(russian, "WINDOWS-1251"), "windows-1251"},
      {"EUC-KR, told UHC by the detector", encoded("안녕하세요 기타 연습곡입니다", "EUC-KR"), "EUC-KR"},
      {"UTF-8 the detector reads as ISO-8859-1", "Müller", "UTF-8"},
      {"short ISO-2022-JP the detector leaves untold", encoded("ギター", "ISO-2022-JP"), "ISO-2022-JP"},
      {"longer ISO-2022-JP", encoded(japanese, "ISO-2022-JP"), "ISO-2022-JP"},
      {"ASCII", "Smoke on the Water", "UTF-8"},
      {"empty", "", "UTF-8"},
      {"short Shift_JIS without a guess", encoded("ギ", "SHIFT_JIS"), "windows-1252"},
      {"an escape that is no ISO-2022-JP switch", "a\x1b[0mb", "UTF-8"},
  };
  // The last two cases mark the limits: one Shift_JIS character is not valid UTF-8 and gives the
  // detector too little, so the fallback answers, while a terminal colour escape fails the
  // ISO-2022-JP test and passes as UTF-8.
  for (const Case& c : cases) EXPECT_EQ(tab_text_encoding(c.bytes), c.answer) << c.name;
}

TEST(TabTextEncoding, DetectorNamesBecomeWhatwgNames) {
  struct Case {
    const char* detector;
    const char* whatwg;
  } cases[] = {{"UHC", "EUC-KR"},         {"ISO-8859-1", "windows-1252"}, {"WINDOWS-1250", "windows-1250"},
               {"SHIFT_JIS", "Shift_JIS"}, {"BIG5", "Big5"},                {"ISO-8859-2", "ISO-8859-2"},
               {"GB18030", "gb18030"},     {"MAC-CYRILLIC", "x-mac-cyrillic"}, {"VISCII", ""},
               {"unknown", ""},            {"", ""}};
  // "VISCII" and "unknown" stand for names without a translation; they must come back empty, since
  // that is what makes tab_text_encoding fall back.
  for (const Case& c : cases) EXPECT_EQ(whatwg_encoding_name(c.detector), c.whatwg) << c.detector;
}

}  // namespace
}  // namespace chordova::app
