// Semantic versions: "1.5.0-beta.1+build.7", ordered by major, minor, patch,
// then pre-release (a release sorts after its pre-releases), then build
// metadata (none sorts first; identifiers compared as pre-release ones are).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace chordova::app::updates {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;

  std::string text() const;
};

// The version, or why it is not one.
base::Expected<SemVer, std::string> parse_semver(std::string_view text);

std::strong_ordering compare(const SemVer& a, const SemVer& b);
inline bool operator<(const SemVer& a, const SemVer& b) { return compare(a, b) < 0; }
inline bool operator==(const SemVer& a, const SemVer& b) { return compare(a, b) == 0; }

}  // namespace chordova::app::updates
