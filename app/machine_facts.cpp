/*
 * Asks the platform for all four values in one call, then picks each out of the text by its key,
 * so the order of the lines does not matter. A value that is absent or unusable becomes "unknown"
 * by itself and leaves the others intact.
 */
#include "app/machine_facts.h"

#include <cstdint>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/machine/machine.h"

namespace chordova::app {

std::string MachineFacts::os_text() const { return fmt::format("{} {}", kOsName, os_version); }

std::string sysctl_value(std::string_view output, std::string_view key) {
  while (true) {
    auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // The size test keeps the index in range, and the colon test stops a key from matching a
    // longer one that begins with it.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      std::string_view rest = base::trim_white_space(line.substr(key.size() + 1));
      if (rest.empty()) return std::string(kUnknown);
      return std::string(rest);
    }
    if (end == std::string_view::npos) return std::string(kUnknown);
    output.remove_prefix(end + 1);
  }
}

std::string memory_fact(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::string(kUnknown);
  std::uint64_t bytes = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::string(kUnknown);
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently: after
    // 1844674407370955161 a 5 still fits, a 6 does not.
    if (bytes > (UINT64_MAX - digit) / 10) return std::string(kUnknown);
    bytes = bytes * 10 + digit;
  }
  constexpr std::uint64_t kGiB = 1ull << 30;
  std::uint64_t whole = bytes / kGiB;
  // Rounds on the remainder: 1610612736 bytes is 1 whole and exactly half, so "2 GB".
  if (bytes % kGiB >= kGiB / 2) ++whole;
  return fmt::format("{} GB", whole);
}

MachineFacts read_machine_facts(const std::filesystem::path& root) {
  std::string output = platform::machine_values(
      {platform::kModelKey, platform::kProcessorKey, platform::kMemoryKey, platform::kOsVersionKey}, root);
  MachineFacts facts;
  facts.os_version = sysctl_value(output, platform::kOsVersionKey);
  facts.model = sysctl_value(output, platform::kModelKey);
  facts.processor = sysctl_value(output, platform::kProcessorKey);
  std::string memory = sysctl_value(output, platform::kMemoryKey);
  facts.memory = memory == kUnknown ? std::string(kUnknown) : memory_fact(memory);
  return facts;
}

}  // namespace chordova::app
