/*
 * Settles the encoding of a byte sample from the surest test to the least sure. Bytes that switch
 * character sets the ISO-2022-JP way are named first, then valid UTF-8, and what remains goes to
 * uchardet, whose answer is translated into a WHATWG name. An answer that cannot be translated, or
 * that the earlier tests have already ruled out, becomes the fallback. The command handler puts
 * this behind the dispatcher and refuses arguments that are not a bytes payload.
 */
#include "app/tab_text_encoding.h"

#include <uchardet.h>

#include <cctype>
#include <memory>

#include "base/log.h"
#include "base/text.h"

namespace chordova::app {
namespace {

// Stands in whenever uchardet cannot be created, refuses the data or names nothing usable, so
// tab_text_encoding never answers with an empty name.
constexpr std::string_view kFallback = "windows-1252";

// ASCII bytes only, with at least one escape, each escape one of the
// sequences an ISO-2022-JP decoder switches on.
bool reads_as_iso_2022_jp(std::string_view bytes) {
  bool escaped = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) return false;
    if (c != 0x1B) continue;
    // With the escape as the last byte, i + 1 equals the size and substr gives an empty view
    // instead of throwing; a cut-off sequence then matches nothing and the text is refused.
    const std::string_view next = bytes.substr(i + 1, 2);
    if (next != "(B" && next != "(J" && next != "(I" && next != "$@" && next != "$B") return false;
    escaped = true;
    // Skips the two bytes after the escape; the loop's own step passes the escape itself.
    i += 2;
  }
  return escaped;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Compares in upper case, so the table's detector column must be upper case too. The table is
// tried first, then the two families whose names follow a pattern.
std::string whatwg_encoding_name(std::string_view detector_name) {
  const std::string name = upper(detector_name);
  struct Name {
    std::string_view detector;
    std::string_view whatwg;
  };
  // WHATWG reads ISO-8859-1, ISO-8859-9 and TIS-620 as their Windows supersets.
  static constexpr Name kNames[] = {
      {"UTF-8", "UTF-8"},           {"ASCII", "UTF-8"},            {"UTF-16LE", "UTF-16LE"},
      {"UTF-16BE", "UTF-16BE"},     {"ISO-8859-1", "windows-1252"}, {"ISO-8859-9", "windows-1254"},
      {"ISO-8859-11", "windows-874"}, {"TIS-620", "windows-874"},   {"SHIFT_JIS", "Shift_JIS"},
      {"EUC-JP", "EUC-JP"},         {"ISO-2022-JP", "ISO-2022-JP"}, {"EUC-KR", "EUC-KR"},
      {"UHC", "EUC-KR"},            {"BIG5", "Big5"},              {"GB18030", "gb18030"},
      {"GB2312", "GBK"},            {"GBK", "GBK"},                {"KOI8-R", "KOI8-R"},
      {"KOI8-U", "KOI8-U"},         {"IBM866", "IBM866"},          {"MAC-CYRILLIC", "x-mac-cyrillic"},
      {"X-MAC-CYRILLIC", "x-mac-cyrillic"}, {"WINDOWS-874", "windows-874"},
  };
  for (const Name& n : kNames)
    if (n.detector == name) return std::string(n.whatwg);
  // "WINDOWS-1252" has 12 characters and its digit at index 11, giving "windows-125" + "2". The
  // digits 0 to 8 are let through; the size test keeps longer names out and runs before the index
  // is read.
  if (name.starts_with("WINDOWS-125") && name.size() == 12 && name[11] >= '0' && name[11] <= '8')
    return "windows-125" + name.substr(11);
  // 1, 9 and 11 are missing here because the table has answered them with Windows names.
  for (std::string_view iso : {"2", "3", "4", "5", "6", "7", "8", "10", "13", "14", "15", "16"})
    if (name == "ISO-8859-" + std::string(iso)) return name;
  return {};
}

std::string tab_text_encoding(std::string_view bytes) {
  // Debian's detector reads valid UTF-8 as ISO-8859-1 and a short
  // ISO-2022-JP text as nothing; both are certain from the bytes.
  if (reads_as_iso_2022_jp(bytes)) return "ISO-2022-JP";
  // Must follow the ISO-2022-JP test: such text is made of ASCII bytes alone, so it is valid UTF-8
  // as well and would be named wrongly here.
  if (base::is_valid_utf8(bytes)) return "UTF-8";
  // The deleter frees the detector on every return below. The guess points into the detector's
  // memory, and it is turned into a string of its own while the detector still lives.
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(uchardet_new(), uchardet_delete);
  if (!detector) return std::string(kFallback);
  if (uchardet_handle_data(detector.get(), bytes.data(), bytes.size()) != 0) return std::string(kFallback);
  uchardet_data_end(detector.get());
  const char* guess = uchardet_get_charset(detector.get());
  std::string name = whatwg_encoding_name(guess ? guess : "");
  // A guess of UTF-8 for bytes that are not UTF-8 is no guess.
  if (name.empty() || name == "UTF-8") return std::string(kFallback);
  return name;
}

void install_tab_text_encoding(Dispatcher& dispatcher) {
  dispatcher.set_handler("tab_text_encoding", [](Call& call) {
    if (!call.args.is_bytes_payload()) return Answer::failure(std::string(kNotRawBytes));
    std::string name = tab_text_encoding(call.args.bytes());
    // Logged before the name is moved into the answer, which leaves it unspecified.
    base::log_info("chordova_lib::tab_text", "tab text read as {}", name);
    return Answer::success(std::move(name));
  });
}

}  // namespace chordova::app
