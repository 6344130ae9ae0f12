/*
 * Cleans and cuts the text a report carries, gathers the tail of the log, and supplies a random
 * identifier and the home folder's path. Cleaning is layered: a frame's symbol goes through
 * clean_report_text, which ends in truncate_with_ellipsis. An unreadable log gives fewer lines,
 * while a failing random source or an unusable HOME gives an empty optional.
 */
#include "app/reports/report_text.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "app/usage/words.h"
#include "base/anonymize.h"
#include "base/text.h"

namespace chordova::app::reports {

std::string truncate_with_ellipsis(std::string_view text, std::size_t max) {
  // The ellipsis comes on top of the limit: with a max of 500, a text of 501 characters becomes
  // 500 characters and the ellipsis.
  if (base::scalar_count(text) <= max) return std::string(text);
  return usage::truncate_chars(text, max) + "\xE2\x80\xA6";
}

std::string clean_report_text(std::string_view text, const std::optional<std::string>& home,
                              const std::vector<std::string>& words, std::size_t max) {
  // Cutting comes last so that both replacements see the whole text; a word cut at the limit
  // beforehand would no longer match.
  return truncate_with_ellipsis(usage::redact_words(base::anonymize_path(text, home), words), max);
}

void clean_frame_symbols(CrashStack& stack, const std::optional<std::string>& home,
                         const std::vector<std::string>& words) {
  for (CrashFrame& frame : stack.frames)
    if (frame.symbol) frame.symbol = clean_report_text(*frame.symbol, home, words, 500);
}

namespace {

std::vector<std::string> nonempty_lines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const std::string text = base::decode_utf8_lossy(bytes);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> collect_log_files(const std::filesystem::path& folder, std::size_t max) {
  std::optional<std::string> rotated;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!base::is_valid_utf8(name) || !name.starts_with("Chordova_") || !name.ends_with(".log")) continue;
    // Names are compared as plain bytes, so the greatest one is the newest only while the part
    // after the prefix sorts by time.
    if (!rotated || name > *rotated) rotated = name;
  }
  std::vector<std::filesystem::path> files{folder / "Chordova.log"};
  if (rotated) files.push_back(folder / *rotated);
  std::vector<std::string> taken;
  for (const auto& file : files) {
    if (taken.size() >= max) break;
    std::vector<std::string> lines = nonempty_lines(file);
    const std::size_t room = max - taken.size();
    // The current log is taken first and older lines go in front of it. With max 5, three current
    // lines and ten rotated ones, room is 2 and from is 8, so the last two rotated lines precede
    // the three.
    const std::size_t from = lines.size() > room ? lines.size() - room : 0;
    taken.insert(taken.begin(), std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(from)),
                 std::make_move_iterator(lines.end()));
  }
  return taken;
}

std::optional<std::string> random_id_hex() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      // A signal may interrupt the call before it gives any bytes; got is unchanged, so the same
      // request is repeated.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::optional<std::string> home_folder_text() {
  const char* home = std::getenv("HOME");
  if (!home || !base::is_valid_utf8(home)) return std::nullopt;
  return std::string(home);
}

}  // namespace chordova::app::reports
