/*
 * Reads facts about the machine from text files below a root folder and writes them as lines in
 * the order of the keys asked. machine_values picks a reader by key; a reader loads its file
 * whole, looks for its field and gives nullopt when the file, the field or its value is absent or
 * malformed, which drops the line from the answer. Split lines and trimmed values are views into
 * the loaded text, so a reader copies what it returns.
 */
#include "platform/machine/machine.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>

namespace chordova::platform {
namespace {

// Files under /proc and /sys report a size of 0, so read until the end.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  // An empty file sets the fail bit on `out` here, yet str() still gives an empty string, so a
  // file that opens counts as read.
  out << in.rdbuf();
  return out.str();
}

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n\v\f";
  auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

// The views point into `text`, which must outlive them. A final newline adds no empty line:
// "a\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Without quotes a value comes back trimmed with its backslashes kept; within them a backslash is
// dropped and the character after it taken as it is, so "a\"b" becomes a"b. The length check stops
// a lone quote from serving as both ends.
std::string unquote(std::string_view value) {
  value = trim(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return std::string(value);
}

std::optional<std::string> os_version(const std::filesystem::path& root) {
  auto text = read_text_file(root / "etc/os-release");
  // Tried when the first file cannot be opened, not when it lacks the fields.
  if (!text) text = read_text_file(root / "usr/lib/os-release");
  if (!text) return std::nullopt;
  std::optional<std::string> version, pretty;
  for (std::string_view line : lines_of(*text)) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    if (key == "VERSION_ID" && !version) version = unquote(line.substr(eq + 1));
    if (key == "PRETTY_NAME" && !pretty) pretty = unquote(line.substr(eq + 1));
  }
  if (version && !version->empty()) return version;
  if (pretty && !pretty->empty()) return pretty;
  return std::nullopt;
}

std::optional<std::string> model(const std::filesystem::path& root) {
  auto text = read_text_file(root / "sys/devices/virtual/dmi/id/product_name");
  if (!text) return std::nullopt;
  std::string value(trim(*text));
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> processor(const std::filesystem::path& root) {
  auto text = read_text_file(root / "proc/cpuinfo");
  if (!text) return std::nullopt;
  for (std::string_view line : lines_of(*text)) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (trim(line.substr(0, colon)) != "model name") continue;
    std::string value(trim(line.substr(colon + 1)));
    // An empty name does not end the search; a later processor may still give one.
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::string> memory_bytes(const std::filesystem::path& root) {
  auto text = read_text_file(root / "proc/meminfo");
  if (!text) return std::nullopt;
  for (std::string_view line : lines_of(*text)) {
    if (!line.starts_with("MemTotal:")) continue;
    std::string_view rest = trim(line.substr(9));
    std::uint64_t kib = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
    if (ec != std::errc() || end == rest.data()) return std::nullopt;
    // The number must be followed by the unit alone: "12x kB" leaves "x kB" and "12 MB" leaves
    // "MB", so both give no answer.
    if (trim(std::string_view(end, rest.data() + rest.size() - end)) != "kB") return std::nullopt;
    // Stops the product below from wrapping: the largest count let through is 18014398509481983.
    if (kib > UINT64_MAX / 1024) return std::nullopt;
    return std::to_string(kib * 1024);
  }
  return std::nullopt;
}

// Keeps every fact on its own line.
std::string one_line(std::string value) {
  for (char& c : value)
    if (c == '\n' || c == '\r') c = ' ';
  return value;
}

}  // namespace

std::string machine_values(const std::vector<std::string_view>& keys, const std::filesystem::path& root) {
  std::string out;
  for (std::string_view key : keys) {
    std::optional<std::string> value;
    if (key == kOsVersionKey) value = os_version(root);
    else if (key == kModelKey) value = model(root);
    else if (key == kProcessorKey) value = processor(root);
    else if (key == kMemoryKey) value = memory_bytes(root);
    if (!value) continue;
    out += key;
    out += ": ";
    out += one_line(std::move(*value));
    out += '\n';
  }
  return out;
}

}  // namespace chordova::platform
