// The machine facts of the start-up line, the user agents and the reports,
// read from the platform's "key: value" answer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace chordova::app {

inline constexpr std::string_view kOsName = "Linux";
inline constexpr std::string_view kUnknown = "unknown";

struct MachineFacts {
  std::string os_version = std::string(kUnknown);
  std::string model = std::string(kUnknown);
  std::string processor = std::string(kUnknown);
  std::string memory = std::string(kUnknown);  // "{} GB"

  // "Linux 12"
  std::string os_text() const;
};

// The rest of the first line that begins with `key` and ":", trimmed;
// "unknown" when none matches or the rest is empty.
std::string sysctl_value(std::string_view output, std::string_view key);

// A byte count (optional "+", digits only, no overflow) as whole gigabytes of
// 2^30 bytes, halves away from zero: "16 GB"; otherwise "unknown".
std::string memory_fact(std::string_view bytes);

MachineFacts read_machine_facts(const std::filesystem::path& root = "/");

}  // namespace chordova::app
