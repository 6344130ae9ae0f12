/*
 * Finds and reads the crash report an earlier run left behind. scan_crash_reports picks files by
 * name and modification time and hands their text, newest first, to read_ips_report until one is
 * accepted. That function checks the header line before parsing the body, then fills a SystemCrash
 * twice over from the same frames: as printable lines and as a structured stack with its own image
 * numbering. Malformed input is answered with empty strings, zeros or nullopt through the small
 * field helpers, so a damaged report is skipped and the search goes on.
 */
#include "app/reports/crash_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/text.h"

namespace chordova::app::reports {
namespace {

constexpr std::size_t kMaxFrames = 40;

// Gives nullopt for a missing key, a negative number, a fraction or another type, so callers
// choose their own default. Unsigned values are taken first because one above the signed 64-bit
// maximum, as a high address may be, would turn negative if read as signed.
std::optional<std::uint64_t> unsigned_field(const base::Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const std::int64_t v = it->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

// The last argument turns off exceptions: broken text comes back as a discarded value, which
// callers must test with is_discarded before use. The syntax accepted is no looser than usual.
base::Json parse_lenient(std::string_view text) { return base::Json::parse(text, nullptr, false); }

// Days from 1970-01-01 to a Gregorian date. Years are counted from March so that the leap day
// falls at the end. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
// 146097 + 135080 - 719468 is 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: January of
  // year 0 becomes y = -1, which must land in era -1 with yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// In a shape, 0 stands for a digit and + for either sign; other characters must match exactly.
// Equal length is required, which is what lets digits() index the word afterwards without checks.
bool matches_shape(std::string_view word, std::string_view shape) {
  if (word.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = word[i];
    switch (shape[i]) {
      case '0':
        if (c < '0' || c > '9') return false;
        break;
      case '+':
        if (c != '+' && c != '-') return false;
        break;
      default:
        if (c != shape[i]) return false;
    }
  }
  return true;
}

// The caller must have checked the range with matches_shape; a character that isn't a digit would
// be added in as a wrong value.
int digits(std::string_view word, std::size_t at, std::size_t count) {
  int v = 0;
  for (std::size_t i = 0; i < count; ++i) v = v * 10 + (word[at + i] - '0');
  return v;
}

// Words split at white space; ASCII white space is what the reports hold.
std::vector<std::string_view> words_of(std::string_view text) {
  // The views point into `text`, so they are valid only as long as its storage is.
  std::vector<std::string_view> words;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    // White space at the end of the text leaves an empty run here, which must not become a word.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

}  // namespace

// A missing key, a value of another type and an empty string all give the same empty result, so
// callers can chain fallbacks on empty().
std::string json_string_field(const base::Json& value, std::string_view key) {
  if (!value.is_object()) return {};
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string join_nonempty(std::string_view first, std::string_view second) {
  // read_ips_report puts parentheses around the signal even when there is none, so "()" counts as
  // empty: "EXC_CRASH" and "()" join to "EXC_CRASH".
  auto kept = [](std::string_view s) { return !s.empty() && s != "()"; };
  if (kept(first) && kept(second)) return fmt::format("{} {}", first, second);
  if (kept(first)) return std::string(first);
  if (kept(second)) return std::string(second);
  return {};
}

// Each frame yields one line even when it isn't an object, so the printed number stays equal to
// the stack position plus `first`.
std::vector<std::string> format_ips_frames(const base::Json& frames, const base::Json& images, std::size_t first) {
  std::vector<std::string> lines;
  if (!frames.is_array()) return lines;
  std::size_t n = first;
  for (const base::Json& frame : frames) {
    std::string image = "?";
    // The index comes from the report and is checked against the list before use; an index out of
    // range or an unnamed image leaves "?".
    if (auto index = unsigned_field(frame, "imageIndex"); index && images.is_array() && *index < images.size()) {
      std::string name = json_string_field(images[*index], "name");
      if (!name.empty()) image = std::move(name);
    }
    std::string place;
    auto symbol = frame.is_object() ? frame.find("symbol") : frame.end();
    if (frame.is_object() && symbol != frame.end() && symbol->is_string()) {
      place = fmt::format("{} + {}", symbol->get<std::string>(), unsigned_field(frame, "symbolLocation").value_or(0));
    } else {
      // Without a symbol the place is the offset in the image, in hexadecimal: 4660 prints as
      // 0x1234.
      place = fmt::format("0x{:x}", unsigned_field(frame, "imageOffset").value_or(0));
    }
    lines.push_back(fmt::format("{} {} {}", n++, image, place));
  }
  return lines;
}

std::optional<std::int64_t> parse_report_time(std::string_view text) {
  std::vector<std::string_view> words = words_of(text);
  if (words.size() < 3) return std::nullopt;
  std::string_view date = words[0], time = words[1], zone = words[2];
  // Fractions of a second are cut off, not rounded, so that the time fits the fixed shape.
  if (auto dot = time.find('.'); dot != std::string_view::npos) time = time.substr(0, dot);
  if (!matches_shape(date, "0000-00-00") || !matches_shape(time, "00:00:00") || !matches_shape(zone, "+0000"))
    return std::nullopt;
  const std::int64_t days = days_from_civil(digits(date, 0, 4), static_cast<unsigned>(digits(date, 5, 2)),
                                            static_cast<unsigned>(digits(date, 8, 2)));
  std::int64_t seconds = days * 86400 + digits(time, 0, 2) * 3600 + digits(time, 3, 2) * 60 + digits(time, 6, 2);
  // A zone ahead of UTC has the later local clock, so its offset is subtracted. For 2024-05-01
  // 10:11:12 +0200, 19844 days and 36672 seconds make 1714558272, less 7200 gives 1714551072.
  const std::int64_t offset = (digits(zone, 1, 2) * 60 + digits(zone, 3, 2)) * 60;
  return zone[0] == '+' ? seconds - offset : seconds + offset;
}

std::optional<SystemCrash> read_ips_report(std::string_view text, std::string_view executable) {
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  const base::Json header = parse_lenient(text.substr(0, line_end));
  // Reports of other programs are turned away here, before the much larger body is parsed.
  if (header.is_discarded() || json_string_field(header, "name") != executable) return std::nullopt;
  const base::Json body = parse_lenient(text.substr(line_end + 1));
  if (body.is_discarded()) return std::nullopt;

  SystemCrash crash;
  std::string type, signal_text, subtype;
  if (body.is_object() && body.contains("exception")) {
    const base::Json& exception = body["exception"];
    type = json_string_field(exception, "type");
    signal_text = "(" + json_string_field(exception, "signal") + ")";
    subtype = json_string_field(exception, "subtype");
  }
  crash.exception_type = join_nonempty(type, signal_text);
  crash.exception = join_nonempty(crash.exception_type, subtype);
  crash.detail = subtype;

  // A named array lets `images` bind to either choice without copying the report's list. The
  // reference points into `body`, which must stay alive and unchanged while it is used.
  const base::Json empty_array = base::Json::array();
  const base::Json& images =
      body.is_object() && body.contains("usedImages") && body["usedImages"].is_array() ? body["usedImages"] : empty_array;
  for (const base::Json& image : images)
    crash.images.push_back({json_string_field(image, "name"), json_string_field(image, "uuid"),
                            unsigned_field(image, "base").value_or(0), unsigned_field(image, "size").value_or(0),
                            json_string_field(image, "arch")});

  // A report without a usable faulting thread is refused as a whole, whereas a thread without
  // frames still gives a crash with an empty stack.
  auto faulting = unsigned_field(body, "faultingThread");
  if (!faulting || !body.contains("threads") || !body["threads"].is_array() || *faulting >= body["threads"].size())
    return std::nullopt;
  const base::Json& thread = body["threads"][*faulting];
  base::Json frames = base::Json::array();
  if (thread.is_object() && thread.contains("frames") && thread["frames"].is_array())
    for (const base::Json& frame : thread["frames"]) {
      // The cap is applied to this shared copy, so the text lines and the structured stack below
      // always have the same length.
      if (frames.size() == kMaxFrames) break;
      frames.push_back(frame);
    }
  crash.frames = format_ips_frames(frames, images);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> added;  // used image index → stack position
  // Images are renumbered by first use, so the stack carries just those its frames refer to.
  // Frames with imageIndex 7, 2, 7 give two stack images and the positions 0, 1, 0.
  for (const base::Json& frame : frames) {
    CrashFrame out;
    out.offset = unsigned_field(frame, "imageOffset").value_or(0);
    if (frame.is_object() && frame.contains("symbol") && frame["symbol"].is_string())
      out.symbol = frame["symbol"].get<std::string>();
    if (auto index = unsigned_field(frame, "imageIndex"); index && *index < images.size()) {
      auto known = std::find_if(added.begin(), added.end(), [&](const auto& a) { return a.first == *index; });
      if (known == added.end()) {
        const base::Json& used = images[*index];
        Image image{json_string_field(used, "name"), json_string_field(used, "uuid"),
                    unsigned_field(used, "base").value_or(0), unsigned_field(used, "size").value_or(0),
                    json_string_field(used, "arch"), false};
        image.own = image.name == executable;
        // The size is taken before the push, so it is the position the new image is about to get.
        added.emplace_back(*index, crash.stack.images.size());
        crash.stack.images.push_back(std::move(image));
        // Adding to the vector may move its storage and invalidates the old end iterator, so
        // `known` has to be set again.
        known = added.end() - 1;
      }
      out.image = known->second;
    }
    crash.stack.frames.push_back(std::move(out));
  }

  crash.time = json_string_field(header, "timestamp");
  crash.version = json_string_field(header, "app_version");
  crash.termination = body.is_object() && body.contains("termination")
                          ? json_string_field(body["termination"], "indicator")
                          : std::string();
  crash.thread = json_string_field(thread, "name");
  // The label falls back from the thread's name to its queue and then to its index, as in "thread
  // 3", so it is never empty.
  if (crash.thread.empty()) crash.thread = json_string_field(thread, "queue");
  if (crash.thread.empty()) crash.thread = fmt::format("thread {}", *faulting);
  return crash;
}

namespace {
// Slack added to a file's time before the comparison. With a previous start at 1000 ms, a file
// stamped 985 passes, since 1005 is greater, while one stamped 980 gives exactly 1000 and is left
// out.
constexpr std::int64_t kFileTimeLagMs = 20;
}  // namespace

std::optional<SystemCrash> scan_crash_reports(std::int64_t previous_at_ms, const std::filesystem::path& folder,
                                              std::string_view executable) {
  // The dash keeps longer names out: "tool-" doesn't match "toolbox-1.ips". A program called
  // "tool-x" would still pass, and is rejected later by the name in its header.
  const std::string prefix = fmt::format("{}-", executable);
  std::vector<std::pair<std::int64_t, std::filesystem::path>> candidates;
  std::error_code ec;
  // Errors are reported through `ec` instead of thrown: a missing folder gives no candidates, and
  // a failure midway ends the loop but keeps those already found.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!base::is_valid_utf8(name) || !name.starts_with(prefix) || !name.ends_with(".ips")) continue;
    struct stat st{};
    if (::stat(it->path().c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) continue;
    const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    // File times come from the kernel's coarse clock, up to a tick behind the
    // clock the start time was read from: a crash just after the start may
    // carry a time before it.
    if (ms + kFileTimeLagMs > previous_at_ms) candidates.emplace_back(ms, it->path());
  }
  // Pairs sort by time and then by path, so files with equal times still have a fixed order; the
  // loop below walks it backwards.
  std::sort(candidates.begin(), candidates.end());
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    std::ifstream in(it->second, std::ios::binary);
    if (!in) continue;
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !base::is_valid_utf8(text)) continue;
    // A file that can't be opened, isn't UTF-8 or is refused by the reader doesn't end the search;
    // the next older one is tried.
    if (auto crash = read_ips_report(text, executable)) return crash;
  }
  return std::nullopt;
}

std::string executable_name() {
  std::error_code ec;
  // The link names the running binary itself, unlike argv[0], which the caller of a program can
  // choose freely.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // File names are arbitrary bytes on Linux, so the name is decoded to valid UTF-8 before it is
  // compared with texts from reports.
  return base::decode_utf8_lossy(exe.filename().string());
}

}  // namespace chordova::app::reports
